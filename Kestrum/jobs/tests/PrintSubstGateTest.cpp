#include "Kestrum/jobs/PrintSubstGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "Kestrum/jobs/tests/ToldLines.h"
#include "platform/text/CharsetConvert.h"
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
  outcome.reported = true;
  outcome.calls.push_back({kScriptOk, true, true});
  return kScriptOk;
}
int32_t NoWorker(const ScriptLimits&, ScriptRunResult& outcome) {
  outcome.status = kScriptTimedOut;
  outcome.error = {ScriptErrorKind::Limit, 0, {}, u"No script worker was free in time"};
  return kScriptTimedOut;
}

const PrintSubstJob kAlice{u"alice", u"Laser1", u"PRINTSRV", u"report"};

// "u1/p1/s1" as a job.
PrintSubstJob JobOf(const std::u16string& key) {
  PrintSubstJob job;
  std::u16string* fields[] = {&job.user, &job.printer, &job.printServer};
  size_t at = 0;
  for (std::u16string* field : fields) {
    const size_t end = std::min(key.find(u'/', at), key.size());
    *field = key.substr(at, end - at);
    at = end + 1;
  }
  return job;
}

}  // namespace

// A script that runs past its limit for every job is not run again for them until a retry (one
// run every pause) finishes in time, or the script changes; each start and end of that is told
// once, and every run left out is counted.
TEST(PrintSubstGateTest, AScriptPastItsLimitIsTakenAsFailingUntilARetryOrAChange) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink(), [] { return Clock::time_point{}; });
  Clock::time_point now = Clock::now();
  PrintSubstGate gate(told.Sink(), &ledger, [&] { return now; }, 30s);
  std::atomic<int> runs{0};
  auto overran = [&](const ScriptLimits& l, ScriptRunResult& o) { ++runs; return Overran(l, o); };
  auto answered = [&](const ScriptLimits& l, ScriptRunResult& o) { ++runs; return Answered(l, o); };

  EXPECT_EQ(gate.Run(1, kAlice, overran), kScriptTimedOut);
  EXPECT_FALSE(gate.Failing(kAlice));  // one overrun may be the job's own
  EXPECT_EQ(gate.Run(1, kAlice, overran), kScriptTimedOut);
  EXPECT_TRUE(gate.Failing(kAlice));
  ASSERT_EQ(told.Get().size(), 1u);
  EXPECT_EQ(told.Get()[0],
            u"PrintSubst of the print-event script did not finish within its time limit for the jobs of user \"alice\" on "
            u"printer \"Laser1\" from print server \"PRINTSRV\": they are decided as without it until the script is "
            u"changed or a retry, one every 30 s, finishes in time");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(gate.Run(1, kAlice, overran), kScriptTimedOut);
  EXPECT_EQ(runs.load(), 2);  // none of them ran
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut), 50u);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 2u);
  // Who printed past it: the first ten named, a line each.
  const std::u16string scope = u"the jobs of user \"alice\" on printer \"Laser1\" from print server \"PRINTSRV\"";
  const std::u16string named = u"PrintSubst of the print-event script was not run for the job \"report\" of user "
                               u"\"alice\" on printer \"Laser1\" from print server \"PRINTSRV\": it is decided as "
                               u"without it";
  ASSERT_EQ(told.Get().size(), 11u);
  for (size_t i = 1; i < 11; ++i) EXPECT_EQ(told.Get()[i], named);

  // A retry that overruns again, or finds no worker: still failing, the next retry a pause
  // later; each tells how many went without the script since, and the next few are named.
  const std::u16string still[] = {
      u"PrintSubst of the print-event script still does not finish in time, 51 jobs decided without it since it "
      u"was found failing or last retried: " + scope,
      u"PrintSubst of the print-event script still does not finish in time, 1 job decided without it since it "
      u"was found failing or last retried: " + scope,
  };
  size_t i = 0;
  for (auto retry : {PrintSubstGate::RunFunction(overran), PrintSubstGate::RunFunction(NoWorker)}) {
    now += 31s;
    const int before = runs.load();
    gate.Run(1, kAlice, retry);
    EXPECT_EQ(gate.Run(1, kAlice, overran), kScriptTimedOut);
    EXPECT_EQ(runs.load(), before + (retry.target_type() == typeid(overran) ? 1 : 0));
    EXPECT_TRUE(gate.Failing(kAlice));
    ASSERT_EQ(told.Get().size(), 13 + 2 * i);
    EXPECT_EQ(told.Get()[11 + 2 * i], still[i]);
    EXPECT_EQ(told.Get()[12 + 2 * i], named);
    ++i;
  }

  // A retry that answers: the script decides again.
  now += 31s;
  EXPECT_EQ(gate.Run(1, kAlice, answered), kScriptOk);
  EXPECT_FALSE(gate.Failing(kAlice));
  ASSERT_EQ(told.Get().size(), 16u);
  EXPECT_EQ(told.Get()[15], u"PrintSubst of the print-event script finishes in time again, 1 job decided without it "
                            u"meanwhile: it decides again " + scope);
  EXPECT_EQ(gate.Run(1, kAlice, answered), kScriptOk);

  // Failing again, then changed: the new script runs at once, and the change is told.
  gate.Run(1, kAlice, overran);
  gate.Run(1, kAlice, overran);
  ASSERT_EQ(told.Get().size(), 17u);
  const int before = runs.load();
  EXPECT_EQ(gate.Run(2, kAlice, answered), kScriptOk);
  EXPECT_EQ(runs.load(), before + 1);
  ASSERT_EQ(told.Get().size(), 18u);
  EXPECT_EQ(told.Get()[17], u"PrintSubst of the print-event script was changed, 0 jobs decided without it while it "
                            u"was taken as failing: it is no longer taken as failing for " + scope);
  // A job that read the settings before the change runs its script; what it shows is not
  // taken for the new one's.
  gate.Run(1, kAlice, overran);
  gate.Run(1, kAlice, overran);
  EXPECT_EQ(runs.load(), before + 3);
  EXPECT_FALSE(gate.Failing(kAlice));
  EXPECT_EQ(gate.Run(2, kAlice, answered), kScriptOk);
  EXPECT_EQ(told.Get().size(), 18u);
}

