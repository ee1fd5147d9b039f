#include "common/LogWriter.h"

#include "common/Registry.h"
#include "platform/process/ProgramFolder.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

static int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

static std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  return bytes;
}

static std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

static const std::u16string kHeader =
    u"\uFEFFVelmora Error Log file.\r\n" + std::u16string(50, u'=') + u"\r\n";

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(logs_);
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
    SetLogFolder(logs_);
  }
  static void SetLogFolder(const std::string& folder) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory",
                           std::u16string(folder.begin(), folder.end())),
              1);
  }
  std::string File(const char* name) const { return logs_ + "/" + name; }

  TestEnvironment env_;
  std::string logs_ = env_ / "logs";
  CLogWriter writer_;
};

TEST_F(LogWriterTest, NewFileGetsMarkAndHeaderThenOnlyEntries) {
  writer_.WriteEventLineAt(u"first", LocalTime(2024, 3, 7, 9, 5, 1));
  EXPECT_EQ(ReadFile(File("2024_03_07_events.log")), Utf16Le(kHeader + u"2024-03-07 09:05:01\tfirst\r\n"));
  writer_.WriteEventLineAt(u"Gr\u00fc\u00dfe \U0001F600", LocalTime(2024, 3, 7, 23, 59, 59));
  EXPECT_EQ(ReadFile(File("2024_03_07_events.log")),
            Utf16Le(kHeader + u"2024-03-07 09:05:01\tfirst\r\n2024-03-07 23:59:59\tGr\u00fc\u00dfe \U0001F600\r\n"));
  writer_.WriteEventLineAt(u"next day", LocalTime(2024, 3, 8, 0, 0, 0));
  EXPECT_EQ(ReadFile(File("2024_03_08_events.log")), Utf16Le(kHeader + u"2024-03-08 00:00:00\tnext day\r\n"));
}

TEST_F(LogWriterTest, CrLfPairsAreRemovedAndTextIsCut) {
  struct Case {
    std::u16string text;
    std::u16string written;
  } cases[] = {
      {u"a\r\nb\rc\nd", u"a" u"b\rc\nd"},
      {u"\r\r\n\n", u"\r\n"},  // the pair brought together by the removal stays
      {u"", u""},
      {std::u16string(2000, u'x'), std::u16string(1024, u'x')},
      {std::u16string(1023, u'y') + u"\r\nzz", std::u16string(1023, u'y') + u"z"},
  };
  int64_t at = LocalTime(2024, 3, 7, 12, 0, 0);
  std::u16string expected = kHeader;
  for (const Case& c : cases) {
    writer_.WriteEventLineAt(c.text, at);
    expected += u"2024-03-07 12:00:00\t" + c.written + u"\r\n";
  }
  EXPECT_EQ(ReadFile(File("2024_03_07_events.log")), Utf16Le(expected));
}

TEST_F(LogWriterTest, ReadsTheEntriesOfADay) {
  int64_t day = LocalTime(2024, 3, 7, 12, 0, 0);
  writer_.WriteEventLineAt(u"one  ", day);
  writer_.WriteEventLineAt(u"trace line\n", day);
  writer_.WriteEventLineAt(u"other day", LocalTime(2024, 3, 6, 12, 0, 0));
  std::vector<std::u16string> lines{u"stale"};
  writer_.ReadEventLines(lines, LocalTime(2024, 3, 7, 0, 0, 0));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"2024-03-07 12:00:00\tone", u"2024-03-07 12:00:00\ttrace line"}));
  writer_.ReadEventLines(lines, LocalTime(2024, 3, 9, 12, 0, 0));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LogWriterTest, PurgeDeletesOnlyDatedFilesBeforeTheCutOff) {
  const char* names[] = {"2024_01_31_events.log", "2024_02_06_events.log", "2024_03_07_events.log",
                         "x_events.log",          "2024_02_30_events.log", "2023_12_01_events.txt",
                         "2023_12_01.log",        "a_2023_12_01_events.log"};
  for (const char* n : names) std::ofstream(File(n)) << "x";
  EXPECT_EQ(writer_.PurgeEventLogs(LocalTime(2024, 3, 7, 12, 0, 0) - 31 * 86400), 1);
  EXPECT_FALSE(fs::exists(File("2024_01_31_events.log")));
  for (const char* n : names)
    if (std::string(n) != "2024_01_31_events.log") {
      EXPECT_TRUE(fs::exists(File(n))) << n;
    }
}

TEST_F(LogWriterTest, ServiceAndSystemErrorMessages) {
  LogServiceMessage(u"Service started", u"Ok");
  LogSystemError(u"", 5);
  LogSystemError(u"", 0);
  LogSystemError(u"Bind failed", 0);
  LogSystemError(u"Bind failed", 98);
  std::vector<std::u16string> lines;
  writer_.ReadEventLines(lines, time(nullptr));
  ASSERT_EQ(lines.size(), 5u);
  auto text = [&](size_t i) { return lines[i].substr(lines[i].find(u'\t') + 1); };
  auto sys = [](int code) {
    std::string m = std::system_category().message(code);
    return std::u16string(m.begin(), m.end());
  };
  EXPECT_EQ(text(0), u"Service started Kestrum (Ok)");
  EXPECT_EQ(text(1), u"Code 5. " + sys(5));
  EXPECT_EQ(text(2), u"Unknown error.");
  EXPECT_EQ(text(3), u"Bind failed.");  // the reader trims the blank after the full stop
  EXPECT_EQ(text(4), u"Bind failed. Code 98. " + sys(98));
}

TEST_F(LogWriterTest, EntriesOfManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  int64_t at = LocalTime(2024, 3, 7, 12, 0, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) CLogWriter().WriteEventLineAt(std::u16string(100, char16_t(u'a' + t)), at);
    });
  for (auto& t : threads) t.join();
  std::vector<std::u16string> lines;
  writer_.ReadEventLines(lines, at);
  ASSERT_EQ(lines.size(), 180u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 20u + 100u);
    EXPECT_EQ(line.substr(20), std::u16string(100, line[20]));
  }
  EXPECT_EQ(ReadFile(File("2024_03_07_events.log")).substr(0, kHeader.size() * 2), Utf16Le(kHeader));
}

TEST_F(LogWriterTest, MissingFolderDropsTheEntry) {
  SetLogFolder(logs_ + "/missing");
  writer_.WriteEventLine(u"lost");  // fails at once: no retrying of a missing folder
  EXPECT_FALSE(fs::exists(logs_ + "/missing"));
  std::vector<std::u16string> lines{u"stale"};
  writer_.ReadEventLines(lines, time(nullptr));
  EXPECT_TRUE(lines.empty());
}

TEST_F(LogWriterTest, WithoutLogFolderTheProgramFolderIsUsed) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory", u""), 1);
  EXPECT_EQ(EventLogFolder(), GetProgramFolder() + "/");
  // The test program's folder is shared with tests running beside this one: look for our own
  // entry only, and remove the file only when this test made it.
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  char name[32];
  strftime(name, sizeof name, "%Y_%m_%d_events.log", &parts);
  std::string path = GetProgramFolder() + "/" + name;
  bool existed = fs::exists(path);
  std::string run = env_.run();
  std::u16string marker = u"beside the program " + std::u16string(run.begin(), run.end());
  writer_.WriteEventLineAt(marker, now);
  std::vector<std::u16string> lines;
  writer_.ReadEventLines(lines, now);
  bool found = false;
  for (const auto& line : lines) found = found || line.ends_with(marker);
  EXPECT_TRUE(found);
  if (!existed) fs::remove(path);
}
