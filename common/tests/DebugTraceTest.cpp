#include "common/DebugTrace.h"

#include "common/LogWriter.h"
#include "common/Registry.h"
#include "platform/event/NamedEvent.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

class DebugTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(logs_);
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4"));
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Velmora4", u"LogPrintDirectory",
                           std::u16string(logs_.begin(), logs_.end())),
              1);
  }
  // The entry texts of today's file: what follows the TAB, up to the writer's CR LF.
  std::vector<std::u16string> Entries() {
    std::vector<std::u16string> entries;
    for (const auto& e : fs::directory_iterator(logs_)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      std::string bytes = s.str();
      std::u16string text;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
      size_t pos = 0;
      while ((pos = text.find(u'\t', pos)) != std::u16string::npos) {
        size_t end = text.find(u"\r\n", pos);
        entries.push_back(text.substr(pos + 1, end - pos - 1));
        pos = end;
      }
    }
    return entries;
  }
  static std::u16string Ids() {
    std::string ids = "process " + std::to_string(getpid()) + ", thread " + std::to_string(gettid());
    return std::u16string(ids.begin(), ids.end());
  }

  TestEnvironment env_;
  std::string logs_ = env_ / "logs";
};

TEST_F(DebugTraceTest, OffWritesNothingAndCreatesNoFile) {
  WriteDebugTrace(u"a", u"b", "f.cpp", "F", 1);  // no event at all
  auto event = NamedEvent::Create(kTraceEventName, false);
  ASSERT_TRUE(event);
  WriteDebugTrace(u"a", u"b", "f.cpp", "F", 1);
  WriteDebugTraceShort(u"a", u"b");
  WriteQueryTrace(u"a", u"b", u"c", "f.cpp", "F", 1);
  EXPECT_TRUE(fs::is_empty(logs_));
}

TEST_F(DebugTraceTest, TraceFormats) {
  auto event = NamedEvent::Create(kTraceEventName, true);
  ASSERT_TRUE(event);
  WriteDebugTrace(u"", u"", "DbEngine30.cpp", "LoadSettings", 42);
  WriteDebugTrace(u"Start", u"", "K\xFC.cpp", "Init", 7);  // ANSI file name
  WriteDebugTraceShort(u"", u"");
  WriteQueryTrace(u"TCPQuery", u"host", u"0123456789abcdefghijklmno", "TCPQuery.cpp", "Query", 9);
  std::vector<std::u16string> entries = Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], u"Kestrum. Message from " + Ids() + u". File DbEngine30.cpp. Function LoadSettings. Line 42.\n");
  EXPECT_EQ(entries[1], u"Kestrum Start . Message from " + Ids() + u". File K\u00fc.cpp. Function Init. Line 7.\n");
  EXPECT_EQ(entries[2], u"Kestrum  . Message from " + Ids() + u"\n");
  EXPECT_EQ(entries[3],
            u"Kestrum -  TCPQuery - host - 0123456789 . Message from " + Ids() + u". File TCPQuery.cpp. Function Query. Line 9.\n");
}

TEST_F(DebugTraceTest, SwitchTakesEffectAtOnce) {
  auto event = NamedEvent::Create(kTraceEventName, true);
  ASSERT_TRUE(event);
  WriteDebugTraceShort(u"one", u"");
  ASSERT_TRUE(NamedEventReset(kTraceEventName));
  WriteDebugTraceShort(u"two", u"");
  ASSERT_TRUE(NamedEventSet(kTraceEventName));
  WriteDebugTraceShort(u"three", u"");
  std::vector<std::u16string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(0, 12), u"Kestrum one ");
  EXPECT_EQ(entries[1].substr(0, 14), u"Kestrum three ");
}

TEST_F(DebugTraceTest, RepeatedTracesKeepNoDescriptorsOpen) {
  auto count_fds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  auto event = NamedEvent::Create(kTraceEventName, true);
  WriteDebugTraceShort(u"warm", u"up");  // opens what a trace keeps for the process (its lock file)
  ASSERT_TRUE(event->Reset());
  auto before = count_fds();
  for (int i = 0; i < 50; ++i) WriteDebugTraceShort(u"off", u"");
  ASSERT_TRUE(event->Set());
  for (int i = 0; i < 50; ++i) WriteDebugTrace(u"on", u"", "f", "g", i);
  EXPECT_EQ(count_fds(), before);
  EXPECT_EQ(Entries().size(), 51u);
}
