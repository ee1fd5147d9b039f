// Pages an interpreter writes one after another into a pipe, read as they come: no page lies
// on disk, and the interpreter waits while the reader is behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CWaitableEvent;

// The read end of a pipe (non-blocking), read a piece at a time.
class CPageStream {
 public:
  // `fd` stays the caller's. The stream ends when the pipe's writers have all closed it and
  // `writerDone` (set once the interpreter has ended) is set, or at once when `stop` is set.
  CPageStream(int fd, const CWaitableEvent& writerDone, const CWaitableEvent* stop);

  CPageStream(const CPageStream&) = delete;
  CPageStream& operator=(const CPageStream&) = delete;

  // Exactly n bytes; false when the stream ends before.
  bool Read(void* data, size_t n);
  // The next byte, or -1 at the end.
  int Get();
  // Whether the stream has ended (nothing more will come).
  bool AtEnd();
  // Whether it ended because a stop or its deadline came, not because the writer finished: what
  // it held then is not the whole of what the writer meant to write.
  bool CutShort() const { return cutShort_; }
  // Ends the stream, as a stop would, once `expired` says so (asked at least every 100 ms
  // while the stream waits for data).
  void SetDeadline(std::function<bool()> expired) { expired_ = std::move(expired); }

 private:
  bool Fill();

  int fd_;
  const CWaitableEvent& writerDone_;
  const CWaitableEvent* stop_;
  std::function<bool()> expired_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
  bool ended_ = false;
  bool cutShort_ = false;
  bool lastShort_ = false;  // the last read took less than kShortPiece
  // A read below this many bytes is short; the wait before the read after it, in milliseconds
  // (the pipe holds what the writer writes meanwhile).
  static constexpr size_t kShortPiece = 64 << 10;
  static constexpr int kGatherMs = 2;
};

// One page of the stream, as the Netpbm devices write it: "P4" (one bit a pixel, black 1),
// "P6" (red, green, blue bytes) or "P7" with DEPTH 4 and TUPLTYPE CMYK (cyan, magenta, yellow,
// black bytes); or as a PWG raster page (red, green, blue bytes, its rows compressed).
struct StreamPageHeader {
  enum class Kind { Bitmap, Rgb, Cmyk } kind = Kind::Rgb;
  int width = 0;
  int height = 0;
  // The page's media size in points as a raster page states it; 0 for the Netpbm pages.
  int mediaWidthPt = 0, mediaHeightPt = 0;
  // The copies of the page the document asked for (PostScript "#copies", "NumCopies"), as a
  // raster page states them (the device prints it that often), within 1..kMaxPageCopies; 1 for
  // the Netpbm pages.
  int copies = 1;
  // Bytes of one row.
  size_t RowBytes() const;
};

enum class StreamPage { Page, End, Bad };

// The most copies of a page counted: what a PJL copy count may ask for too.
constexpr int kMaxPageCopies = 999;

// Reads the next page's header: Page, End when the stream ended cleanly before it, Bad for
// anything else (a damaged header, sides of 0 or above 65535 pixels, a stream cut short).
StreamPage ReadStreamPageHeader(CPageStream& stream, StreamPageHeader& header);

// The same for a PWG raster stream (the compressed CUPS raster of version 2, big-endian, as
// Ghostscript's "pwgraster" device writes it): `started` is false before the first page, whose
// sync word is read first, and set once it has been. Only 8-bit chunky RGB pages (sRGB or
// device RGB) are pages; any other colour set-up is Bad. The rows are read with ReadRasterRows.
StreamPage ReadRasterPageHeader(CPageStream& stream, StreamPageHeader& header, bool& started);

// The next rows of a raster page into `row` (header.width pixels, three bytes each): the row,
// and in `count` how many rows in a row are the same (at least 1). False when the stream ends
// or its runs do not make up the row.
bool ReadRasterRows(CPageStream& stream, const StreamPageHeader& header, uint8_t* row, int& count);

// Skips the page's pixels; false when the stream ends before them.
bool SkipStreamPage(CPageStream& stream, const StreamPageHeader& header);
