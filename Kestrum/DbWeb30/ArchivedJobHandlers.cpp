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
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kReplyHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
// Bytes of the spool file read for one piece of a reprint message: a multiple of 3.
constexpr uint64_t kReprintChunk = 3 * 16384;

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

}  // namespace

// The shared first steps: the entry of the request's id and its archived spool file.
static bool FindRequestedSpool(CDbWeb30& web, const ApiParamMap& params, EntryRecord& entry, std::string& spool) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  if (id <= 0 || !web.DbEngine.QuickGetEntry(id, entry)) return false;
  std::string info;
  return FindArchivedEntry(web, entry, info, spool);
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
  // The job prints again on its printer, so it goes to the connector of the printer's print
  // server, also when it was sent from a workstation.
  auto printers = PrinterCache.Get();
  auto printer = printers->find(static_cast<uint32_t>(entry.PrinterID));
  if (printer == printers->end()) return errorReply(Translate(u"Unknown_printer", u"Unknown printer", true));
  const uint32_t serverId = static_cast<uint32_t>(printer->second.ComputerID);
  auto computers = ComputerCache.Get();
  auto computer = computers->find(serverId);
  if (computer == computers->end()) return errorReply(Translate(u"Unknown_print_server", u"Unknown print server", true));
  auto users = UserCache.Get();
  auto user = users->find(static_cast<uint32_t>(entry.UserID));
  if (user == users->end()) return errorReply(Translate(u"Unknown_user", u"Unknown user", true));
  auto accounts = AccessServerCache.Get();
  auto account = accounts->find(serverId);
  if (account == accounts->end())
    return errorReply(Translate(u"Unknown_print_server", u"Unknown print server", true) + u" (" +
                      XmlEscape(computer->second.Name) + u")");

  OpenFile file(spool);
  struct stat info{};
  if (file.Fd() < 0 || fstat(file.Fd(), &info) != 0 || info.st_size < 0)
    return errorReply(Translate(u"Print_spooler_file_not_found", u"Print spooler file not found", true));
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The names come from spoolers and users: escaped, so that the connector reads them back as
  // they were.
  const std::u16string head = std::u16string(kReplyHead) + u"<velmo30><printer>" + XmlEscape(printer->second.Name) +
                              u"</printer><user>" + XmlEscape(user->second.Name) + u"</user><document>" +
                              XmlEscape(entry.Document) + u"</document><source>";
  const std::u16string tail = u"</source></velmo30>";
  const uint64_t units = head.size() + (size + 2) / 3 * 4 + tail.size();
  // The spool file is read, encoded and sent a piece at a time: the memory a reprint takes
  // does not grow with the file. Every piece but the last is a whole number of 3-byte groups,
  // so the pieces' base64 joins into the base64 of the file.
  enum { kHead, kSource, kTail, kDone } stage = kHead;
  uint64_t left = size;
  std::string chunk;
  auto next = [&](std::u16string& piece, bool& failed) {
    switch (stage) {
      case kHead:
        piece = head;
        stage = kSource;
        return true;
      case kSource:
        if (left > 0) {
          chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kReprintChunk)));
          size_t got = 0;
          while (got < chunk.size()) {
            const ssize_t n = read(file.Fd(), chunk.data() + got, chunk.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
              failed = true;  // the file shrank or failed under us
              return false;
            }
            got += static_cast<size_t>(n);
          }
          left -= got;
          const std::string encoded = Base64Encode(chunk);
          piece.assign(encoded.begin(), encoded.end());
          return true;
        }
        stage = kTail;
        [[fallthrough]];
      case kTail:
        piece = tail;
        stage = kDone;
        return true;
      case kDone:
        return false;
    }
    return false;
  };

  std::u16string host = computer->second.Name;
  host.erase(std::remove(host.begin(), host.end(), u'\\'), host.end());
  const std::u16string reply = SendPiecesToConnector(host, "reprintjob", units, next, account->second.Pass);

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
