#include "Ondreth/HealthReport.h"

#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/OndrethTestSupport.h"

namespace {

class HealthReportTest : public OndrethTest {
 protected:
  // The report's form of a local time.
  std::u16string Shown(time_t value) {
    tm local{};
    localtime_r(&value, &local);
    char buffer[32];
    size_t n = strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &local);
    return std::u16string(buffer, buffer + n);
  }
};

TEST_F(HealthReportTest, TheCentralServersMachine) {
  Install("Kestrum", ServiceRunning);
  const time_t started = now_ - 3600, stopped = now_ - 3700;
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStart", TimeText(started));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumStop", TimeText(stopped));
  database_ = u"ok";
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealth"),
            u"Grisholt=UNKNOWN;Grisholt Stopped=UNKNOWN;Grisholt Started=UNKNOWN;Kestrum=RUNNING;Kestrum Stopped=" +
                Shown(stopped) + u";Kestrum Started=" + Shown(started) + u";Database Check Integrity Results=ok;");
  database_ = u"Error: Unknown database";
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealthShort"),
            u"Grisholt=UNKNOWN;Kestrum=RUNNING;Database Check Integrity Results=Error: Unknown database;");
  // An empty check result leaves the item out.
  database_ = u"";
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealthShort"), u"Grisholt=UNKNOWN;Kestrum=RUNNING;");
}

TEST_F(HealthReportTest, APrintServerReportsTheConnectorOnly) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"");  // empty still counts
  Install("Grisholt", ServiceStartPending);
  Install("Kestrum", ServiceRunning);
  // The start time is found under the product key when the connector key lacks it.
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"GrisholtStart", TimeText(now_ - 60));
  database_ = u"ok";
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealth"), u"Grisholt=START_PENDING;Grisholt Stopped=UNKNOWN;Grisholt Started=" +
                                                            Shown(now_ - 60));
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealthShort"), u"Grisholt=START_PENDING");
}

TEST_F(HealthReportTest, TheCloudProductReportsItsServiceAlone) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kCloudKey));
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCloudVersion", u"1.0");
  Install("VelmoraCldSvc", ServicePaused);
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCldSvcStop", TimeText(now_ - 120));
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealth"),
            u"VelmoraCldSvc=PAUSED;VelmoraCldSvc Stopped=" + Shown(now_ - 120) + u";VelmoraCldSvc Started=UNKNOWN");
  EXPECT_EQ(ProcessPipeCommand(service_, u"CheckHealthShort"), u"VelmoraCldSvc=PAUSED");
}

TEST_F(HealthReportTest, TimesAndStates) {
  struct Case {
    std::u16string text;
    bool shown;
  } cases[] = {
      {u"2024-02-30 10:00:00.000", false},  // no such day
      {u"1969-12-31 23:59:59.000", false},
      {u"garbage", false},
      {u"", false},
      {u"2024-12-31 23:05:09.000", true},
      {u"2024-12-31 23:05:09", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    std::u16string shown = RecordedTimeText(c.text, true);
    if (c.shown)
      EXPECT_EQ(shown, u"12/31/24 23:05:09");
    else
      EXPECT_EQ(shown, u"UNKNOWN");
  }
  EXPECT_EQ(RecordedTimeText(u"2024-12-31 23:05:09.000", false), u"UNKNOWN");
  const char16_t* names[] = {u"UNKNOWN", u"STOPPED", u"START_PENDING", u"STOP_PENDING", u"RUNNING",
                             u"CONTINUE_PENDING", u"PAUSE_PENDING", u"PAUSED", u"UNKNOWN"};
  for (uint32_t state = 0; state <= 8; ++state) EXPECT_EQ(ServiceStateText(state), names[state]);
}

}  // namespace
