#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Quorreth/PageImage.h"
#include "Quorreth/PageStream.h"
#include "QuorrethTestSupport.h"
#include "platform/event/WaitableEvent.h"

namespace {

// The bytes through a pipe whose writer has ended, as a page run leaves them.
struct Piped {
  explicit Piped(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    fd = fds[0];
    done.Set();
  }
  ~Piped() { close(fd); }
  int fd;
  CWaitableEvent done;
};

std::string Pam(int width, int height, const std::string& pixel) {
  std::string page = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n# by a test\nENDHDR\n";
  for (int i = 0; i < width * height; ++i) page += pixel;
  return page;
}

// Pages one after another, each read whole or cut short; whatever a document may make the
// stream hold, a header that is not a page's ends the reading.
TEST(PageStreamTest, PagesAndDamagedHeaders) {
  {
    Piped piped(Pam(3, 2, std::string("\0\0\0\xff", 4)) + "P4\n# c\n10 2\n" + std::string(4, '\0') +
                "P6\n2 1\n255\n" + std::string(6, '\x80'));
    CPageStream stream(piped.fd, piped.done, nullptr);
    StreamPageHeader header;
    ASSERT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Page);
    EXPECT_EQ(header.kind, StreamPageHeader::Kind::Cmyk);
    CPageRows rows;
    int observed = 0;
    ASSERT_TRUE(rows.OpenStream(stream, header, [&](const uint8_t* row, int width) {
      observed += width;
      EXPECT_EQ(row[3], 0xff);
    }));
    const uint8_t* second = rows.Row(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[0], 0);  // black ink shows black
    EXPECT_EQ(rows.Row(0)[2], 0);
    EXPECT_TRUE(rows.Finish());
    EXPECT_EQ(observed, 6);
    ASSERT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Page);
    EXPECT_EQ(header.kind, StreamPageHeader::Kind::Bitmap);
    EXPECT_EQ(header.RowBytes(), 2u);
    EXPECT_TRUE(SkipStreamPage(stream, header));
    ASSERT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Page);
    EXPECT_EQ(header.kind, StreamPageHeader::Kind::Rgb);
    EXPECT_TRUE(SkipStreamPage(stream, header));
    EXPECT_EQ(ReadStreamPageHeader(stream, header), StreamPage::End);
  }
  const std::string bad[] = {
      "%!PS\n",
      "P4\n0 10\n",
      "P4\n70000 10\n",
      "P6\n10 10\n65535\n",
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
      "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n",
      "P7\nWIDTH 2\n",
      "P4\n99999999999999999999 1\n",
  };
  for (const std::string& bytes : bad) {
    Piped piped(bytes);
    CPageStream stream(piped.fd, piped.done, nullptr);
    StreamPageHeader header;
    EXPECT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Bad) << bytes;
  }
  // A page cut short is not whole.
  std::string page = Pam(4, 4, std::string("\x10\x20\x30\x00", 4));
  Piped piped(page.substr(0, page.size() - 5));
  CPageStream stream(piped.fd, piped.done, nullptr);
  StreamPageHeader header;
  ASSERT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Page);
  CPageRows rows;
  ASSERT_TRUE(rows.OpenStream(stream, header));
  EXPECT_FALSE(rows.Finish());
}

