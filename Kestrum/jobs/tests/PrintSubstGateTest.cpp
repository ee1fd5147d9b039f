#include "Kestrum/jobs/PrintSubstGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "Kestrum/jobs/tests/ToldLines.h"
#include "testsupport/TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A run that ran past its limit, one that answered, as the engine gives them.
int32_t Overran(const ScriptLimits&, ScriptRunResult& outcome) {
  outcome.status = kScriptTimedOut;
  outcome.overran = true;
  outcome.error = {ScriptErrorKind::Limit, 0, {}, u"The script did not finish within the time limit and was stopped"};
  return kScriptTimedOut;
}
int32_t Answered(const ScriptLimits&, ScriptRunResult& outcome) {
  outcome.status = kScriptOk;
  outcome.calls.push_back({kScriptOk, true, true});
  return kScriptOk;
}

}  // namespace

// A script found running past its limit is not run again until a retry (one run every pause)
// finishes in time, or the script changes; each start and end of that is told once, and every
// run left out is counted.
TEST(PrintSubstGateTest, AScriptPastItsLimitIsTakenAsFailingUntilARetryOrAChange) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink(), [] { return Clock::time_point{}; });
  Clock::time_point now = Clock::now();
  PrintSubstGate gate(told.Sink(), &ledger, [&] { return now; }, 30s);
  const std::u16string endless = u"function PrintSubst() { for (;;) {} }";
  std::atomic<int> runs{0};
  auto overran = [&](const ScriptLimits& l, ScriptRunResult& o) { ++runs; return Overran(l, o); };
  auto answered = [&](const ScriptLimits& l, ScriptRunResult& o) { ++runs; return Answered(l, o); };

  EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  EXPECT_TRUE(gate.Failing(endless));
  ASSERT_EQ(told.Get().size(), 1u);
  EXPECT_EQ(told.Get()[0].rfind(u"PrintSubst of the print-event script did not finish within its time limit", 0), 0u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  EXPECT_EQ(runs.load(), 1);  // none of them ran
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut), 50u);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 1u);

  // A retry that overruns again: still failing, nothing more told, the next retry a pause later.
  now += 31s;
  EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(told.Get().size(), 1u);

  // A retry that answers: the script decides again.
  now += 31s;
  EXPECT_EQ(gate.Run(endless, answered), kScriptOk);
  EXPECT_FALSE(gate.Failing(endless));
  ASSERT_EQ(told.Get().size(), 2u);
  EXPECT_EQ(told.Get()[1], u"PrintSubst of the print-event script finishes in time again and decides jobs again");
  EXPECT_EQ(gate.Run(endless, answered), kScriptOk);

  // Failing again, then changed: the new text runs at once, and the change is told.
  EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  ASSERT_EQ(told.Get().size(), 3u);
  const std::u16string fixed = u"function PrintSubst() { return true; }";
  const int before = runs.load();
  EXPECT_EQ(gate.Run(fixed, answered), kScriptOk);
  EXPECT_EQ(runs.load(), before + 1);
  ASSERT_EQ(told.Get().size(), 4u);
  EXPECT_EQ(told.Get()[3], u"PrintSubst of the print-event script is no longer taken as failing: the script was changed");
  // A job that read the settings before the change still brings the old text: not run, and
  // not taken for a change back.
  EXPECT_EQ(gate.Run(endless, overran), kScriptTimedOut);
  EXPECT_EQ(runs.load(), before + 1);
  EXPECT_EQ(gate.Run(fixed, answered), kScriptOk);
  EXPECT_EQ(told.Get().size(), 4u);
}

// A run that could not even get a worker in time is not the script's doing: the script is not
// taken as failing for it. A script that lacks PrintSubst is no failure to count.
TEST(PrintSubstGateTest, NoFreeWorkerOrNoFunctionIsNoFailingScript) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink());
  PrintSubstGate gate(told.Sink(), &ledger);
  const std::u16string script = u"function PrintSubst() { return true; }";
  EXPECT_EQ(gate.Run(script, [](const ScriptLimits&, ScriptRunResult& o) {
    o.status = kScriptTimedOut;
    o.error = {ScriptErrorKind::Limit, 0, {}, u"No script worker was free within the time limit"};
    return kScriptTimedOut;
  }), kScriptTimedOut);
  EXPECT_FALSE(gate.Failing(script));
  EXPECT_TRUE(told.Get().empty());
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 1u);

  int32_t answer = 1;
  const std::u16string none = u"var x = 1;";
  EXPECT_EQ(gate.Run(none, [&](const ScriptLimits& l, ScriptRunResult& o) {
    return RunPrintSubstScript(none, u"", u"", u"", u"", u"", u"", 1, 1, 0, 0, answer, l, &o);
  }), kScriptFailed);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::Failed), 0u);
}

// On the real engine: runs of a replaced script still going are ended at the change, long
// before their limit, so that the new script's runs find the workers free.
TEST(PrintSubstGateTest, ARunOfAReplacedScriptEndsAtTheChange) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink());
  PrintSubstGate gate(told.Sink(), &ledger);
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 2);
  ScriptLimits limits;
  limits.timeLimitMs = 120000;
  limits.workers = &pool;
  auto subst = [](const std::u16string& script) {
    return [&script](const ScriptLimits& l, ScriptRunResult& o) {
      int32_t answer = 7;
      const int32_t status = RunPrintSubstScript(script, u"u", u"p", u"s", u"c", u"d", u"A4", 1, 1, 0, 0, answer, l, &o);
      return status == kScriptOk ? (answer ? 1 : 0) : status;
    };
  };
  const std::u16string endless = u"function PrintSubst() { for (;;) {} }";
  const std::u16string fixed = u"function PrintSubst() { return false; }";
  std::atomic<int32_t> oldStatus{1};
  const auto start = Clock::now();
  std::thread old([&] { oldStatus = gate.Run(endless, subst(endless), limits); });
  ASSERT_TRUE(WaitUntil([&] { return pool.BusyWorkerIds().size() == 1; }, 30000));
  EXPECT_EQ(gate.Run(fixed, subst(fixed), limits), 0);  // ran: it refuses
  old.join();
  EXPECT_LT(Clock::now() - start, 60s);
  EXPECT_LT(oldStatus.load(), 0);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::Dropped), 1u);
}
