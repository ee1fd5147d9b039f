// The update check, the installer download and the news against an HTTPS server of the test's own.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Ondreth/NewsDownload.h"
#include "Ondreth/PipeCommands.h"
#include "Ondreth/UpdateCheck.h"
#include "Ondreth/tests/LoopbackHttpsServer.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "testsupport/TestClient.h"

namespace {

namespace fs = std::filesystem;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey NewSigningKey() { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free); }

std::string PublicKeyBase64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(key, &der);
  std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(size)));
  OPENSSL_free(der);
  return text;
}

std::string Sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
  auto data = reinterpret_cast<const unsigned char*>(message.data());
  EVP_DigestSign(ctx.get(), nullptr, &size, data, message.size());
  std::string sig(size, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size, data, message.size());
  return Base64Encode(sig.substr(0, size));
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) hex += {digits[out[i] >> 4], digits[out[i] & 15]};
  return hex;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the version document offers; each field can be spoiled by a test.
struct Offer {
  std::string version = "4.4.2500";
  std::string link;  // set from the server
  std::string md5, sha256, signature;
  std::string padding;  // makes the document longer
};

class UpdateCheckTest : public OndrethTest {
 protected:
  UpdateCheckTest() : server_(env_ / ""), key_(NewSigningKey()) {}

  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(key_);
    fs::create_directory(Folder());
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ProductCode", u"VelmoraServer");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", u"4.4.2401");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDirectory", Utf8ToWide(Folder().string()));
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"UpdateSigningKey", Utf8ToWide(PublicKeyBase64(key_.get())));
    installer_ = std::string(200000, 'i') + "installer";
    server_.Set("/dl/setup-4.4.2500.run", {200, installer_, {}});
  }

  fs::path Folder() { return fs::path(env_ / "update"); }

  // A sound offer for the installer on the server.
  Offer GoodOffer() {
    Offer offer;
    offer.link = server_.Url("/dl/setup-4.4.2500.run");
    offer.md5 = Digest(EVP_md5(), installer_);
    offer.sha256 = Digest(EVP_sha256(), installer_);
    offer.signature = Sign(key_.get(), offer.sha256 + "  setup-4.4.2500.run");
    return offer;
  }

  void Publish(const Offer& offer) {
    std::string doc = "<Products><Other><version>9.9.9</version><link>https://127.0.0.1:1/x</link></Other>"
                      "<VelmoraServer><version>" + offer.version + "</version><info>Fixes &amp; more</info><link>" +
                      offer.link + "</link><hash>" + offer.md5 + "</hash><sha256>" + offer.sha256 +
                      "</sha256><signature>" + offer.signature + "</signature></VelmoraServer>" + offer.padding +
                      "</Products>";
    server_.Set("/version.xml", {200, doc, {}});
  }

  // A document's deadline: generous for a loopback answer on a busy machine.
  static constexpr std::chrono::milliseconds kDocumentDeadline{10000};

  COndreth& Service(std::chrono::milliseconds deadline = kDocumentDeadline) {
    OndrethOptions options = Options();
    options.updates.versionUrl = server_.Url("/version.xml");
    options.updates.newsUrl = server_.Url("/news.xml");
    options.updates.caFile = server_.certFile();
    options.updates.documentDeadline = deadline;
    options.updates.installerDeadline = deadline;
    own_ = std::make_unique<COndreth>(options);
    return *own_;
  }

  std::u16string Value(std::u16string_view name, std::u16string_view key = kProductKey) {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, key, name, text, u"(none)");
    return text;
  }

  std::vector<std::string> FolderFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::u16string Target() { return Utf8ToWide((Folder() / "setup-4.4.2500.run").string()); }

  LoopbackHttpsServer server_;
  PKey key_;
  std::string installer_;
  std::unique_ptr<COndreth> own_;
};

