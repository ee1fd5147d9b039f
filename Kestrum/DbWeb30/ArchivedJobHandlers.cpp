// The archived spool file of a print-log entry: its download and its reprint through the
// connector of the entry's print server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "common/Amount.h"
#include "common/CharsetConvert.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kReplyHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// A file closed when the holder ends.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  // Calls each with every piece of the file; false when a read failed.
  template <class Each>
  bool ForEachPiece(Each&& each) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      each(std::string_view(buffer, static_cast<size_t>(got)));
    }
  }

 private:
  int fd_;
};

// The upper-case hex MD5 of a file read piece by piece; empty when it cannot be read.
std::string FileMd5(const std::string& path) {
  OpenFile file(path);
  if (file.Fd() < 0) return {};
  Md5Context md5;
  if (!file.ForEachPiece([&](std::string_view piece) { md5.Update(piece.data(), piece.size()); })) return {};
  const Md5Context::Digest digest = md5.Final();
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// An archived "info.xml": UTF-16 little-endian behind its byte-order mark.
std::u16string ReadInfoText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  size_t start = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  std::u16string text;
  text.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

std::string UpperHex(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  return text;
}

// The spool file archived for the entry in the hour it was logged: the job folder whose
// description names the entry and whose spool file still has the described MD5.
std::string FindArchivedSpool(const std::string& root, const EntryRecord& entry) {
  if (root.empty()) return {};
  tm when{};
  const time_t logged = entry.DTime;
  if (!localtime_r(&logged, &when)) return {};
  const fs::path hour = fs::path(root) / std::to_string(when.tm_year + 1900) / std::to_string(when.tm_mon + 1) /
                        std::to_string(when.tm_mday) / std::to_string(when.tm_hour);
  std::error_code ec;
  if (!fs::is_directory(hour, ec)) return {};
  const std::u16string id = IntToText(entry.ID);
  for (fs::directory_iterator it(hour, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const std::string folder = it->path().string();
    CXmlDocument doc;
    if (!doc.ParseText(ReadInfoText(folder + "/info.xml"))) continue;
    std::u16string foundId, md5;
    if (!FindElementText(doc, u"id", foundId) || foundId != id) continue;
    if (!FindElementText(doc, u"md5", md5) || md5.empty()) continue;
    const std::string spool = folder + "/spooler.spl";
    const std::string actual = FileMd5(spool);
    if (!actual.empty() && actual == UpperHex(WideToUtf8NoThrow(md5))) return spool;
  }
  return {};
}

}  // namespace

// The shared first steps: the entry of the request's id and its archived spool file.
static bool FindRequestedSpool(CDbWeb30& web, const ApiParamMap& params, EntryRecord& entry, std::string& spool) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  if (id <= 0 || !web.DbEngine.QuickGetEntry(id, entry)) return false;
  spool = FindArchivedSpool(GetArchiveDirectory(GetProgramFolder()), entry);
  return !spool.empty();
}

bool CDbWeb30::OpenDownloadFile(const std::u16string& path, const ApiParamMap& params, int& fd, uint64_t& size,
                                std::u16string& downloadName) {
  if (path != u"/downloadprintjob") return false;
  EntryRecord entry;
  std::string spool;
  if (!FindRequestedSpool(*this, params, entry, spool)) return false;
  OpenFile file(spool);
  struct stat info{};
  // Removed by the clean-up since it was found: the download's "not found" answer.
  if (file.Fd() < 0 || fstat(file.Fd(), &info) != 0 || info.st_size < 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  downloadName = u"spooler.spl";
  fd = file.Release();
  return true;
}

std::u16string CDbWeb30::DownloadPrintJob(const ApiParamMap& params, std::u16string& downloadName) {
  EntryRecord entry;
  std::string spool;
  if (!FindRequestedSpool(*this, params, entry, spool)) return {};
  OpenFile file(spool);
  if (file.Fd() < 0) return {};
  std::u16string hex;
  const bool read = file.ForEachPiece([&](std::string_view piece) {
    const std::string digits = BytesToHex(piece);
    hex.append(digits.begin(), digits.end());
  });
  if (!read) return {};
  downloadName = u"spooler.spl";
  return hex;
}

std::u16string CDbWeb30::ReprintJob(const ApiParamMap& params) {
  auto errorReply = [&](const std::u16string& text) {
    return std::u16string(kReplyHead) + u"<velmo30 error=\"" + text + u"\"></velmo30>";
  };
  EntryRecord entry;
  std::string spool;
  if (!FindRequestedSpool(*this, params, entry, spool))
    return errorReply(Translate(u"Print_spooler_file_not_found", u"Print spooler file not found", true));
  auto computers = ComputerCache.Get();
  auto computer = computers->find(static_cast<uint32_t>(entry.ComputerID));
  if (computer == computers->end()) return errorReply(Translate(u"Unknown_print_server", u"Unknown print server", true));
  auto printers = PrinterCache.Get();
  auto printer = printers->find(static_cast<uint32_t>(entry.PrinterID));
  if (printer == printers->end()) return errorReply(Translate(u"Unknown_printer", u"Unknown printer", true));
  auto users = UserCache.Get();
  auto user = users->find(static_cast<uint32_t>(entry.UserID));
  if (user == users->end()) return errorReply(Translate(u"Unknown_user", u"Unknown user", true));
  auto accounts = AccessServerCache.Get();
  auto account = accounts->find(static_cast<uint32_t>(entry.ComputerID));
  if (account == accounts->end())
    return errorReply(Translate(u"Unknown_print_server", u"Unknown print server", true) + u" (" +
                      XmlEscape(computer->second.Name) + u")");

  std::string bytes;
  {
    OpenFile file(spool);
    if (file.Fd() < 0 || !file.ForEachPiece([&](std::string_view piece) { bytes.append(piece); }))
      return errorReply(Translate(u"Print_spooler_file_not_found", u"Print spooler file not found", true));
  }
  // The names come from spoolers and users: escaped, so that the connector reads them back as
  // they were.
  std::u16string message = std::u16string(kReplyHead) + u"<velmo30><printer>" + XmlEscape(printer->second.Name) +
                           u"</printer><user>" + XmlEscape(user->second.Name) + u"</user><document>" +
                           XmlEscape(entry.Document) + u"</document><source>";
  const std::string source = Base64Encode(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  message.append(source.begin(), source.end());
  message += u"</source></velmo30>";

  std::u16string host = computer->second.Name;
  host.erase(std::remove(host.begin(), host.end(), u'\\'), host.end());
  const std::u16string reply = SendToConnector(host, "reprintjob", message, account->second.Pass);

  const size_t start = reply.find(u"<?xml");
  const std::u16string body = start == std::u16string::npos ? reply : reply.substr(start);
  std::u16string error, details;
  std::u16string out = std::u16string(kReplyHead) + u"<velmo30><error>";
  if (FindXmlElementText(body, u"error", error)) {
    const std::u16string translated = Translate(error, error, true);
    // A text the table does not know is the connector's own: escaped like any outside text.
    out += translated == error ? XmlEscape(error) : translated;
    if (FindXmlElementText(body, u"error_details", details)) out += u" " + XmlEscape(details);
  }
  return out + u"</error></velmo30>\r\n";
}
