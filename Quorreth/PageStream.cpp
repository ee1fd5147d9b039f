#include "Quorreth/PageStream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/event/WaitableEvent.h"

CPageStream::CPageStream(int fd, const CWaitableEvent& writerDone, const CWaitableEvent* stop)
    : fd_(fd), writerDone_(writerDone), stop_(stop), buffer_(256 << 10) {}

bool CPageStream::Fill() {
  bool lastLook = false;
  // After a short piece, the writer is given a moment to write more before the next read: an
  // interpreter writes a row at a time, and a reader woken for each row costs both processes
  // more than the rows themselves.
  if (lastShort_ && !writerDone_.IsSet()) {
    pollfd p[2] = {{writerDone_.Fd(), POLLIN, 0}, {stop_ ? stop_->Fd() : -1, POLLIN, 0}};
    poll(p, 2, kGatherMs);
  }
  while (!ended_) {
    if ((stop_ && stop_->IsSet()) || (expired_ && expired_())) {
      cutShort_ = true;
      break;
    }
    ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      at_ = 0;
      end_ = static_cast<size_t>(got);
      lastShort_ = end_ < kShortPiece;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (got == 0) {
      // No writer: not there yet, or gone. Once the interpreter has ended, one more read takes
      // what it wrote just before.
      if (lastLook) break;
      if (writerDone_.IsSet()) {
        lastLook = true;
        continue;
      }
      pollfd p[2] = {{writerDone_.Fd(), POLLIN, 0}, {stop_ ? stop_->Fd() : -1, POLLIN, 0}};
      poll(p, 2, 20);
      continue;
    }
    pollfd p[3] = {{fd_, POLLIN, 0}, {writerDone_.Fd(), POLLIN, 0}, {stop_ ? stop_->Fd() : -1, POLLIN, 0}};
    poll(p, 3, expired_ ? 100 : 1000);
  }
  ended_ = true;
  at_ = end_ = 0;
  return false;
}

bool CPageStream::Read(void* data, size_t n) {
  auto* out = static_cast<uint8_t*>(data);
  while (n > 0) {
    if (at_ == end_ && !Fill()) return false;
    size_t take = std::min(n, end_ - at_);
    if (out) {
      std::memcpy(out, buffer_.data() + at_, take);
      out += take;
    }
    at_ += take;
    n -= take;
  }
  return true;
}

int CPageStream::Get() {
  if (at_ == end_ && !Fill()) return -1;
  return buffer_[at_++];
}

bool CPageStream::AtEnd() { return at_ == end_ && !Fill(); }

size_t StreamPageHeader::RowBytes() const {
  size_t w = static_cast<size_t>(width);
  switch (kind) {
    case Kind::Bitmap:
      return (w + 7) / 8;
    case Kind::Rgb:
      return w * 3;
    case Kind::Cmyk:
      return w * 4;
  }
  return 0;
}

namespace {

// A header line's word or number, past blanks and comments; empty at a damaged header.
std::string Token(CPageStream& stream, int& c) {
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = stream.Get();
    if (c != '#') break;
    while (c != '\n' && c != -1) c = stream.Get();
  }
  std::string word;
  while (c > ' ' && c != '#' && word.size() < 16) {
    word += static_cast<char>(c);
    c = stream.Get();
  }
  return word;
}

bool Side(const std::string& word, int& value) {
  if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(word);
  return value > 0 && value <= 65535;
}

}  // namespace

StreamPage ReadStreamPageHeader(CPageStream& stream, StreamPageHeader& header) {
  if (stream.AtEnd()) return stream.CutShort() ? StreamPage::Bad : StreamPage::End;
  header.mediaWidthPt = header.mediaHeightPt = 0;
  header.copies = 1;
  if (stream.Get() != 'P') return StreamPage::Bad;
  int kind = stream.Get();
  int c = stream.Get();
  if (kind == '4' || kind == '6') {
    header.kind = kind == '4' ? StreamPageHeader::Kind::Bitmap : StreamPageHeader::Kind::Rgb;
    if (!Side(Token(stream, c), header.width) || !Side(Token(stream, c), header.height)) return StreamPage::Bad;
    if (kind == '6' && Token(stream, c) != "255") return StreamPage::Bad;
    // One white-space byte ends the header; it was read as `c`.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? StreamPage::Page : StreamPage::Bad;
  }
  if (kind != '7') return StreamPage::Bad;
  header.kind = StreamPageHeader::Kind::Cmyk;
  bool width = false, height = false, depth = false, type = false;
  for (int lines = 0; lines < 16; ++lines) {
    std::string key = Token(stream, c);
    if (key == "ENDHDR") {
      // The header ends with the line end after ENDHDR.
      if (c != '\n') return StreamPage::Bad;
      return width && height && depth && type ? StreamPage::Page : StreamPage::Bad;
    }
    std::string value = Token(stream, c);
    if (key == "WIDTH") width = Side(value, header.width);
    else if (key == "HEIGHT") height = Side(value, header.height);
    else if (key == "DEPTH") depth = value == "4";
    else if (key == "TUPLTYPE") type = value == "CMYK";
    else if (key != "MAXVAL" || value != "255") return StreamPage::Bad;
  }
  return StreamPage::Bad;
}