TEST_F(UpdateCheckTest, AGoodSignedInstallerIsKeptAndTheOldOneGoes) {
  Offer offer = GoodOffer();
  offer.padding = "<pad>" + std::string(50000, 'p') + "</pad>";  // longer than one read
  Publish(offer);
  std::ofstream(Folder() / "setup-4.4.2401.run") << "old";
  EXPECT_EQ(UpdateProgram(Service()), u"");
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"setup-4.4.2500.run"});
  EXPECT_EQ(ReadFile(Folder() / "setup-4.4.2500.run"), installer_);
  EXPECT_EQ(Value(u"LastVelmoraVersion"), u"4.4.2500");
  EXPECT_EQ(Value(u"LastVelmoraVersionInfo"), u"Fixes & more");
  EXPECT_EQ(Value(u"LastVelmoraVersionLink"), Utf8ToWide(offer.link));
  EXPECT_EQ(Value(u"LastVelmoraVersionHash"), Utf8ToWide(offer.md5));
  EXPECT_NE(Value(u"LastCheckUpdate"), u"(none)");
  // Keys that do not exist are not made.
  EXPECT_EQ(Value(u"LastVelmoraVersion", kConnectorKey), u"(none)");
}

TEST_F(UpdateCheckTest, SpoiledInstallersAreRefusedAndTheFolderKept) {
  PKey otherKey = NewSigningKey();
  struct Row {
    const char* what;
    std::function<void(Offer&)> spoil;
    std::u16string reply;  // empty: the integrity reply
  };
  const std::vector<Row> rows = {
      {"signed with another key", [&](Offer& o) { o.signature = Sign(otherKey.get(), o.sha256 + "  setup-4.4.2500.run"); }, {}},
      {"no signature", [](Offer& o) { o.signature.clear(); }, {}},
      {"signature of another name", [&](Offer& o) { o.signature = Sign(key_.get(), o.sha256 + "  other.run"); }, {}},
      {"wrong sha256, signed", [&](Offer& o) {
         o.sha256 = Digest(EVP_sha256(), "other");
         o.signature = Sign(key_.get(), o.sha256 + "  setup-4.4.2500.run");
       }, {}},
      {"wrong md5", [](Offer& o) { o.md5 = Digest(EVP_md5(), "other"); }, {}},
      {"md5 in upper case", [](Offer& o) { for (char& c : o.md5) c = static_cast<char>(toupper(c)); }, {}},
      {"path in the name", [&](Offer& o) { o.link = server_.Url("/dl/..\\..\\setup.run"); }, u"Can not download file: "},
      {"hidden name", [&](Offer& o) { o.link = server_.Url("/dl/.bashrc"); }, u"Can not download file: "},
      {"no name", [&](Offer& o) { o.link = server_.Url("/dl/"); }, u"Can not download file: "},
      {"installer is an error page", [&](Offer& o) { o.link = server_.Url("/dl/missing.run"); }, u"Can not download file: "},
      {"plain http", [&](Offer& o) { o.link = "http://127.0.0.1:1/setup-4.4.2500.run"; }, u"Can not download file: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(Folder());
    fs::create_directory(Folder());
    std::ofstream(Folder() / "setup-4.4.2401.run") << "old";
    Offer offer = GoodOffer();
    row.spoil(offer);
    Publish(offer);
    std::u16string expected = row.reply.empty() ? u"The installer integrity check failed: " + Target()
                                                : row.reply + Utf8ToWide(offer.link);
    EXPECT_EQ(UpdateProgram(Service()), expected);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"setup-4.4.2401.run"});
  }
}

TEST_F(UpdateCheckTest, BadDocumentsAreRefusedWithTheFetchReplies) {
  Publish(GoodOffer());
  struct Row {
    const char* what;
    LoopbackAnswer answer;
    std::u16string replyStart;
  };
  std::string errorPage = "<Products><VelmoraServer><version>9.9.9</version></VelmoraServer></Products>";
  const std::vector<Row> rows = {
      {"error page", {404, errorPage, {}}, u"InternetOpenUrl failed: the server answered HTTP 404"},
      {"server error", {500, errorPage, {}}, u"InternetOpenUrl failed: the server answered HTTP 500"},
      {"oversized", {200, "<Products>" + std::string(70000, ' ') + "</Products>", {}},
       u"InternetReadFile failed: the answer is larger than 65536 bytes"},
      {"slow", {200, errorPage, std::chrono::milliseconds(60000)}, u"InternetReadFile failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastVelmoraVersion", u"unchanged");
    server_.Set("/version.xml", row.answer);
    // The deadline is generous for a loopback answer, and far below the slow server's minute.
    auto begin = std::chrono::steady_clock::now();
    std::u16string reply = UpdateProgram(Service(kDocumentDeadline));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50));
    EXPECT_EQ(reply.substr(0, row.replyStart.size()), row.replyStart) << WideToUtf8(reply);
    EXPECT_EQ(Value(u"LastVelmoraVersion"), u"unchanged");
    EXPECT_TRUE(FolderFiles().empty());
  }
}