// What is taken as failing is what the overrunning runs had in common; a run that finishes in
// time clears what it belongs to. Each case: runs in order ("user/printer/server" and T for a
// run past its limit, S for one in time), then the failing scopes, and jobs that go without the
// script and jobs that keep it.
TEST(PrintSubstGateTest, WhatIsTakenAsFailingIsWhatTheOverrunsHadInCommon) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, char>> runs;
    std::vector<std::u16string> failing;  // Describe() of each scope, newest first
    std::vector<std::u16string> without, with;
  } cases[] = {
      {"one user loops while others print: that user on that printer",
       {{u"slow/p1/s1", 'T'}, {u"bob/p1/s1", 'S'}, {u"slow/p1/s1", 'T'}, {u"eve/p2/s1", 'S'}},
       {u"the jobs of user \"slow\" on printer \"p1\" from print server \"s1\""},
       {u"slow/p1/s1"},
       {u"bob/p1/s1", u"eve/p2/s2", u"x/p1/s1", u"slow/p7/s7"}},
      {"one user alone: narrow, then widened by what the next overrun shares",
       {{u"slow/p1/s1", 'T'}, {u"slow/p1/s1", 'T'}, {u"slow/p2/s1", 'T'}},
       {u"the jobs of user \"slow\" from print server \"s1\""},
       {u"slow/p1/s1", u"slow/p9/s1"},
       {u"slow/p1/s2", u"bob/p1/s1"}},
      {"one printer loops for everyone on it: three users",
       {{u"u1/p9/s1", 'T'}, {u"u2/p1/s1", 'S'}, {u"u3/p9/s1", 'T'}, {u"u4/p2/s1", 'S'}, {u"u5/p9/s1", 'T'}},
       {u"the jobs on printer \"p9\" from print server \"s1\""},
       {u"u7/p9/s1"},
       {u"u1/p1/s1", u"u7/p9/s2"}},
      {"two users' own documents on one printer: each user, never the printer",
       {{u"A/P/s", 'T'}, {u"B/P/s", 'T'}, {u"A/P/s", 'T'}, {u"B/P/s", 'T'}},
       {u"the jobs of user \"B\" on printer \"P\" from print server \"s\"",
        u"the jobs of user \"A\" on printer \"P\" from print server \"s\""},
       {u"A/P/s", u"B/P/s"},
       {u"C/P/s", u"A/Q/s"}},
      {"one print server: three users on three of its printers",
       {{u"u1/p1/s1", 'T'}, {u"u9/p9/s9", 'S'}, {u"u2/p2/s1", 'T'}, {u"u3/p3/s1", 'T'}},
       {u"the jobs from print server \"s1\""},
       {u"u5/p5/s1"},
       {u"u1/p1/s2", u"u9/p9/s9"}},
      {"printers of one name on several print servers are several printers",
       {{u"u1/P1/s1", 'T'}, {u"u9/p9/s9", 'S'}, {u"u2/P1/s2", 'T'}, {u"u9/p9/s9", 'S'}, {u"u3/P1/s3", 'T'},
        {u"u9/p9/s9", 'S'}, {u"u4/P1/s4", 'T'}},
       {},
       {},
       {u"u5/P1/s5", u"u1/P1/s1", u"u9/P1/s9"}},
      {"every job, with nothing in common",
       {{u"u1/p1/s1", 'T'}, {u"u2/p2/s2", 'T'}, {u"u3/p3/s3", 'T'}},
       {u"every job"},
       {u"u1/p1/s1", u"u8/p8/s8"},
       {}},
      {"alternating for one user: never failing",
       {{u"u1/p1/s1", 'T'}, {u"u1/p1/s1", 'S'}, {u"u1/p1/s1", 'T'}, {u"u1/p1/s1", 'S'}, {u"u1/p1/s1", 'T'},
        {u"u1/p1/s1", 'S'}},
       {},
       {},
       {u"u1/p1/s1"}},
      {"alternating across users: never failing",
       {{u"u1/p1/s1", 'T'}, {u"u2/p2/s2", 'S'}, {u"u3/p3/s3", 'T'}, {u"u4/p4/s4", 'S'}, {u"u5/p5/s5", 'T'},
        {u"u6/p6/s6", 'S'}, {u"u7/p7/s7", 'T'}},
       {},
       {},
       {u"u1/p1/s1", u"u9/p9/s9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToldLines told;
    Clock::time_point now = Clock::now();
    PrintSubstGate gate(told.Sink(), nullptr, [&] { return now; }, 30s);
    int inTime = 0, decided = 0;
    for (const auto& [key, outcome] : c.runs) {
      // Each step is a run that ran: runs admitted before their scope was found failing.
      if (gate.Failing(JobOf(key))) continue;
      const int32_t status = gate.Run(1, JobOf(key), outcome == 'T' ? PrintSubstGate::RunFunction(Overran)
                                                                    : PrintSubstGate::RunFunction(Answered));
      inTime += outcome == 'S' ? 1 : 0;
      decided += status >= 0 ? 1 : 0;
    }
    EXPECT_EQ(decided, inTime);  // every run in time decided its job
    std::vector<std::u16string> failing;
    for (const PrintSubstScope& scope : gate.FailingScopes()) failing.push_back(scope.Describe());
    EXPECT_EQ(failing, c.failing);
    for (const std::u16string& key : c.without) EXPECT_TRUE(gate.Failing(JobOf(key))) << WideToUtf8(key);
    for (const std::u16string& key : c.with) {
      EXPECT_FALSE(gate.Failing(JobOf(key))) << WideToUtf8(key);
      EXPECT_EQ(gate.Run(1, JobOf(key), Answered), kScriptOk) << WideToUtf8(key);
    }
  }
}

// Runs under way together may have overrun for one passing cause: their overruns count as one,
// and an overrun counts only when its run began after the last run of its user (printer, print
// server) that finished in time. A script alternating success and time-out on many print
// servers at once is never taken as failing; the same user overrunning twice, one run after
// the other, is.
TEST(PrintSubstGateTest, OverrunsOfRunsUnderWayTogetherCountAsOne) {
  ToldLines told;
  PrintSubstGate gate(told.Sink(), nullptr);
  // Runs of these jobs all under way before any ends; each overruns, one after another.
  auto together = [&](const std::vector<PrintSubstJob>& jobs, const std::function<void()>& meanwhile) {
    std::atomic<size_t> inside{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> runs;
    for (const PrintSubstJob& job : jobs)
      runs.emplace_back([&, job] {
        gate.Run(1, job, [&](const ScriptLimits& l, ScriptRunResult& o) {
          ++inside;
          while (!release.load()) std::this_thread::sleep_for(1ms);
          return Overran(l, o);
        });
      });
    EXPECT_TRUE(WaitUntil([&] { return inside.load() == jobs.size(); }, 30000));
    if (meanwhile) meanwhile();
    release = true;
    for (std::thread& t : runs) t.join();
  };
  auto onServers = [](const std::u16string& user, int count) {
    std::vector<PrintSubstJob> jobs;
    for (int i = 0; i < count; ++i) jobs.push_back({user, u"Laser1", u"PS" + std::u16string(1, char16_t(u'0' + i)), u"d"});
    return jobs;
  };

  // Ten print servers at once, the same user and printer name: one overrun, nothing failing.
  together(onServers(u"alice", 10), {});
  EXPECT_TRUE(gate.FailingScopes().empty());
  // A run of the user in time while the next ones are under way: their overruns do not follow it.
  together(onServers(u"alice", 10), [&] { EXPECT_EQ(gate.Run(1, onServers(u"alice", 1)[0], Answered), kScriptOk); });
  EXPECT_TRUE(gate.FailingScopes().empty());
  EXPECT_TRUE(told.Get().empty());

  // Overruns that followed one another: the second is one more.
  together(onServers(u"bob", 3), {});
  EXPECT_TRUE(gate.FailingScopes().empty());
  together({{u"bob", u"Laser1", u"PS9", u"d"}}, {});
  ASSERT_EQ(gate.FailingScopes().size(), 1u);
  EXPECT_EQ(gate.FailingScopes()[0].Describe(), u"the jobs of user \"bob\"");
  EXPECT_FALSE(gate.Failing(onServers(u"alice", 1)[0]));
}

// A→B→A: the restored A is a change like any other. Its runs run at once; had it been failing
// before, that is told as forgotten at the change, and told again if it overruns again. A retry
// cut short by the change leaves nothing skipped.
TEST(PrintSubstGateTest, AScriptSetBackToAnEarlierTextIsAChange) {
  ToldLines told;
  Clock::time_point now = Clock::now();
  PrintSubstGate gate(told.Sink(), nullptr, [&] { return now; }, 30s);
  gate.Run(1, kAlice, Overran);
  gate.Run(1, kAlice, Overran);
  ASSERT_TRUE(gate.Failing(kAlice));

  // A retry of A still running when B is saved: ended by the change.
  now += 31s;
  std::atomic<bool> retryRunning{false};
  std::thread retry([&] {
    gate.Run(1, kAlice, [&](const ScriptLimits& limits, ScriptRunResult& o) {
      retryRunning = true;
      while (limits.running->load() != kScriptRunEnded) std::this_thread::sleep_for(1ms);
      o.error = {ScriptErrorKind::Limit, 0, {}, u"The script engine ended without a result"};
      return kScriptFailed;
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return retryRunning.load(); }, 10000));
  EXPECT_EQ(gate.Run(2, kAlice, Answered), kScriptOk);  // B
  retry.join();
  ASSERT_EQ(told.Get().size(), 2u);
  EXPECT_EQ(told.Get()[1].rfind(u"PrintSubst of the print-event script was changed, ", 0), 0u);

  int runs = 0;
  auto counted = [&](const ScriptLimits& l, ScriptRunResult& o) { ++runs; return Answered(l, o); };
  EXPECT_EQ(gate.Run(3, kAlice, counted), kScriptOk);  // A again: it runs
  EXPECT_EQ(gate.Run(3, kAlice, counted), kScriptOk);
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(gate.Failing(kAlice));
  gate.Run(3, kAlice, Overran);
  gate.Run(3, kAlice, Overran);
  EXPECT_TRUE(gate.Failing(kAlice));
  ASSERT_EQ(told.Get().size(), 3u);
  EXPECT_EQ(told.Get()[2].rfind(u"PrintSubst of the print-event script did not finish within its time limit", 0), 0u);
}

// The event store keeps 240 characters of a line: the lines that name the jobs decided without
// the script, and those that count them, keep every name and the count whole within that, a
// long document giving way first and names that cannot share a line going to the next one.
TEST(PrintSubstGateTest, LinesOfJobsLeftOutKeepTheirNamesAndCountWithinTheStoredLength) {
  const std::u16string document(250, u'd');
  struct Case {
    const char* name;
    PrintSubstJob job;
  } cases[] = {
      {"long document", {u"CORP\\alexandra.konstantinopoulou", u"Finance floor 3 - HP LaserJet M607", u"printsrv-01.corp.example", document}},
      {"long names", {std::u16string(40, u'u'), std::u16string(60, u'p'), std::u16string(50, u's'), u"report"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToldLines told;
    Clock::time_point now = Clock::now();
    PrintSubstGate gate(told.Sink(), nullptr, [&] { return now; }, 30s);
    gate.Run(1, c.job, Overran);
    gate.Run(1, c.job, Overran);
    ASSERT_TRUE(gate.Failing(c.job));
    const size_t marked = told.Get().size();
    for (int i = 0; i < 3; ++i) gate.Run(1, c.job, Overran);  // left out, named
    now += 31s;
    gate.Run(1, c.job, Overran);  // a retry that overruns: the count
    std::vector<std::u16string> lines = told.Get();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(marked));
    std::u16string all;
    size_t counts = 0, named = 0;
    for (const std::u16string& line : lines) {
      EXPECT_LE(line.size(), 240u) << WideToUtf8(line);
      all += line;
      if (line.find(u"still does not finish in time, 4 jobs decided without it") != std::u16string::npos) ++counts;
      if (line.rfind(u"PrintSubst of the print-event script was not run for the job", 0) == 0) ++named;
    }
    EXPECT_GE(counts, 1u);
    EXPECT_GE(named, 4u);
    for (const std::u16string& name : {c.job.user, c.job.printer, c.job.printServer})
      EXPECT_NE(all.find(u"\"" + name + u"\""), std::u16string::npos) << WideToUtf8(name);
    if (c.job.document == u"report") EXPECT_NE(all.find(u"\"report\""), std::u16string::npos);
  }
}

// A run that could not even get a worker in time is not the script's doing: nothing is taken as
// failing for it. A script that lacks PrintSubst is no failure to count.
TEST(PrintSubstGateTest, NoFreeWorkerOrNoFunctionIsNoFailingScript) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink());
  PrintSubstGate gate(told.Sink(), &ledger);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.Run(1, kAlice, NoWorker), kScriptTimedOut);
  EXPECT_FALSE(gate.Failing(kAlice));
  EXPECT_TRUE(told.Get().empty());
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 5u);

  int32_t answer = 1;
  const std::u16string none = u"var x = 1;";
  EXPECT_EQ(gate.Run(2, kAlice, [&](const ScriptLimits& l, ScriptRunResult& o) {
    return RunPrintSubstScript(none, u"", u"", u"", u"", u"", u"", 1, 1, 0, 0, answer, l, &o);
  }), kScriptFailed);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::Failed), 0u);
}

