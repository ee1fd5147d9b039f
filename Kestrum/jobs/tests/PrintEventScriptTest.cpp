#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "testsupport/TestClient.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int32_t Subst(const std::u16string& script, int32_t& answer, const ScriptLimits& limits = {}) {
  return RunPrintSubstScript(script, u"alice", u"Laser 1", u"PS01", u"PC-7", u"report.pdf", u"A4", 3, 2048, 1, 0,
                             answer, limits);
}

// Whether the process is gone, a zombie, or has a SIGKILL coming: killed, whether or not it
// has died yet.
bool KilledOrGone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos) return true;
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
      const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
      if (pending & (1ull << (SIGKILL - 1))) return true;
    }
  }
  return false;
}

ScriptRunResult OnPrint(const std::u16string& script, int32_t notPrinted) {
  return RunOnPrintScriptWithResult(script, u"alice", u"Laser 1", u"PS01", u"PC-7", u"report.pdf", u"A4", 3, 2048, 1,
                                    0, 1.25f, notPrinted ? 0 : 1, u"QUOTA_USER", notPrinted);
}

}  // namespace

TEST(PrintEventScriptTest, PrintSubstResultDecidesStatusAndAnswer) {
  struct Case {
    const char* what;
    std::u16string script;
    int32_t status;
    int32_t answer;  // 7: left as the caller set it
  } cases[] = {
      {"true", u"function PrintSubst() { return true; }", kScriptOk, 1},
      {"false", u"function PrintSubst() { return false; }", kScriptOk, 0},
      {"number", u"function PrintSubst() { return 1; }", kScriptFailed, 7},
      {"string", u"function PrintSubst() { return 'true'; }", kScriptFailed, 7},
      {"nothing", u"function PrintSubst() { }", kScriptFailed, 7},
      {"missing", u"function OnPrint() { return true; }", kScriptFailed, 7},
      {"not a function", u"var PrintSubst = true;", kScriptFailed, 7},
      {"throws", u"function PrintSubst() { throw new Error('no'); }", kScriptFailed, 7},
      {"unparsable", u"function PrintSubst( { return true; }", kScriptErrorReported, 7},
      {"top level throws", u"null.x;\nfunction PrintSubst() { return true; }", kScriptErrorReported, 7},
      {"empty script", u"", kScriptFailed, 7},
  };
  for (const Case& c : cases) {
    int32_t answer = 7;
    EXPECT_EQ(Subst(c.script, answer), c.status) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

TEST(PrintEventScriptTest, PrintSubstReceivesTheJobInOrder) {
  int32_t answer = 0;
  std::u16string script =
      u"function PrintSubst(u, p, s, c, d, t, pages, size, color, duplex) {\n"
      u"  return u === 'alice' && p === 'Laser 1' && s === 'PS01' && c === 'PC-7' && d === 'report.pdf' &&\n"
      u"         t === 'A4' && pages === 3 && size === 2048 && color === 1 && duplex === 0 && arguments.length === 10;\n"
      u"}";
  EXPECT_EQ(Subst(script, answer), kScriptOk);
  EXPECT_EQ(answer, 1);
}

TEST(PrintEventScriptTest, TextsKeepTheirUtf16Units) {
  int32_t answer = 0;
  std::u16string script = u"function PrintSubst(u) { return u.length === 4 && u.charCodeAt(0) === 0xE9 && "
                          u"u.charCodeAt(2) === 0xD83D; }";
  EXPECT_EQ(RunPrintSubstScript(script, u"\u00e9x\U0001F600", u"", u"", u"", u"", u"", 0, 0, 0, 0, answer),
            kScriptOk);
  EXPECT_EQ(answer, 1);
}

TEST(PrintEventScriptTest, TopLevelCodeRunsAgainOnEveryCall) {
  // In a heap kept between calls the counter would reach 2 on the second call.
  std::u16string script = u"var runs = (typeof runs === 'number') ? runs + 1 : 1;\n"
                          u"function PrintSubst() { return runs === 1; }\n"
                          u"function OnPrint() { if (runs !== 1) throw new Error('heap kept'); }";
  for (int i = 0; i < 2; ++i) {
    int32_t answer = 0;
    EXPECT_EQ(Subst(script, answer), kScriptOk);
    EXPECT_EQ(answer, 1);
    ScriptRunResult run = OnPrint(script, 0);
    ASSERT_EQ(run.status, kScriptOk);
    EXPECT_EQ(run.calls.at(0).status, kScriptOk);
  }
}

TEST(PrintEventScriptTest, OnPrintAndTheQuotaNotice) {
  std::u16string script =
      u"function OnPrint(u, p, s, c, d, t, pages, size, color, duplex, cost, printed, reason) {\n"
      u"  if (cost !== 1.25 || reason !== 'QUOTA_USER') throw new Error('bad arguments');\n"
      u"  return printed;\n"
      u"}\n"
      u"function OnNotifyUserExceededQuota(u, p, s, c, d, t, pages, size, color, duplex, reason) {\n"
      u"  return arguments.length === 11 && reason === 'QUOTA_USER';\n"
      u"}";
  ScriptRunResult printed = OnPrint(script, 0);
  ASSERT_EQ(printed.status, kScriptOk);
  ASSERT_EQ(printed.calls.size(), 1u);  // a printed job gets no quota notice
  EXPECT_EQ(printed.calls[0].status, kScriptOk);

  ScriptRunResult refused = OnPrint(script, 1);
  ASSERT_EQ(refused.calls.size(), 2u);
  EXPECT_EQ(refused.calls[1].status, kScriptOk);
  EXPECT_TRUE(refused.calls[1].returnedBoolean && refused.calls[1].booleanValue);

  // A failing OnPrint does not keep the notice from running; a missing notice fails quietly.
  ScriptRunResult failing = OnPrint(u"function OnPrint() { throw 1; }\n"
                                    u"function OnNotifyUserExceededQuota() { return true; }",
                                    1);
  ASSERT_EQ(failing.calls.size(), 2u);
  EXPECT_EQ(failing.calls[0].status, kScriptFailed);
  EXPECT_EQ(failing.calls[1].status, kScriptOk);
  ScriptRunResult missing = OnPrint(u"function OnPrint() { }", 1);
  ASSERT_EQ(missing.calls.size(), 2u);
  EXPECT_EQ(missing.calls[0].status, kScriptOk);
  EXPECT_EQ(missing.calls[1].status, kScriptFailed);
}

TEST(PrintEventScriptTest, EndlessLoopIsStoppedAtTheTimeLimit) {
  ScriptLimits limits;
  limits.timeLimitMs = 300;
  for (const char16_t* script : {u"function PrintSubst() { for (;;) {} }", u"while (true) {}",
                                 u"function PrintSubst() { try { for (;;) {} } finally { for (;;) {} } }"}) {
    int32_t answer = 7;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Subst(script, answer, limits), kScriptTimedOut) << std::string(script, script + 20);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, 7);
    // Killed at the limit; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

TEST(PrintEventScriptTest, EndlessAllocationIsStoppedByTheMemoryLimit) {
  ScriptLimits limits;
  limits.memoryLimitBytes = size_t{4} << 20;
  limits.timeLimitMs = 60000;  // the memory cap must be what ends these
  for (const char16_t* script :
       {u"function PrintSubst() { var a = []; for (var i = 0;; i++) a.push('item ' + i + new Array(100).join('x')); }",
        u"var s = 'x'; for (;;) s = s + s;\nfunction PrintSubst() { return true; }",
        u"function PrintSubst() { var a = []; for (;;) a.push(new ArrayBuffer(1 << 20)); }"}) {
    int32_t answer = 7;
    EXPECT_EQ(Subst(script, answer, limits), kScriptOutOfMemory) << std::string(script, script + 30);
    EXPECT_EQ(answer, 7);
  }
  // A script that survives its failed allocations and goes on looping still meets the clock.
  limits.timeLimitMs = 300;
  int32_t answer = 7;
  EXPECT_EQ(Subst(u"function PrintSubst() { for (;;) { try { var a = []; for (;;) a.push({}); } catch (e) {} } }",
                  answer, limits),
            kScriptTimedOut);
}

TEST(PrintEventScriptTest, SyntaxCheckCompilesWithoutRunning) {
  TestScriptCode site;
  EXPECT_EQ(site.ErrorText(), u"Script with no error");
  // Neither the endless loop nor the throw runs.
  EXPECT_EQ(site.ParseScript(u"for (;;) {}\nthrow new Error('ran');"), kScriptOk);
  EXPECT_EQ(site.ErrorText(), u"Script with no error");

  EXPECT_EQ(site.ParseScript(u"var a = 1;\r\nfunction f( {\r\n}"), kScriptErrorReported);
  EXPECT_EQ(site.ErrorText(),
            u"Error on line 1 column 0\r\nLine: function f( {\r\nDescription: SyntaxError: expected identifier\r\n"
            u"Source: JavaScript compilation error\r\nHelp: \r\n");
}

TEST(PrintEventScriptTest, JScriptOnlyObjectsAreAbsentWithAClearText) {
  int32_t answer = 7;
  EXPECT_EQ(Subst(u"function PrintSubst() { return typeof ActiveXObject === 'undefined' && "
                  u"typeof WScript === 'undefined' && typeof Enumerator === 'undefined'; }",
                  answer),
            kScriptOk);
  EXPECT_EQ(answer, 1);

  std::u16string script = u"function PrintSubst() {\n  var fso = new ActiveXObject('Scripting.FileSystemObject');\n}";
  EXPECT_EQ(Subst(script, answer), kScriptFailed);
  ScriptRunResult run = RunScriptIsolated(script, false, {{"PrintSubst", {}}}, {});
  TestScriptCode site;
  site.OnScriptError(run.error, script);
  EXPECT_EQ(site.ErrorText(),
            u"Error on line 1 column 0\r\nLine:   var fso = new ActiveXObject('Scripting.FileSystemObject');\r\n"
            u"Description: ActiveXObject is a Windows JScript object; print-event scripts run without Windows "
            u"objects\r\nSource: JavaScript runtime error\r\nHelp: \r\n");

  run = RunScriptIsolated(u"WScript.Echo('x');", false, {}, {});
  EXPECT_EQ(run.status, kScriptErrorReported);
  site.OnScriptError(run.error, u"WScript.Echo('x');");
  EXPECT_NE(site.ErrorText().find(u"Description: WScript is a Windows JScript object"), std::u16string::npos);
}

TEST(PrintEventScriptTest, ErrorTextIsCutAfter1023Characters) {
  std::u16string script = u"throw new Error('" + std::u16string(3000, u'x') + u"');";
  ScriptRunResult run = RunScriptIsolated(script, false, {}, {});
  TestScriptCode site;
  site.OnScriptError(run.error, script);
  EXPECT_EQ(site.ErrorText().size(), 1023u);
  EXPECT_EQ(site.ErrorText().rfind(u"Error on line 0 column 0\r\nLine: throw new Error('xxx", 0), 0u);
}

TEST(PrintEventScriptTest, RunsOfManyRequestThreadsStaySeparate) {
  // Each thread's user name must come back in its own run only, while the other threads run too.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      std::u16string user = u"user" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < 3; ++i) {
        int32_t answer = 0;
        std::u16string script = u"function PrintSubst(u) { return u === '" + user + u"'; }";
        if (RunPrintSubstScript(script, user, u"", u"", u"", u"", u"", 0, 0, 0, 0, answer) == kScriptOk && answer == 1)
          ++good;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good.load(), 12);
}

TEST(PrintEventScriptTest, AFailedRunLeavesTheWorkersServingTheNextJob) {
  ScriptWorkerPool& pool = ScriptWorkerPool::Shared();
  struct Case {
    const char* what;
    std::u16string script;
    int32_t timeLimitMs;
    size_t memoryLimitBytes;
    bool crash;         // the worker is brought down (SIGSEGV) in the middle of the run
    int32_t status;
  } cases[] = {
      {"endless loop", u"function PrintSubst() { for (;;) {} }", 500, size_t{64} << 20, false, kScriptTimedOut},
      {"endless allocation", u"function PrintSubst() { var a = []; for (var i = 0;; i++) a.push('job ' + i + new Array(100).join('y')); }",
       60000, size_t{4} << 20, false, kScriptOutOfMemory},
      {"engine crash", u"function PrintSubst() { for (;;) {} }", 60000, size_t{64} << 20, true, kScriptFailed},
  };
  for (const Case& c : cases) {
    ScriptLimits limits;
    limits.timeLimitMs = c.timeLimitMs;
    limits.memoryLimitBytes = c.memoryLimitBytes;
    int32_t answer = 7;
    int32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    std::thread job([&] { status = Subst(c.script, answer, limits); });
    pid_t worker = -1;
    if (c.crash || c.status == kScriptTimedOut) {
      while (worker < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::vector<pid_t> busy = pool.BusyWorkerIds();
        if (!busy.empty()) worker = busy.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GT(worker, 0) << c.what;
      if (c.crash) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(worker, SIGSEGV);
      }
    }
    job.join();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(answer, 7) << c.what;
    // A crash ends the run at once, not at its limit; the bound leaves room for a loaded machine.
    if (c.crash) {
      EXPECT_LT(took, std::chrono::seconds(30)) << c.what;
    }
    // The stopped worker is gone (killed and reaped), not left behind.
    if (worker > 0) {
      EXPECT_EQ(kill(worker, 0), -1) << c.what;
      EXPECT_EQ(errno, ESRCH) << c.what;
    }
    // The next job is served, within its own limit.
    ScriptLimits next;
    next.timeLimitMs = 5000;
    answer = 7;
    EXPECT_EQ(Subst(u"function PrintSubst(u) { return u === 'alice'; }", answer, next), kScriptOk) << c.what;
    EXPECT_EQ(answer, 1) << c.what;
  }
}

TEST(PrintEventScriptTest, RunsReuseTheWorkersAndSkipFunctionsTheScriptLacks) {
  ScriptWorkerPool& pool = ScriptWorkerPool::Shared();
  const std::u16string good = u"function PrintSubst() { return true; } // reuse";
  int32_t answer = 0;
  ASSERT_EQ(Subst(good, answer), kScriptOk);
  const std::vector<pid_t> before = pool.WorkerIds();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Subst(good, answer), kScriptOk);
  for (pid_t pid : pool.WorkerIds())
    EXPECT_NE(std::find(before.begin(), before.end(), pid), before.end()) << "a worker was started for a run";

  // Neither event function: after one look at the text, no call reaches a worker.
  const std::u16string none = u"var x = 1; // skip\n/* function PrintSubst() { return true; } */";
  const uint64_t start = pool.RequestCount();
  for (int i = 0; i < 5; ++i) {
    answer = 7;
    EXPECT_EQ(Subst(none, answer), kScriptFailed);
    EXPECT_EQ(answer, 7);
    ScriptRunResult run = OnPrint(none, i % 2);
    ASSERT_EQ(run.status, kScriptOk);
    ASSERT_EQ(run.calls.size(), i % 2 ? 2u : 1u);
    for (const ScriptCallResult& call : run.calls) EXPECT_EQ(call.status, kScriptFailed);
  }
  EXPECT_EQ(pool.RequestCount() - start, 1u);

  // Only the quota notice: OnPrint alone is skipped, a refused job still gets its notice.
  const std::u16string notice = u"function OnNotifyUserExceededQuota() { return true; } // notice";
  const uint64_t noticeStart = pool.RequestCount();
  EXPECT_EQ(OnPrint(notice, 0).calls.size(), 1u);
  ScriptRunResult refused = OnPrint(notice, 1);
  ASSERT_EQ(refused.calls.size(), 2u);
  EXPECT_EQ(refused.calls[0].status, kScriptFailed);
  EXPECT_EQ(refused.calls[1].status, kScriptOk);
  EXPECT_EQ(pool.RequestCount() - noticeStart, 2u);  // the look at the text and the refused job's run
}