TEST_F(UpdateCheckTest, AnUntrustedCertificateIsRefused) {
  Publish(GoodOffer());
  OndrethOptions options = Options();
  options.updates.versionUrl = server_.Url("/version.xml");
  COndreth service(options);  // the system's trust store does not know the test's certificate
  std::u16string reply = UpdateProgram(service);
  EXPECT_EQ(reply.substr(0, 24), u"InternetOpenUrl failed: ") << WideToUtf8(reply);
  EXPECT_EQ(server_.Requests("/version.xml"), 0);
}

TEST_F(UpdateCheckTest, VersionsAndSettings) {
  struct Row {
    const char* what;
    std::u16string installed;
    std::string published;
    std::u16string product;
    std::u16string reply;
  };
  const std::vector<Row> rows = {
      {"newer installed", u"4.5.0", "4.4.2500", u"VelmoraServer", u"Update not required"},
      {"same", u"4.4.2500", "4.4.2500", u"VelmoraServer", u"Update not required"},
      {"two pieces", u"4.4", "4.4.2500", u"VelmoraServer", u"Can not compare versions: 4.4 and 4.4.2500"},
      {"no product code", u"4.4.2401", "4.4.2500", u"", u"Can not get product code"},
      {"missing product", u"4.4.2401", "4.4.2500", u"NoSuchProduct", u"Can not get update link"},
      {"root is the product", u"4.4.2401", "4.4.2500", u"Products", u"Can not get update link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", row.installed);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ProductCode", row.product);
    Offer offer = GoodOffer();
    offer.version = row.published;
    Publish(offer);
    EXPECT_EQ(UpdateProgram(Service()), row.reply);
  }
  EXPECT_EQ(server_.Requests("/dl/setup-4.4.2500.run"), 0);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", u"4.4.2401");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ProductCode", u"VelmoraServer");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"UpdateDirectory", Utf8ToWide((env_ / "nowhere")));
  EXPECT_EQ(UpdateProgram(Service()), u"Update folder does not exist");
}

TEST_F(UpdateCheckTest, TheScheduledCheckRecordsOnlyWhenDue) {
  Publish(GoodOffer());
  COndreth& service = Service();
  const time_t now = service.Now();
  EXPECT_FALSE(UpdateCheckDue(2, TimeText(now - 6 * 86400 - 23 * 3600), now));
  EXPECT_TRUE(UpdateCheckDue(2, TimeText(now - 7 * 86400), now));
  EXPECT_TRUE(UpdateCheckDue(3, TimeText(now - 86400), now));
  EXPECT_FALSE(UpdateCheckDue(3, TimeText(now - 86399), now));
  EXPECT_TRUE(UpdateCheckDue(3, u"not a time", now));
  EXPECT_TRUE(UpdateCheckDue(1, TimeText(now - 86400), now));
  EXPECT_FALSE(UpdateCheckDue(1, TimeText(now), now));
  EXPECT_FALSE(UpdateCheckDue(0, u"not a time", now));
  EXPECT_FALSE(UpdateCheckDue(5, u"not a time", now));

  CheckForUpdate(service, 2, TimeText(now - 3600));
  EXPECT_EQ(server_.Requests("/version.xml"), 0);
  CheckForUpdate(service, 3, TimeText(now - 2 * 86400));
  EXPECT_EQ(server_.Requests("/version.xml"), 1);
  EXPECT_EQ(Value(u"LastVelmoraVersion"), u"4.4.2500");
  EXPECT_EQ(Value(u"LastCheckUpdate"), TimeText(now));
  EXPECT_TRUE(FolderFiles().empty());  // the schedule only records

  // A failed fetch leaves the last check as it was.
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastCheckUpdate", u"2020-01-01 00:00:00.000");
  server_.Set("/version.xml", {404, "", {}});
  CheckForUpdate(service, 3, u"2020-01-01 00:00:00.000");
  EXPECT_EQ(Value(u"LastCheckUpdate"), u"2020-01-01 00:00:00.000");
}

