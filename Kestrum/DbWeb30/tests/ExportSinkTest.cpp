#include "Kestrum/DbWeb30/ExportSink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The file's bytes from where it stands; the descriptor is closed.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// A pair of surrogates cut by a piece's end is converted whole with the next piece; the file
// has no name from the start.
TEST(ExportSinkTest, PiecesJoinIntoTheUtf8OfTheWholeText) {
  CFileExportSink sink;
  ASSERT_TRUE(sink.Open());
  const std::u16string head(CFileExportSink::kPieceUnits - 1, u'a');
  sink.Write(head + u"\xD83D");
  sink.Write(u"\xDDA8 \u00e9");
  sink.Write(std::u16string(3 * CFileExportSink::kPieceUnits, u'z'));
  uint64_t size = 0;
  ASSERT_TRUE(sink.Finish(size));
  const int fd = sink.Release();
  struct stat info {};
  ASSERT_EQ(0, fstat(fd, &info));
  EXPECT_EQ(0u, info.st_nlink);
  EXPECT_EQ(0600u, info.st_mode & 0777);
  const std::string expected = std::string(head.size(), 'a') + "\xF0\x9F\x96\xA8 \xC3\xA9" +
                               std::string(3 * CFileExportSink::kPieceUnits, 'z');
  EXPECT_EQ(expected.size(), size);
  EXPECT_EQ(expected, ReadAll(fd));
}

// Text that UTF-8 cannot hold, or that the one-text form would cut, fails the file; a restart
// starts the document over.
TEST(ExportSinkTest, IllFormedTextFailsAndRestartBeginsAgain) {
  const std::u16string cases[] = {std::u16string{u'a', char16_t{0xDC00}, u'b'}, u"tail\xD800", std::u16string(u"a\0b", 3)};
  for (const std::u16string& text : cases) {
    CFileExportSink sink;
    ASSERT_TRUE(sink.Open());
    sink.Write(text);
    uint64_t size = 0;
    EXPECT_FALSE(sink.Finish(size));
  }
  CFileExportSink sink;
  ASSERT_TRUE(sink.Open());
  sink.Write(std::u16string(2 * CFileExportSink::kPieceUnits, u'x'));
  sink.Write(u"\xDC00");
  sink.Restart();
  sink.Write(u"<error/>");
  uint64_t size = 0;
  ASSERT_TRUE(sink.Finish(size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ("<error/>", ReadAll(sink.Release()));
}

// No folder, no file: the caller answers with the reply text instead.
TEST(ExportSinkTest, MissingFolderGivesNoFile) {
  CFileExportSink missing("/nonexistent-velmora-folder");
  EXPECT_FALSE(missing.Open());
}

}  // namespace
