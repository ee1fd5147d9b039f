#include "Kestrum/jobs/ScriptRunLedger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/jobs/tests/ToldLines.h"
#include "testsupport/TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


}  // namespace

// The first count is told at once; the rest of the minute is told once the minute has passed,
// with no further run to bring it (the site went quiet), and at the stop whatever the time.
// Each line counts one function's runs of each fate and keeps the first error of its span.
TEST(ScriptRunLedgerTest, CountsAreToldAtMostOnceAMinuteAndAtTheStop) {
  ToldLines told;
  Clock::time_point now = Clock::now();
  ScriptRunLedger ledger(told.Sink(), [&] { return now; });

  ledger.Record(ScriptFunction::OnPrint, ScriptRunFate::LeftOut);
  ASSERT_EQ(told.Get().size(), 1u);
  EXPECT_EQ(told.Get()[0], u"Print-event script OnPrint: 0 failed, 0 timed out, 1 left out, 0 dropped");

  now += 10s;
  ledger.Record(ScriptFunction::OnPrint, ScriptRunFate::LeftOut, {}, 40);
  ledger.Record(ScriptFunction::PrintSubst, ScriptRunFate::Failed, u"ReferenceError: identifier 'x' undefined (line 2)");
  ledger.Record(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut, u"a later error");
  ledger.Tick();
  EXPECT_EQ(told.Get().size(), 1u);  // within the minute: nothing more

  now += 51s;  // a minute after the first telling; no run since
  ledger.Tick();
  const std::vector<std::u16string> lines = told.Get();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], u"Print-event script PrintSubst: 1 failed, 1 timed out, 0 left out, 0 dropped; first error: "
                      u"ReferenceError: identifier 'x' undefined (line 2)");
  EXPECT_EQ(lines[2], u"Print-event script OnPrint: 0 failed, 0 timed out, 40 left out, 0 dropped");

  now += 1s;
  ledger.Record(ScriptFunction::OnNotifyUserExceededQuota, ScriptRunFate::Dropped, {}, 3);
  ledger.Tick();
  EXPECT_EQ(told.Get().size(), 3u);
  ledger.Close();  // the stop tells it, a second after the last telling
  ASSERT_EQ(told.Get().size(), 4u);
  EXPECT_EQ(told.Get()[3], u"Print-event script OnNotifyUserExceededQuota: 0 failed, 0 timed out, 0 left out, 3 dropped");
  ledger.Close();
  EXPECT_EQ(told.Get().size(), 4u);  // nothing twice
  EXPECT_EQ(ledger.Total(ScriptFunction::OnPrint, ScriptRunFate::LeftOut), 41u);
}

// The ledger's own timer tells the counts of a burst's last pause when no run follows them.
TEST(ScriptRunLedgerTest, ItsTimerTellsTheLastCountsOfABurst) {
  ToldLines told;
  ScriptRunLedger ledger(told.Sink(), Clock::now, 200ms);
  ledger.Record(ScriptFunction::OnPrint, ScriptRunFate::Failed, u"first");
  ledger.Record(ScriptFunction::OnPrint, ScriptRunFate::Failed, u"second");
  EXPECT_EQ(told.Get().size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return told.Get().size() == 2u; }, 10000));
  EXPECT_EQ(told.Get()[1], u"Print-event script OnPrint: 1 failed, 0 timed out, 0 left out, 0 dropped; first error: second");
}