TEST(PrintEventScriptTest, AScriptKeptCompiledByItsWorkersRunsAsItsText) {
  // Every run after a worker's first loads the form it compiled then: the top-level code, the
  // answers and the error lines must not tell the runs apart.
  const std::u16string script = u"var seen = (typeof seen === 'number') ? seen + 1 : 1;\n"
                                u"function PrintSubst(u, p, s, c, d, t, pages) { return seen === 1 && pages === 3; }\n"
                                u"function OnPrint() {\n"
                                u"  undefinedFunction();\n"
                                u"}";
  const std::u16string broken = u"var a = 1;\nfunction f( {\n}";
  auto runs = [&](int count) {
    int good = 0;
    for (int i = 0; i < count; ++i) {
      int32_t answer = 7;
      const ScriptRunResult onPrint = OnPrint(script, 0);
      TestScriptCode site;
      const int32_t parsed = site.ParseScript(broken);
      if (Subst(script, answer) == kScriptOk && answer == 1 && onPrint.status == kScriptOk &&
          onPrint.calls.size() == 1 && onPrint.calls[0].status == kScriptFailed && onPrint.error.line == 4 &&
          onPrint.error.name == u"ReferenceError" && parsed == kScriptErrorReported &&
          site.ErrorText().starts_with(u"Error on line 1 column 0\r\nLine: function f( {\r\n"))
        ++good;
    }
    return good;
  };
  EXPECT_EQ(runs(20), 20);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back([&] { good += runs(5); });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good.load(), 30);
}

