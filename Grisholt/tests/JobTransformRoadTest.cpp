// The connector's own reprints on the job road, on the in-memory spooler with a scripted
// server and a stand-in converter: a grey or watermarked copy replaces the held job and comes
// back with the user of the job it replaced; a failed transformation leaves the held job to its
// verdict; a redirect prints on the other queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FakeConverter.h"
#include "Grisholt/tests/ScriptedServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::u16string kPrinter = u"Laser1";
const std::u16string kOther = u"Laser2";

bool WaitUntil(const std::function<bool()>& condition, milliseconds wait = 20s) {
  const auto end = steady_clock::now() + wait;
  while (steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The <UserName> the process message carried.
std::u16string UserOf(const std::u16string& message) {
  const size_t start = message.find(u"<UserName>");
  const size_t end = message.find(u"</UserName>");
  if (start == std::u16string::npos || end == std::u16string::npos) return {};
  return message.substr(start + 10, end - start - 10);
}

class JobTransformRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Set(u"ConnectorHost", u"127.0.0.1");
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server_.Port()));
    Set(u"ConnectorHostCert", Utf8ToWide(server_.CertFile()));
    Set(u"ConnectorPrintServer", u"PRINTSRV");
    Set(u"ConnectorHostPass", u"secret-a");
    Set(u"LogPrintDirectory", Utf8ToWide(env_ / ""));
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
    spooler_.AddPrinter(kPrinter);
    spooler_.AddPrinter(kOther);
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{20ms, 200, 200, 200};
    for (CPrinterWatchThread1* w : {&watcher_, &other_}) {
      w->RecalcEnable = 1;
      w->JobRoutine = CJobInfo::RoadRoutine();
    }
  }
  void TearDown() override {
    watcher_.StopWatch();
    other_.StopWatch();
    converter_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }
  static void Set(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  // The server: the given instructions for bob's jobs on the first queue; every job printed.
  void Script(const std::string& instructions) {
    script_ = server_.SetScript([instructions](const std::string& command, const std::u16string& message) {
      if (command == "preprocess") {
        // Bob's jobs on the first queue are transformed or redirected.
        const bool bobs = UserOf(message).find(u"bob") != std::u16string::npos &&
                          message.find(u"Laser1") != std::u16string::npos;
        return ScriptedServer::Answer("preprocess", bobs ? instructions : "");
      }
      if (command == "process") return ScriptedServer::ProcessAnswer("ok");
      return std::string();
    });
  }
  // The converter: recounts of one page; transformations as given.
  void Convert(bool transformOk) {
    conversion_ = converter_.Start([transformOk](const std::string& name, const std::string& data, const std::string&) {
      if (name.rfind("PRE", 0) == 0)
        return FakeConverter::Outputs{{"_pagescount.txt", "1\r\n"}, {"_pre_done_ok", "pre done"}};
      if (!transformOk) return FakeConverter::Outputs{{"_transform_done_error", "transform error"}};
      return FakeConverter::Outputs{{".transformed", "GREY " + data}, {"_transform_done_ok", "transform done"}};
    });
  }
  uint32_t Submit(const std::u16string& printer, const std::string& data) {
    MemorySpooler::JobSpec spec;
    spec.user = u"bob";
    spec.document = u"minutes";
    spec.data = data;
    return spooler_.SubmitJob(printer, spec);
  }
  std::vector<std::u16string> ProcessUsers() {
    std::vector<std::u16string> users;
    for (const auto& r : server_.Requests())
      if (r.command == "process") users.push_back(UserOf(r.message));
    return users;
  }

  ConnectorEnvironment env_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_{spooler_};
  ScriptedServer server_{env_ / ""};
  ScriptedServiceManager services_;
  FakeConverter converter_{env_ / "Quorreth"};
  CPrinterWatchThread1 watcher_;
  CPrinterWatchThread1 other_;
  ScriptScope script_, conversion_;  // ended first: the watchers are stopped by then
};

TEST_F(JobTransformRoadTest, AGreyCopyReplacesTheJobAndComesBackAsBobs) {
  Script("<TransfGray></TransfGray>");
  Convert(true);
  ASSERT_EQ(1, watcher_.RunWatch(kPrinter));
  const uint32_t id = Submit(kPrinter, "%!PS original");
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, 30s));
  const auto printed = spooler_.Printed(kPrinter);
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ("GREY %!PS original", printed[0].data);  // the copy, transformed once only
  EXPECT_NE(id, printed[0].jobId);
  EXPECT_EQ(std::vector<uint32_t>{id}, spooler_.Deleted(kPrinter));
  // Only the returning copy was priced, as bob's.
  ASSERT_TRUE(WaitUntil([&] { return ProcessUsers().size() == 1; }));
  EXPECT_NE(std::u16string::npos, ProcessUsers()[0].find(u"bob"));
}

TEST_F(JobTransformRoadTest, AFailedTransformationLeavesTheJobToItsVerdict) {
  Script("<TransfWatermark><WMText>Draft</WMText></TransfWatermark>");
  Convert(false);
  ASSERT_EQ(1, watcher_.RunWatch(kPrinter));
  const uint32_t id = Submit(kPrinter, "%!PS original");
  ASSERT_TRUE(spooler_.WaitPrinted(kPrinter, 1, 30s));
  const auto printed = spooler_.Printed(kPrinter);
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(id, printed[0].jobId);
  EXPECT_EQ("%!PS original", printed[0].data);
  EXPECT_TRUE(spooler_.Deleted(kPrinter).empty());
  EXPECT_EQ(1u, ProcessUsers().size());
}

TEST_F(JobTransformRoadTest, ARedirectPrintsOnTheOtherQueueAsBobs) {
  Script("<TransfRedirect><Printer>Laser2</Printer></TransfRedirect>");
  Convert(true);
  ASSERT_EQ(1, watcher_.RunWatch(kPrinter));
  ASSERT_EQ(1, other_.RunWatch(kOther));
  const uint32_t id = Submit(kPrinter, "%!PS original");
  ASSERT_TRUE(spooler_.WaitPrinted(kOther, 1, 30s));
  EXPECT_EQ("%!PS original", spooler_.Printed(kOther)[0].data);
  EXPECT_EQ(std::vector<uint32_t>{id}, spooler_.Deleted(kPrinter));
  EXPECT_TRUE(spooler_.Printed(kPrinter).empty());
  ASSERT_TRUE(WaitUntil([&] { return ProcessUsers().size() == 1; }));
  EXPECT_NE(std::u16string::npos, ProcessUsers()[0].find(u"bob"));
}

}  // namespace