TEST_F(UpdateCheckTest, NewsIsStoredOrTheBuiltInNews) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  std::string news = "<Infos><Info date='2026-12-01' link='https://x'>Caf\xe9 &lt;b&gt; news</Info></Infos>";
  struct Row {
    const char* what;
    LoopbackAnswer answer;
    std::u16string stored;
  };
  const std::vector<Row> rows = {
      {"served", {200, news, {}}, AnsiToWide(news.data(), static_cast<int>(news.size()))},
      {"served empty", {200, "", {}}, u""},
      {"error page", {404, news, {}}, kDefaultNewsText},
      {"oversized", {200, std::string(20000, 'n'), {}}, kDefaultNewsText},
      {"slow", {200, news, std::chrono::milliseconds(60000)}, kDefaultNewsText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    server_.Set("/news.xml", row.answer);
    DownloadNews(Service(kDocumentDeadline));
    EXPECT_EQ(Value(u"LastNews"), row.stored);
    EXPECT_EQ(Value(u"LastNews", kConnectorKey), row.stored);
    EXPECT_EQ(Value(u"LastNews", kCloudKey), u"(none)");
  }
  OndrethOptions options = Options();  // nothing answers
  COndreth offline(options);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastNews", u"old");
  DownloadNews(offline);
  EXPECT_EQ(Value(u"LastNews"), kDefaultNewsText);
}

TEST_F(UpdateCheckTest, TheUpdaterThreadFetchesNewsThenChecksAndStopsAmidATransfer) {
  Publish(GoodOffer());
  server_.Set("/news.xml", {200, "<Infos/>", {}});
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DefWhenCheckUpdate", 3);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastCheckUpdate", u"2020-01-01 00:00:00.000");
  OndrethOptions options = Options();
  options.updates.versionUrl = server_.Url("/version.xml");
  options.updates.newsUrl = server_.Url("/news.xml");
  options.updates.caFile = server_.certFile();
  options.updates.updaterPass = std::chrono::milliseconds(1);
  // Generous deadlines for what must happen; a passing test waits only for the events.
  {
    COndreth service(options);
    service.Start();
    // The check's outcome is written: the stop comes after it, not amid it.
    EXPECT_TRUE(WaitUntil([&] { return Value(u"LastVelmoraVersion") == u"4.4.2500"; }, 120000));
    EXPECT_TRUE(service.Stop(std::chrono::seconds(60)));
  }
  EXPECT_EQ(server_.Requests("/news.xml"), 1);
  EXPECT_EQ(server_.Requests("/version.xml"), 1);
  EXPECT_EQ(Value(u"LastNews"), u"<Infos/>");
  EXPECT_EQ(Value(u"LastVelmoraVersion"), u"4.4.2500");
  EXPECT_TRUE(FolderFiles().empty());

  // A stop while the news is still coming calls the transfer off, long before the news would
  // have come.
  server_.Set("/news.xml", {200, "<Infos/>", std::chrono::milliseconds(240000)});
  options.updates.documentDeadline = std::chrono::milliseconds(600000);
  COndreth service(options);
  service.Start();
  EXPECT_TRUE(WaitUntil([&] { return server_.Requests("/news.xml") >= 2; }, 120000));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(service.Stop(std::chrono::seconds(120)));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120));
  EXPECT_EQ(Value(u"LastNews"), kDefaultNewsText);
}

TEST(InstallerFileNameTest, OnlyPlainNames) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"https://h/a/setup-4.4.run", u"setup-4.4.run"}, {u"setup.run", u"setup.run"},
      {u"https://h/a/setup.run?x=1#y", u"setup.run"},   {u"https://h/a/..", u""},
      {u"https://h/a/..\\b.run", u""},                    {u"https://h/a/", u""},
      {u"https://h/a/b c.run", u""},                       {u"https://h/a/.hidden", u""},
  };
  for (const auto& [link, name] : cases) EXPECT_EQ(InstallerFileName(link), name) << WideToUtf8(link);
}

}  // namespace