namespace {

// Fields of a raster page header (the CUPS page header of version 2): four 64-byte texts, then
// 32-bit numbers, here by their index among the numbers; big-endian in a PWG raster stream.
constexpr size_t kRasterHeaderBytes = 1796;
constexpr size_t kRasterTexts = 256;
enum RasterField : size_t {
  kNumCopies = 21,
  kPageWidthPt = 24,
  kPageHeightPt = 25,
  kPixelsWide = 29,
  kPixelsHigh = 30,
  kBitsPerColor = 32,
  kBitsPerPixel = 33,
  kBytesPerLine = 34,
  kColorOrder = 35,
  kColorSpace = 36,
};
constexpr uint32_t kRasterChunky = 0, kRasterRgb = 1, kRasterSrgb = 19;

uint32_t RasterNumber(const uint8_t* header, size_t field) {
  const uint8_t* p = header + kRasterTexts + 4 * field;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

StreamPage ReadRasterPageHeader(CPageStream& stream, StreamPageHeader& header, bool& started) {
  if (!started) {
    if (stream.AtEnd()) return stream.CutShort() ? StreamPage::Bad : StreamPage::End;
    char sync[4];
    if (!stream.Read(sync, sizeof sync) || std::memcmp(sync, "RaS2", 4) != 0) return StreamPage::Bad;
    started = true;
  }
  if (stream.AtEnd()) return stream.CutShort() ? StreamPage::Bad : StreamPage::End;
  uint8_t raw[kRasterHeaderBytes];
  if (!stream.Read(raw, sizeof raw)) return StreamPage::Bad;
  const uint32_t width = RasterNumber(raw, kPixelsWide), height = RasterNumber(raw, kPixelsHigh);
  const uint32_t space = RasterNumber(raw, kColorSpace);
  if (width == 0 || width > 65535 || height == 0 || height > 65535) return StreamPage::Bad;
  if (RasterNumber(raw, kBitsPerColor) != 8 || RasterNumber(raw, kBitsPerPixel) != 24 ||
      RasterNumber(raw, kColorOrder) != kRasterChunky || (space != kRasterRgb && space != kRasterSrgb) ||
      RasterNumber(raw, kBytesPerLine) != width * 3)
    return StreamPage::Bad;
  const uint32_t mediaWidth = RasterNumber(raw, kPageWidthPt), mediaHeight = RasterNumber(raw, kPageHeightPt);
  header.kind = StreamPageHeader::Kind::Rgb;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.mediaWidthPt = mediaWidth <= 65535 ? static_cast<int>(mediaWidth) : 0;
  header.mediaHeightPt = mediaHeight <= 65535 ? static_cast<int>(mediaHeight) : 0;
  const uint32_t copies = RasterNumber(raw, kNumCopies);
  header.copies = copies < 1 ? 1 : copies > kMaxPageCopies ? kMaxPageCopies : static_cast<int>(copies);
  return StreamPage::Page;
}

bool ReadRasterRows(CPageStream& stream, const StreamPageHeader& header, uint8_t* row, int& count) {
  // A row: how often it stands (one byte, less one), then runs until the row is full: a byte
  // of 0 to 127 repeats the pixel after it that many times and once more, 128 leaves the rest
  // of the row white, 129 to 255 are followed by 257 less that many pixels as they are.
  int repeat = stream.Get();
  if (repeat < 0) return false;
  count = repeat + 1;
  const size_t total = static_cast<size_t>(header.width) * 3;
  size_t at = 0;
  while (at < total) {
    int run = stream.Get();
    if (run < 0) return false;
    if (run == 128) {
      std::memset(row + at, 255, total - at);
      break;
    }
    size_t pixels = run < 128 ? static_cast<size_t>(run) + 1 : static_cast<size_t>(257 - run);
    if (at + pixels * 3 > total) return false;
    if (run < 128) {
      if (!stream.Read(row + at, 3)) return false;
      for (size_t i = 1; i < pixels; ++i) std::memcpy(row + at + 3 * i, row + at, 3);
    } else if (!stream.Read(row + at, pixels * 3)) {
      return false;
    }
    at += pixels * 3;
  }
  return true;
}

bool SkipStreamPage(CPageStream& stream, const StreamPageHeader& header) {
  uint64_t left = static_cast<uint64_t>(header.RowBytes()) * static_cast<uint64_t>(header.height);
  while (left > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
    if (!stream.Read(nullptr, piece)) return false;
    left -= piece;
  }
  return true;
}