// The script check names each Windows-only object or function a script uses, where it is first
// used; the same names in comments, strings or as property names, or defined by the script
// itself, are no use of them.
TEST(PrintEventScriptTest, WindowsOnlyNamesAScriptUses) {
  struct Case {
    const char* what;
    std::u16string script;
    std::vector<std::string> names;  // with "@line:column"
  } cases[] = {
      {"new object", u"function OnPrint() {\n  var fso = new ActiveXObject('Scripting.FileSystemObject');\n}",
       {"ActiveXObject@1:16"}},
      {"several, each once", u"WScript.Echo(1); var e = new Enumerator(x);\nWScript.Quit(); GetObject('winmgmts:');",
       {"WScript@0:0", "Enumerator@0:29", "GetObject@1:16"}},
      {"line comment", u"// var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\nvar a = 1;", {}},
      {"block comment", u"/* new ActiveXObject('CDO.Message');\n WScript.Echo(); */", {}},
      {"strings", u"var s = 'ActiveXObject' + \"WScript\" + 'it\\'s GetObject';", {}},
      {"regular expression", u"var r = /ActiveXObject/g; var q = a / WScript;", {"WScript@0:38"}},
      {"property", u"var o = {}; o.ActiveXObject = 1; o.WScript();", {}},
      {"defined by the script", u"function GetObject(n) { return n; }\nGetObject('x'); var Debug = 1; Debug++;", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const ScriptNameUse& use : WindowsOnlyNamesUsed(c.script))
      found.push_back(std::string(use.name.begin(), use.name.end()) + "@" + std::to_string(use.line) + ":" +
                      std::to_string(use.column));
    EXPECT_EQ(found, c.names) << c.what;
  }
}

