// A job's pages times copies as the connector sends them to the real server: a product past
// 2^32 reaches it whole and is refused there, never wrapped to a small count that would be
// logged and charged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait = 60s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// 131,080 pages of 32,767 copies are 4,295,098,360 pages: in 32 bits that wraps to 131,064, a
// count the server believes. A job of 100 pages and 3 copies is logged as 300.
TEST(PagesTimesCopiesTest, AProductPast32BitsReachesTheServerWholeAndIsRefused) {
  ConnectorEnvironment env;
  const std::string logs = env / "logs";
  std::filesystem::create_directories(logs);
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(logs)));
  RealServer server(env / "", logs);
  ASSERT_EQ("", server.Why());
  server.AddPrinter(u"Plotter");
  server.AddUser(QualifyUserName(u"alice"), 1000000000);
  MemorySpooler spooler;
  ScopedSpooler scoped(spooler);
  spooler.AddPrinter(u"Plotter");
  CPrinterWatchThread1 watcher;
  watcher.JobRoutine = CJobInfo::RoadRoutine();
  watcher.RecalcEnable = 0;
  ASSERT_EQ(1, watcher.RunWatch(u"Plotter"));

  auto submit = [&](const char16_t* document, uint32_t pages, int32_t copies) {
    MemorySpooler::JobSpec spec;
    spec.document = document;
    spec.data = std::string(4096, 'x');
    spec.totalPages = pages;
    DEVMODEW mode;
    mode.dmFields = DM_COPIES;
    mode.dmCopies = copies;
    spec.devMode = mode;
    return spooler.SubmitJob(u"Plotter", spec);
  };
  const uint32_t huge = submit(u"huge run", 131080, 32767);
  ASSERT_TRUE(WaitUntil([&] { return !spooler.HasJob(huge); }));
  EXPECT_EQ(std::vector<uint32_t>{huge}, spooler.Deleted(u"Plotter"));
  EXPECT_TRUE(spooler.Printed(u"Plotter").empty());
  EXPECT_EQ(0, server.Scalar(u"SELECT COUNT(*) FROM Entries"));

  const uint32_t fair = submit(u"fair run", 100, 3);
  ASSERT_TRUE(WaitUntil([&] { return spooler.Printed(u"Plotter").size() == 1; }));
  EXPECT_EQ(fair, spooler.Printed(u"Plotter")[0].jobId);
  EXPECT_EQ(300, server.Scalar(u"SELECT TotalPages FROM Entries WHERE Document = 'fair run'"));
  watcher.StopWatch();
}

}  // namespace