// On the real engine: a run's cap is the script's own running time. With one worker, a script
// that takes most of its cap runs twice at once: the second waits for the worker the whole
// first run, and neither is past its limit.
TEST(PrintSubstGateTest, TheCapCountsTheScriptsOwnTimeNotTheWaitForAWorker) {
  ToldLines told, counted;
  ScriptRunLedger ledger(counted.Sink());
  PrintSubstGate gate(told.Sink(), &ledger);
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 1);
  pool.Warm(1);
  ScriptLimits limits;
  limits.timeLimitMs = 3000;
  limits.workers = &pool;
  const std::u16string slow =
      u"function PrintSubst() { var t = Date.now(); while (Date.now() - t < 1800) {} return true; }";
  std::atomic<int> decided{0};
  auto one = [&](int n) {
    int32_t answer = 0;
    const PrintSubstJob job{u"u" + std::u16string(1, static_cast<char16_t>(u'0' + n)), u"p", u"s"};
    if (gate.Run(1, job, [&](const ScriptLimits& l, ScriptRunResult& o) {
          return RunPrintSubstScript(slow, job.user, u"p", u"s", u"c", u"d", u"A4", 1, 1, 0, 0, answer, l, &o);
        }, limits) == kScriptOk && answer == 1)
      ++decided;
  };
  std::thread first(one, 1), second(one, 2), third(one, 3);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(decided.load(), 3);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::TimedOut), 0u);
  EXPECT_TRUE(gate.FailingScopes().empty());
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
  std::thread old([&] { oldStatus = gate.Run(1, kAlice, subst(endless), limits); });
  ASSERT_TRUE(WaitUntil([&] { return pool.BusyWorkerIds().size() == 1; }, 30000));
  EXPECT_EQ(gate.Run(2, kAlice, subst(fixed), limits), 0);  // ran: it refuses
  old.join();
  EXPECT_LT(Clock::now() - start, 60s);
  EXPECT_LT(oldStatus.load(), 0);
  EXPECT_EQ(ledger.Total(ScriptFunction::PrintSubst, ScriptRunFate::Dropped), 1u);
}