// A script that compiles but uses ActiveXObject is told as an error by the script check: it
// would fail at every run.
TEST(PrintEventScriptTest, SyntaxCheckTellsWindowsOnlyNamesAsErrors) {
  TestScriptCode site;
  EXPECT_EQ(site.ParseScript(u"function OnPrint(u) {\r\n  var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\r\n}"),
            kScriptErrorReported);
  EXPECT_EQ(site.ErrorText(),
            u"Error on line 1 column 16\r\nLine:   var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\r\n"
            u"Description: ActiveXObject is a Windows JScript object; print-event scripts run without Windows objects\r\n"
            u"Source: Name the script engine lacks\r\nHelp: \r\n");
  TestScriptCode clean;
  EXPECT_EQ(clean.ParseScript(u"// new ActiveXObject('x')\r\nfunction OnPrint() { }"), kScriptOk);
  EXPECT_EQ(clean.ErrorText(), u"Script with no error");
}

// A run still going after a quarter of a second goes on behind the server's own work (nice 10) until its
// limit; its worker is not kept, and a fresh one at the server's priority takes the next run.
TEST(PrintEventScriptTest, ALongRunGoesOnAtALowerPriority) {
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 1);
  ScriptLimits limits;
  limits.workers = &pool;
  limits.timeLimitMs = 60000;
  std::atomic<pid_t> running{-1};
  limits.running = &running;
  std::thread run([&] {
    int32_t answer = 7;
    Subst(u"function PrintSubst() { for (;;) {} }", answer, limits);
  });
  // The run's own worker (the look at the script's functions before it has one of its own).
  EXPECT_TRUE(WaitUntil([&] {
    const pid_t p = running.load();
    return p > 0 && getpriority(PRIO_PROCESS, static_cast<id_t>(p)) >= 10;
  }, 30000));
  const pid_t worker = running.load();
  pool.EndRun(running);
  run.join();
  int32_t answer = 7;
  limits.running = nullptr;
  EXPECT_EQ(Subst(u"function PrintSubst() { return true; }", answer, limits), kScriptOk);
  ASSERT_EQ(pool.WorkerIds().size(), 1u);
  EXPECT_NE(pool.WorkerIds()[0], worker);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pool.WorkerIds()[0])), getpriority(PRIO_PROCESS, 0));
}

