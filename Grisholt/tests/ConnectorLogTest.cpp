// The connector's print log, event log and traces, byte for byte, with the clock given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Grisholt/tests/ConnectorTestSupport.h"
#include "common/DebugTrace.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "platform/event/NamedEvent.h"

namespace fs = std::filesystem;

namespace {

int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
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

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::u16string kRule = std::u16string(144, u'=') + u"\r\n";
const std::u16string kPrintHeader =
    u"\uFEFFVelmora PrintServer Log file.\r\nDate\tPrinter\tUser\tMachine\tTotal Pages\tPaper\tSize\tCopies\tColor\t"
    u"Duplex\tDocument\tStatus\tDetailed\r\n" +
    kRule;
const std::u16string kEventHeader = u"\uFEFFVelmora Error Log file.\r\n" + kRule;

class ConnectorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(logs_);
    // Windows-style value with a trailing separator: the doubled "/" is harmless.
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory",
                              std::u16string(logs_.begin(), logs_.end()) + u"\\"));
  }
  ConnectorEnvironment env_;
  std::string logs_ = env_ / "logs";
};

TEST_F(ConnectorLogTest, PrintAndEventLogsByteForByte) {
  const int64_t at = LocalTime(2024, 3, 7, 9, 5, 1);
  CLogWriter log;
  log.WritePrintLineAt(u"Laser1\talice\t\\\\PC1\t3\tA4 Sheet", at);
  log.WritePrintLineAt(u"a\r\nb\nc", at + 1);
  EXPECT_EQ(Utf16Le(kPrintHeader + u"2024-03-07 09:05:01\tLaser1\talice\t\\\\PC1\t3\tA4 Sheet\r\n" +
                    u"2024-03-07 09:05:02\tab\nc\r\n"),
            ReadFile(logs_ + "/2024_03_07.log"));

  log.WriteEventLineAt(std::u16string(2000, u'x'), at);
  EXPECT_EQ(Utf16Le(kEventHeader + u"2024-03-07 09:05:01\t" + std::u16string(1024, u'x') + u"\r\n"),
            ReadFile(logs_ + "/2024_03_07_events.log"));

  // A file someone emptied gets its mark and header again.
  std::ofstream(logs_ + "/2024_03_07.log", std::ios::trunc).close();
  log.WritePrintLineAt(u"again", at);
  EXPECT_EQ(Utf16Le(kPrintHeader + u"2024-03-07 09:05:01\tagain\r\n"), ReadFile(logs_ + "/2024_03_07.log"));
}

TEST_F(ConnectorLogTest, TheProductKeyNamesTheFolderWhenTheConnectorKeyDoesNot) {
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"Other", u"x"));
  RegKey::Open(HKEY_LOCAL_MACHINE, kConnectorKey).DeleteValue(u"LogPrintDirectory");
  const std::string other = env_ / "product-logs";
  fs::create_directory(other);
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory",
                            std::u16string(other.begin(), other.end())));
  CLogWriter().WritePrintLineAt(u"x", LocalTime(2024, 3, 7, 9, 0, 0));
  EXPECT_TRUE(fs::exists(other + "/2024_03_07.log"));
}

TEST_F(ConnectorLogTest, PurgeRemovesDaysBeforeTheCutOffOnly) {
  for (const char* name : {"2024_03_08.log", "2024_03_08_events.log", "2024_03_09.log", "2024_03_09_events.log",
                           "notes.log", "2024_13_01.log", "2024_02_30.log", "1969_12_31.log", "2024_03_01_old.log",
                           "2024_03_01_events.txt"})
    std::ofstream(logs_ + "/" + name) << "x";
  // Started on 15 March at 10:00: a week back is the cut-off.
  const int64_t cutoff = LocalTime(2024, 3, 15, 10, 0, 0) - 7 * 24 * 3600;
  CLogWriter log;
  EXPECT_EQ(1, log.PurgeJobLogs(cutoff));
  EXPECT_EQ(1, log.PurgeEventLogs(cutoff));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(logs_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"1969_12_31.log", "2024_02_30.log", "2024_03_01_events.txt",
                                      "2024_03_01_old.log", "2024_03_09.log", "2024_03_09_events.log",
                                      "2024_13_01.log", "notes.log"}),
            left);
}

TEST_F(ConnectorLogTest, TracesFollowTheSwitch) {
  const std::string file = logs_ + "/" + [] {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char name[32];
    strftime(name, sizeof name, "%Y_%m_%d_events.log", &t);
    return std::string(name);
  }();
  WriteDebugTraceShort(u"off", u"");
  EXPECT_FALSE(fs::exists(file));

  auto traceSwitch = NamedEvent::Create(u"Global\\VELMORALOGSVC", true);
  ASSERT_TRUE(traceSwitch);
  const std::u16string ids = u"Message from process " + Format(u"%d, thread %d", getpid(), gettid());
  WriteDebugTrace(u"", u"", "TCPQuery", "CTCPQuery::Query", 7);
  WriteQueryTrace(u"TimeOut", u"10060", u"0123456789abc", "TCPQuery", "CTCPQuery::Query", 9);
  const std::string bytes = ReadFile(file);
  EXPECT_NE(std::string::npos,
            bytes.find(Utf16Le(u"\tGrisholt. " + ids + u". File TCPQuery. Function CTCPQuery::Query. Line 7.\n\r\n")));
  EXPECT_NE(std::string::npos,
            bytes.find(Utf16Le(u"\tGrisholt TimeOut - 10060 - 0123456789. " + ids +
                               u". File TCPQuery. Function CTCPQuery::Query. Line 9.\n\r\n")));
}

}  // namespace
