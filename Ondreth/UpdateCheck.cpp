#include "Ondreth/UpdateCheck.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/HttpsDownload.h"
#include "Ondreth/NewsDownload.h"
#include "Ondreth/Ondreth.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "common/WorkerThreadControl.h"
#include "xml/XmlFind.h"

namespace {

const char kVersionDocumentUrl[] = "https://www.brannoch.com/velmora/version.xml";
const char16_t kDefaultLastCheck[] = u"2018-01-01 00:00:00.000";
constexpr size_t kMaxDocumentBytes = 65536;
constexpr int kPassesPerCycle = 1200;

// The document fetched, or the reply that tells why not.
struct VersionDocument {
  std::u16string text;
  std::u16string failure;  // empty when fetched
};

VersionDocument FetchVersionDocument(COndreth& service) {
  const UpdateSources& sources = service.Options().updates;
  HttpsLimits limits{kMaxDocumentBytes, sources.documentDeadline, sources.caFile, &service.updater.stopEvent};
  HttpsResult result = HttpsFetch(DocumentUrl(sources.versionUrl, u"UpdateDocumentUrl", kVersionDocumentUrl), limits);
  VersionDocument document;
  switch (result.stage) {
    case HttpsResult::kOk: {
      size_t end = result.body.find('\0');
      if (end == std::string::npos) end = result.body.size();
      document.text = AnsiToWide(result.body.data(), static_cast<int>(end));
      return document;
    }
    case HttpsResult::kInit:
      document.failure = u"InternetOpen failed: ";
      break;
    case HttpsResult::kConnect:
      document.failure = u"InternetOpenUrl failed: ";
      break;
    case HttpsResult::kRead:
      document.failure = u"InternetReadFile failed: ";
      break;
  }
  document.failure += Utf8ToWide(result.error);
  return document;
}

std::u16string NowText(COndreth& service) {
  std::u16string text;
  TimeToTextMs(service.Now(), text);
  return text;
}

// Looks the element up after the product's and records it; false when it is not there.
bool RecordPublished(const std::u16string& document, const std::u16string& product, std::u16string_view element,
                     std::u16string_view value, std::u16string* found = nullptr) {
  std::u16string text;
  if (!FindXmlChildText(document, product, element, text)) return false;
  WriteTextToAllKeys(value, text);
  if (found) *found = text;
  return true;
}

int LocalDay(time_t value) {
  struct tm local {};
  if (!localtime_r(&value, &local)) return 0;
  return local.tm_mday;
}

// The leading number of a version piece; 0 when there is none.
long PieceNumber(const std::u16string& piece) { return std::strtol(WideToUtf8NoThrow(piece).c_str(), nullptr, 10); }

std::u16string InstalledVersion() {
  std::u16string version;
  if (RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", version, u"")) return version;
  if (RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", version, u"")) return version;
  RegGetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCloudVersion", version, u"");
  return version;
}

std::string Hex(const unsigned char* data, unsigned size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// MD5 and SHA-256 of the file, lower-case hex; false when it cannot be read.
bool FileDigests(int fd, std::string& md5, std::string& sha256) {
  using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  Ctx m(EVP_MD_CTX_new(), EVP_MD_CTX_free), s(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!m || !s || !EVP_DigestInit_ex(m.get(), EVP_md5(), nullptr) || !EVP_DigestInit_ex(s.get(), EVP_sha256(), nullptr))
    return false;
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    EVP_DigestUpdate(m.get(), buffer.data(), static_cast<size_t>(n));
    EVP_DigestUpdate(s.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(m.get(), digest, &size);
  md5 = Hex(digest, size);
  EVP_DigestFinal_ex(s.get(), digest, &size);
  sha256 = Hex(digest, size);
  return true;
}

// Whether the signature over the manifest line verifies with the configured key.
bool ManifestSigned(const std::string& manifest, const std::u16string& signature) {
  std::string key = Base64Decode(WideToUtf8NoThrow(ReadTextInOrder(u"UpdateSigningKey", u"")));
  std::string sig = Base64Decode(WideToUtf8NoThrow(signature));
  if (key.empty() || sig.empty()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(key.size())),
                                                           EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Edwards keys sign the message itself; the others a SHA-256 digest of it.
  int id = EVP_PKEY_get_base_id(pkey.get());
  const EVP_MD* md = (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
}

// Removes the files of the folder but the one kept; sub-folders and files that cannot go stay.
void EmptyUpdateFolder(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path() == keep || !entry.is_regular_file(ec)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

std::u16string InstallerFileName(const std::u16string& link) {
  std::u16string path = link.substr(0, link.find_first_of(u"?#"));
  size_t slash = path.rfind(u'/');
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() > 200 || name[0] == u'.') return {};
  for (char16_t c : name) {
    bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                 c == u'-' || c == u'_' || c == u'+';
    if (!plain) return {};
  }
  return name;
}

bool UpdateCheckDue(uint32_t when, const std::u16string& lastCheck, time_t now) {
  time_t last = 0;
  if (!ParseDateTimeText(lastCheck, last)) last = 0;
  switch (when) {
    case 1:
      return LocalDay(last) != LocalDay(now);
    case 2:
      return now - last >= 604800;
    case 3:
      return (now - last) / 86400 >= 1;
    default:
      return false;
  }
}

void CheckForUpdate(COndreth& service, uint32_t when, const std::u16string& lastCheck) {
  if (!UpdateCheckDue(when, lastCheck, service.Now())) return;
  VersionDocument document = FetchVersionDocument(service);
  if (!document.failure.empty()) return;
  std::u16string product = ReadTextInOrder(u"ProductCode", u"");
  WriteTextToAllKeys(u"LastCheckUpdate", NowText(service));
  WriteTextToAllKeys(u"LastVelmoraVersion", u"");
  RecordPublished(document.text, product, u"version", u"LastVelmoraVersion");
  RecordPublished(document.text, product, u"info", u"LastVelmoraVersionInfo");
  RecordPublished(document.text, product, u"link", u"LastVelmoraVersionLink");
  RecordPublished(document.text, product, u"hash", u"LastVelmoraVersionHash");
}

std::u16string UpdateProgram(COndreth& service) {
  VersionDocument document = FetchVersionDocument(service);
  if (!document.failure.empty()) return document.failure;
  std::u16string product = ReadTextInOrder(u"ProductCode", u"");
  if (product.empty()) return u"Can not get product code";
  WriteTextToAllKeys(u"LastCheckUpdate", NowText(service));
  WriteTextToAllKeys(u"LastVelmoraVersion", u"");
  RecordPublished(document.text, product, u"version", u"LastVelmoraVersion");
  RecordPublished(document.text, product, u"info", u"LastVelmoraVersionInfo");
  std::u16string link, hash, sha256, signature;
  if (!RecordPublished(document.text, product, u"link", u"LastVelmoraVersionLink", &link))
    return u"Can not get update link";
  if (!RecordPublished(document.text, product, u"hash", u"LastVelmoraVersionHash", &hash))
    return u"Can not get update hash";
  FindXmlChildText(document.text, product, u"sha256", sha256);
  FindXmlChildText(document.text, product, u"signature", signature);

  std::u16string installed = InstalledVersion();
  std::u16string published = ReadTextInOrder(u"LastVelmoraVersion", u"");
  std::u16string folder = ReadTextInOrder(u"UpdateDirectory", u"");
  std::vector<std::u16string> have, offered;
  SplitText(installed, u".", have, false);
  SplitText(published, u".", offered, false);
  if (have.size() != 3 || offered.size() != 3)
    return u"Can not compare versions: " + installed + u" and " + published;
  bool newer = false;
  for (size_t i = 0; i < 3; ++i) {
    long a = PieceNumber(have[i]), b = PieceNumber(offered[i]);
    if (a != b) {
      newer = b > a;
      break;
    }
  }
  if (!newer) return u"Update not required";
  std::error_code ec;
  std::filesystem::path dir(WideToUtf8NoThrow(folder));
  if (folder.empty() || !std::filesystem::is_directory(dir, ec)) return u"Update folder does not exist";

  // The values as recorded, which the look-ups above just wrote.
  link = ReadTextInOrder(u"LastVelmoraVersionLink", u"");
  hash = ReadTextInOrder(u"LastVelmoraVersionHash", u"");
  std::u16string name = InstallerFileName(link);
  if (name.empty()) return u"Can not download file: " + link;
  std::filesystem::path target = dir / WideToUtf8NoThrow(name);
  std::u16string targetText = Utf8ToWide(target.string());

  // Into a private file of the folder first: the folder keeps what it had until the new
  // installer has proven itself.
  std::string temp = (dir / ".download-XXXXXX").string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return u"Can not download file: " + link;
  const UpdateSources& sources = service.Options().updates;
  HttpsLimits limits{sources.maxInstallerBytes, sources.installerDeadline, sources.caFile, &service.updater.stopEvent};
  HttpsResult result = HttpsDownloadToFile(WideToUtf8NoThrow(link), fd, limits);
  std::string md5, sha;
  bool read = result.stage == HttpsResult::kOk && FileDigests(fd, md5, sha);
  bool synced = read && fsync(fd) == 0;
  close(fd);
  auto discard = [&temp] { unlink(temp.c_str()); };
  if (result.stage != HttpsResult::kOk || !synced) {
    discard();
    return u"Can not download file: " + link;
  }
  std::string manifest = WideToUtf8NoThrow(sha256) + "  " + WideToUtf8NoThrow(name);
  if (Utf8ToWide(md5) != hash || Utf8ToWide(sha) != sha256 || !ManifestSigned(manifest, signature)) {
    discard();
    return u"The installer integrity check failed: " + targetText;
  }
  EmptyUpdateFolder(dir, temp);
  chmod(temp.c_str(), 0644);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    discard();
    return u"Can not update. File does not exist: " + targetText;
  }
  return {};
}

void RunUpdater(COndreth& service, WorkerThreadControl& control) {
  CThreadCrashGuard guard;
  DownloadNews(service);
  time_t lastNews = service.Now();
  int passes = 0;
  const auto pass = service.Options().updates.updaterPass;
  while (!control.stopEvent.IsSet()) {
    if (passes <= kPassesPerCycle) {
      ++passes;
    } else {
      passes = 0;
      time_t now = service.Now();
      if (LocalDay(lastNews) != LocalDay(now)) {
        lastNews = now;
        DownloadNews(service);
      }
      uint32_t when = ReadSettingInOrder(u"DefWhenCheckUpdate", 1);
      CheckForUpdate(service, when, ReadTextInOrder(u"LastCheckUpdate", kDefaultLastCheck));
    }
    if (control.stopEvent.WaitFor(pass)) break;
  }
}
