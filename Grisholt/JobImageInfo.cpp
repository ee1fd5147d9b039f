#include "Grisholt/JobImageInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/ServerQuery.h"
#include "common/Format.h"
#include "common/Guid.h"
#include "common/StringUtil.h"

static std::u16string GuidWithoutDashes() {
  std::u16string guid = NewGuidTextDashed();
  std::erase(guid, u'-');
  return guid;
}

CJobImageInfo::CJobImageInfo(std::u16string jobGuid, std::u16string spoolFileName, int32_t isEmf)
    : LockName(GuidWithoutDashes()),
      JobGUID(std::move(jobGuid)),
      SpoolFileName(std::move(spoolFileName)),
      IsEmf(isEmf),
      CreatedTime(time(nullptr)) {}

std::u16string CJobImageInfo::SpoolerXmlHead() const {
  struct tm local {};
  const time_t created = CreatedTime;
  localtime_r(&created, &local);
  std::u16string xml = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n";
  xml += u"\r\n<JobGUID>" + XmlEscape(JobGUID) + u"</JobGUID>\r\n";
  xml += Format(u"<Year>%d</Year>\r\n<Month>%d</Month>\r\n<Day>%d</Day>\r\n<Hour>%d</Hour>\r\n", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour);
  xml += u"<SpoolerMD5>" + SpoolerMD5 + u"</SpoolerMD5>\r\n";
  return xml + u"<Spooler>";
}

std::u16string CJobImageInfo::SpoolerXmlTail() { return u"</Spooler>\r\n</process_spooler>"; }

std::u16string CJobImageInfo::BuildSpoolerXml() const {
  const std::string base64 = Base64Encode(SpoolerBytes);
  return SpoolerXmlHead() + std::u16string(base64.begin(), base64.end()) + SpoolerXmlTail();
}

namespace {

// Spool data read per piece of the upload: a multiple of 3, so that only the last piece of the
// file carries base64 padding.
constexpr size_t kUploadPieceBytes = 3 * 16384;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";

// Appends the base64 of the bytes, each of its characters as the "\u" escape of its UTF-16
// unit, to out, whose storage is reused from piece to piece.
void AppendEscapedBase64(const unsigned char* p, size_t n, std::string& out) {
  size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4 * 6);
  auto put = [&out, &at](char c) {
    char* d = &out[at];
    d[0] = '\\';
    d[1] = 'u';
    d[2] = '0';
    d[3] = '0';
    d[4] = kHex[static_cast<unsigned char>(c) >> 4];
    d[5] = kHex[static_cast<unsigned char>(c) & 0xF];
    at += 6;
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    put(kBase64[v >> 18]);
    put(kBase64[(v >> 12) & 0x3F]);
    put(kBase64[(v >> 6) & 0x3F]);
    put(kBase64[v & 0x3F]);
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    put(kBase64[v >> 18]);
    put(kBase64[(v >> 12) & 0x3F]);
    put('=');
    put('=');
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    put(kBase64[v >> 18]);
    put(kBase64[(v >> 12) & 0x3F]);
    put(kBase64[(v >> 6) & 0x3F]);
    put('=');
  }
}

// Reads count bytes unless the file ends first; the bytes read.
size_t ReadFull(int fd, unsigned char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, buffer + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

std::u16string CJobImageInfo::SendSpooler(const std::string& credentials) const {
  const int fd = open(WideToUtf8OrEmpty(SpoolFileName).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return MakeErrorReply(static_cast<uint32_t>(error), u"Spool file not read");
  }
  const std::u16string headText = SpoolerXmlHead();
  const std::string head = EscapeUnicode(headText);
  const std::string tail = EscapeUnicode(SpoolerXmlTail());
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The length is announced before the data is read: the upload sends exactly the size the
  // file had now, and fails when the file turns out shorter.
  CTCPQuery::EscapedMessage message;
  message.escapedBytes = head.size() + (size + 2) / 3 * 4 * 6 + tail.size();
  enum class Part { Head, Data, Tail, End } part = Part::Head;
  uint64_t left = size;
  std::vector<unsigned char> raw(kUploadPieceBytes);
  message.next = [&](std::string& piece) -> bool {
    switch (part) {
      case Part::Head:
        piece += head;
        part = left > 0 ? Part::Data : Part::Tail;
        return true;
      case Part::Data: {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, raw.size()));
        if (ReadFull(fd, raw.data(), want) != want) return false;
        AppendEscapedBase64(raw.data(), want, piece);
        left -= want;
        if (left == 0) part = Part::Tail;
        return true;
      }
      case Part::Tail:
        piece += tail;
        part = Part::End;
        return true;
      case Part::End:
        return true;
    }
    return false;
  };
  std::u16string reply = QueryServerStreamed(headText, message, credentials, "process_spooler");
  close(fd);
  return reply;
}
