// A connector's status round reported to the real server.
#include <gtest/gtest.h>

#include <filesystem>

#include "Grisholt/StatusReport.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono_literals;

// The server's own status handler takes the report: the states land in its printer table.
TEST(StatusRealServerTest, TheServerRecordsTheReportedStates) {
  ConnectorEnvironment env;
  const std::string logs = env / "logs";
  std::filesystem::create_directories(logs);
  RealServer server(env / "", logs);
  ASSERT_EQ("", server.Why());
  server.AddPrinter(u"Office");
  MemorySpooler spooler;
  ScopedSpooler scoped(spooler);
  spooler.AddPrinter(u"Office");
  spooler.AddPrinter(u"Unknown to the server");
  spooler.SetPrinterStatus(u"Office", PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR);
  CStatusReporter reporter;
  reporter.Pause = 0ms;
  ASSERT_TRUE(reporter.RunRound(false, [] { return false; }));
  EXPECT_TRUE(reporter.SendReport());
  EXPECT_EQ(0x12, server.Scalar(u"SELECT Status FROM Printers WHERE Name = 'Office'"));
  EXPECT_EQ(0, server.Scalar(u"SELECT StatusJob FROM Printers WHERE Name = 'Office'"));
}

}  // namespace