// A worker its owner ended never serves another run, also when the end came just after the
// worker's report: the signal is then on its way, and a request sent to it would come back
// "ended without a result". The end is swept over a run's whole time, so that some ends fall
// between the report and its reading.
TEST(PrintEventScriptTest, AWorkerEndedByItsOwnerNeverServesAnotherRun) {
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 1);
  ScriptLimits limits;
  limits.workers = &pool;
  limits.timeLimitMs = 30000;
  const std::u16string quick = u"function PrintSubst(u) { return u === 'alice'; }";
  int32_t answer = 0;
  ASSERT_EQ(Subst(quick, answer, limits), kScriptOk);  // the text is looked at once, the worker started

  // How long one run takes, on this machine now.
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < 5; ++i) {
    std::atomic<pid_t> running{-1};
    limits.running = &running;
    const auto from = std::chrono::steady_clock::now();
    Subst(quick, answer, limits);
    longest = std::max(longest, std::chrono::steady_clock::now() - from);
  }

  constexpr int kSteps = 200;
  int notServed = 0, killedKept = 0;
  for (int step = 0; step < kSteps; ++step) {
    std::atomic<pid_t> running{-1};
    std::atomic<bool> started{false};
    limits.running = &running;
    std::thread run([&] {
      started = true;
      int32_t a = 0;
      Subst(quick, a, limits);
    });
    while (!started.load()) {
    }
    const auto endAt = std::chrono::steady_clock::now() + longest * 3 / 2 * step / kSteps;
    while (std::chrono::steady_clock::now() < endAt) {
    }
    pool.EndRun(running);
    run.join();
    // No worker of the pool is one that was killed (the ended one, unless it had finished).
    for (pid_t pid : pool.WorkerIds())
      if (KilledOrGone(pid)) ++killedKept;
    // The next run is served.
    limits.running = nullptr;
    answer = 0;
    if (Subst(quick, answer, limits) != kScriptOk || answer != 1) ++notServed;
  }
  EXPECT_EQ(killedKept, 0);
  EXPECT_EQ(notServed, 0);
}

// A site going back and forth between a few scripts (a change, and the jobs that read the
// settings before it): every run of each is served by the same worker, whichever text it kept
// compiled last.
TEST(PrintEventScriptTest, AWorkerServesRunsOfTextsItKeptInAnyOrder) {
  ScriptWorkerPool pool(ScriptWorkerPool::WorkerProgram(), 1);
  ScriptLimits limits;
  limits.workers = &pool;
  limits.timeLimitMs = 30000;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 3; ++i)
    texts.push_back(u"function PrintSubst(u) { return u === 'alice'; } // saved " + std::u16string(1, char16_t(u'0' + i)));
  int32_t answer = 0;
  ASSERT_EQ(Subst(texts[0], answer, limits), kScriptOk);
  const std::vector<pid_t> workers = pool.WorkerIds();
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    answer = 0;
    if (Subst(texts[static_cast<size_t>(i) % texts.size()], answer, limits) != kScriptOk || answer != 1) ++failed;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(pool.WorkerIds(), workers);
}
