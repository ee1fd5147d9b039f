// A print job's whole road on the private CUPS scheduler with the real server: sent with lp to
// a queue of the test's own, held by the connector's watcher, sent to Kestrum (in this process,
// TLS on 127.0.0.1), logged and charged there, and printed (the capture backend's bytes) or
// cancelled as the verdict says; a print-release job waits until it is released.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/SpoolData.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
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

std::string SpoolBytes() {
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return data;
}

class JobRoadCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << cups_.missing();
      GTEST_SKIP() << cups_.missing();
    }
    ASSERT_TRUE(queue_.ok());
    logs_ = env_ / "logs";
    std::filesystem::create_directories(logs_);
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(logs_)));
    spooler_ = std::make_unique<CupsSpooler>(cups_.Options());
    scoped_ = std::make_unique<ScopedSpooler>(*spooler_);
    // The user as the connector names it to the server.
    user_ = QualifyUserName(Utf8ToWide(getpwuid(getuid())->pw_name));
    watcher_.JobRoutine = CJobInfo::RoadRoutine();
    watcher_.RecalcEnable = 0;
  }
  void TearDown() override {
    watcher_.StopWatch();
    server_.reset();
    scoped_.reset();
  }
  void StartServer(int32_t prsMode) {
    server_ = std::make_unique<RealServer>(env_ / "", logs_, prsMode);
    ASSERT_EQ("", server_->Why());
    server_->AddPrinter(queue_.wideName());
  }
  int64_t Account(uint32_t quota) {
    return server_->Scalar(u"SELECT Account FROM Quotas WHERE ID = " + Utf8ToWide(std::to_string(quota)));
  }
  int64_t Entries() { return server_->Scalar(u"SELECT COUNT(*) FROM Entries"); }

  CupsTestServer cups_;
  CupsTestQueue queue_{cups_, true};
  ConnectorEnvironment env_;
  std::string logs_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  std::unique_ptr<RealServer> server_;
  std::u16string user_;
  CPrinterWatchThread1 watcher_;
};

TEST_F(JobRoadCupsTest, AJobIsHeldAskedChargedOnceAndPrintedByteForByte) {
  StartServer(0);
  const uint32_t quota = server_->AddUser(user_, 50000);
  const std::string data = SpoolBytes();
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-t", "road test"});
  ASSERT_NE(0u, id);
  // The queue holds it: nothing prints before the connector has a verdict.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(queue_.WasPrinted(id));

  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  EXPECT_TRUE(data == queue_.Printed(id));
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  EXPECT_EQ(1, server_->Scalar(u"SELECT COUNT(*) FROM Entries WHERE Document = 'road test'"));
  const int64_t charged = Account(quota);
  EXPECT_LT(charged, 50000);
  std::this_thread::sleep_for(500ms);  // nothing more comes of it
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(charged, Account(quota));
}

TEST_F(JobRoadCupsTest, AJobOverTheQuotaIsCancelledAndNeverPrinted) {
  StartServer(0);
  const uint32_t quota = server_->AddUser(user_, 3);
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const uint32_t id = queue_.Submit(SpoolBytes(), {"-o", "raw", "-t", "too dear"});
  ASSERT_NE(0u, id);
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue_.wideName(), printer));
  ASSERT_TRUE(WaitUntil([&] {
    JOB_INFO_2W job;
    return printer->GetJob(id, job, nullptr) == EINVAL;
  }));
  EXPECT_TRUE(queue_.Printed(id, 2s).empty());
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(3, Account(quota));
}

TEST_F(JobRoadCupsTest, APrintReleaseJobWaitsAndPrintsWhenReleased) {
  StartServer(1);
  server_->AddUser(user_, 50000);
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsQueryPause", 1));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PrsWaitSeconds", 120));
  ASSERT_EQ(1, watcher_.RunWatch(queue_.wideName()));
  const std::string data = SpoolBytes();
  const uint32_t id = queue_.Submit(data, {"-o", "raw", "-t", "release me"});
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitUntil([&] { return Entries() == 1; }));
  EXPECT_EQ(3, server_->Scalar(u"SELECT Status FROM Entries"));  // ok_paused: waits at the station
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(queue_.WasPrinted(id));

  server_->Execute(u"UPDATE Entries SET Status = 1");  // released at the device
  EXPECT_TRUE(data == queue_.Printed(id));
}

}  // namespace
