// The connector's own reprints on the private CUPS scheduler, with a scripted server (TLS on
// 127.0.0.1) and a stand-in converter: a redirect prints on the other queue and comes back
// as the original user's job; a watermark the converter cannot make leaves the original job
// to its verdict.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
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
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::u16string Field(const std::u16string& message, const std::u16string& name) {
  const size_t start = message.find(u"<" + name + u">");
  const size_t end = message.find(u"</" + name + u">");
  if (start == std::u16string::npos || end == std::u16string::npos) return {};
  return message.substr(start + name.size() + 2, end - start - name.size() - 2);
}

class TransformCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << cups_.missing();
      GTEST_SKIP() << cups_.missing();
    }
    ASSERT_TRUE(first_.ok());
    ASSERT_TRUE(second_.ok());
    Set(u"ConnectorHost", u"127.0.0.1");
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server_.Port()));
    Set(u"ConnectorHostCert", Utf8ToWide(server_.CertFile()));
    Set(u"ConnectorPrintServer", u"PRINTSRV");
    Set(u"ConnectorHostPass", u"secret-a");
    Set(u"LogPrintDirectory", Utf8ToWide(env_ / ""));
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
    spooler_ = std::make_unique<CupsSpooler>(cups_.Options());
    scoped_ = std::make_unique<ScopedSpooler>(*spooler_);
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{50ms, 400, 400, 400};
    for (CPrinterWatchThread1* w : {&firstWatch_, &secondWatch_}) {
      w->RecalcEnable = 1;
      w->JobRoutine = CJobInfo::RoadRoutine();
    }
  }
  void TearDown() override {
    firstWatch_.StopWatch();
    secondWatch_.StopWatch();
    converter_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
    scoped_.reset();
  }
  static void Set(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  // Alice's jobs on the first queue get the instructions; every job is printed.
  void Script(const std::string& instructions) {
    const std::u16string first = first_.wideName();
    script_ = server_.SetScript([instructions, first](const std::string& command, const std::u16string& message) {
      if (command == "preprocess") {
        const bool alices = Field(message, u"UserName").find(u"alice") != std::u16string::npos &&
                            message.find(first) != std::u16string::npos;
        return ScriptedServer::Answer("preprocess", alices ? instructions : "");
      }
      if (command == "process") return ScriptedServer::ProcessAnswer("ok");
      return std::string();
    });
  }
  std::vector<ScriptedServer::Request> Processed() {
    std::vector<ScriptedServer::Request> out;
    for (const auto& r : server_.Requests())
      if (r.command == "process") out.push_back(r);
    return out;
  }

  CupsTestServer cups_;
  CupsTestQueue first_{cups_, true};
  CupsTestQueue second_{cups_, true};
  ConnectorEnvironment env_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  ScriptedServer server_{env_ / ""};
  ScriptedServiceManager services_;
  FakeConverter converter_{env_ / "Quorreth"};
  ScriptScope script_;
  CPrinterWatchThread1 firstWatch_;
  CPrinterWatchThread1 secondWatch_;
};

TEST_F(TransformCupsTest, ARedirectPrintsOnTheOtherQueueAndComesBackAsAlices) {
  Script("<TransfRedirect><Printer>" + second_.name() + "</Printer></TransfRedirect>");
  auto conversion = converter_.Start([](const std::string&, const std::string&, const std::string&) {
    return FakeConverter::Outputs{{"_pagescount.txt", "2"}, {"_pre_done_ok", "pre done"}};
  });
  ASSERT_EQ(1, firstWatch_.RunWatch(first_.wideName()));
  ASSERT_EQ(1, secondWatch_.RunWatch(second_.wideName()));
  const std::string data = "%!PS-Adobe-3.0\n%%Pages: 2\nshowpage\nshowpage\n";
  const uint32_t id = first_.Submit(data, {"-o", "raw", "-U", "alice", "-t", "redirected"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Processed().size() == 1; }));
  const ScriptedServer::Request process = Processed()[0];
  EXPECT_NE(std::u16string::npos, process.message.find(second_.wideName()));
  EXPECT_NE(std::u16string::npos, Field(process.message, u"UserName").find(u"alice"));
  EXPECT_EQ(u"redirected", Field(process.message, u"Document"));
  EXPECT_EQ(u"2", Field(process.message, u"TotalPages"));  // recounted by the converter

  // Printed on the second queue; the first never printed it.
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(second_.wideName(), printer));
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_TRUE(WaitUntil([&] {
    jobs.clear();
    return printer->EnumJobs(jobs) == 0 && jobs.empty();
  }));
  EXPECT_TRUE(first_.Printed(id, 2s).empty());
}

TEST_F(TransformCupsTest, AWatermarkTheConverterCannotMakeLeavesTheJobToItsVerdict) {
  Script("<TransfWatermark><WMText>Draft</WMText></TransfWatermark>");
  auto conversion = converter_.Start([](const std::string& name, const std::string&, const std::string&) {
    if (name.rfind("TFM", 0) == 0) return FakeConverter::Outputs{{"_transform_done_error", "transform error"}};
    return FakeConverter::Outputs{{"_pagescount.txt", "1\r\n"}, {"_pre_done_ok", "pre done"}};
  });
  ASSERT_EQ(1, firstWatch_.RunWatch(first_.wideName()));
  const std::string data = "%!PS-Adobe-3.0\nshowpage\n";
  const uint32_t id = first_.Submit(data, {"-o", "raw", "-U", "alice", "-t", "marked"});
  ASSERT_NE(0u, id);
  EXPECT_TRUE(data == first_.Printed(id));
  ASSERT_EQ(1u, Processed().size());
  EXPECT_NE(std::u16string::npos, Field(Processed()[0].message, u"UserName").find(u"alice"));
  bool tried = false;
  for (const std::string& job : converter_.Jobs()) tried = tried || job.rfind("TFM", 0) == 0;
  EXPECT_TRUE(tried);
}

}  // namespace