// PWG raster pages: the sync word once, then each page's header and its compressed rows; only
// 8-bit RGB pages are read, anything else ends the reading.
TEST(PageStreamTest, RasterPages) {
  {
    // A page of three rows: two alike (a run of two pixels), then one of two pixels as they
    // are; then a page whose one row is white after its first pixel.
    std::string first = std::string("\x01\x01", 2) + "\x10\x20\x30" + std::string("\x00\xff", 2) +
                        "\x01\x02\x03\x04\x05\x06";
    std::string second = std::string("\x00\x00", 2) + std::string("\0\0\0", 3) + "\x80";
    Piped piped(RasterPageHead(true, 2, 3, 595, 842) + first + RasterPageHead(false, 3, 1, 1008, 1224) + second);
    CPageStream stream(piped.fd, piped.done, nullptr);
    StreamPageHeader header;
    bool started = false;
    ASSERT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::Page);
    EXPECT_EQ(header.kind, StreamPageHeader::Kind::Rgb);
    EXPECT_EQ(header.width, 2);
    EXPECT_EQ(header.mediaWidthPt, 595);
    EXPECT_EQ(header.mediaHeightPt, 842);
    uint8_t row[9];
    int count = 0;
    ASSERT_TRUE(ReadRasterRows(stream, header, row, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 6), "\x10\x20\x30\x10\x20\x30");
    ASSERT_TRUE(ReadRasterRows(stream, header, row, count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 6), "\x01\x02\x03\x04\x05\x06");
    ASSERT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::Page);
    EXPECT_EQ(header.mediaHeightPt, 1224);
    ASSERT_TRUE(ReadRasterRows(stream, header, row, count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 9), std::string(3, '\0') + std::string(6, '\xff'));
    EXPECT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::End);
  }
  const std::string bad[] = {
      "P6\n2 1\n255\n",
      RasterPageHead(true, 2, 1, 595, 842, 1),     // one bit a colour
      RasterPageHead(true, 2, 1, 595, 842, 8, 18),  // grey
      RasterPageHead(true, 0, 1, 595, 842),
      RasterPageHead(true, 2, 1, 595, 842).substr(0, 900),
  };
  for (const std::string& bytes : bad) {
    Piped piped(bytes);
    CPageStream stream(piped.fd, piped.done, nullptr);
    StreamPageHeader header;
    bool started = false;
    EXPECT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::Bad) << bytes.size();
  }
  // Runs that overrun the row, and a row cut short, are no rows.
  for (const std::string& rows : {std::string("\x00\x02\x01\x02\x03", 5), std::string("\x00\xfe\x01\x02\x03", 5)}) {
    Piped piped(RasterPageHead(true, 2, 1, 595, 842) + rows);
    CPageStream stream(piped.fd, piped.done, nullptr);
    StreamPageHeader header;
    bool started = false;
    ASSERT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::Page);
    uint8_t row[6];
    int count = 0;
    EXPECT_FALSE(ReadRasterRows(stream, header, row, count));
  }
}

// A stream whose deadline passed, or that was stopped, was cut short: it is no end of pages.
TEST(PageStreamTest, AStreamCutShortIsNoEnd) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  CWaitableEvent running;
  CPageStream stream(fds[0], running, nullptr);
  stream.SetDeadline([] { return true; });
  StreamPageHeader header;
  EXPECT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Bad);
  EXPECT_TRUE(stream.AtEnd());
  EXPECT_TRUE(stream.CutShort());
  bool started = false;
  EXPECT_EQ(ReadRasterPageHeader(stream, header, started), StreamPage::Bad);
  close(fds[0]);
  close(fds[1]);

  Piped piped("");
  CPageStream ended(piped.fd, piped.done, nullptr);
  EXPECT_EQ(ReadStreamPageHeader(ended, header), StreamPage::End);
  EXPECT_FALSE(ended.CutShort());
}

// A reader waits for a writer that comes late, and a stop ends the wait.
TEST(PageStreamTest, LateWriterAndStop) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  CWaitableEvent done, stop;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(fds[1], "P4\n1 1\n\x80", 8), 8);
    close(fds[1]);
    done.Set();
  });
  {
    CPageStream stream(fds[0], done, &stop);
    StreamPageHeader header;
    EXPECT_EQ(ReadStreamPageHeader(stream, header), StreamPage::Page);
    EXPECT_TRUE(SkipStreamPage(stream, header));
    EXPECT_EQ(ReadStreamPageHeader(stream, header), StreamPage::End);
  }
  writer.join();
  close(fds[0]);

  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  CWaitableEvent never;
  stop.Set();
  CPageStream stopped(fds[0], never, &stop);
  EXPECT_TRUE(stopped.AtEnd());
  EXPECT_TRUE(stopped.CutShort());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
