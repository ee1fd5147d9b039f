// The way every PrintSubst run goes, so that a script that never ends cannot take the site down,
// and a script that overruns for some jobs keeps deciding the others.
//
// PrintSubst is on the connector's answer: each run holds a request worker until its time cap.
// What is taken as failing is the narrowest set of jobs the overruns point at. Runs that were
// under way together may have overrun for one passing cause (a loaded machine, a burst), so
// their overruns count as one; and an overrun counts against a user, a printer (of its print
// server: printers of several print servers may share a name) or a print server only when its
// run began after the last run of that value that finished in time. One overrun may be the
// job's own (its document); a user is taken as failing after two that count, a printer after
// overruns of three users with none finishing in time between (two users' own documents do
// not make a printer fail), a print server after three users on three of its printers, the
// whole script only after three that share nothing. A mark covers every field its overruns
// shared. The jobs of a failing scope are decided as without the script, without a run, until
// a retry (one run of the scope every retry pause) or any run of it finishes in time, or the
// script changes; an event line says which jobs go without it, another names each job decided
// without it (the first few between two retries), and the lines of each retry and of the end
// count them. Every other job's run runs and decides.
//
// A change of the script is told by its settings generation (a return to an earlier text is a
// change too): it forgets every failing scope and what was seen of the old script (told when
// any was failing), and ends the old script's runs still going (their jobs are decided as
// without a script, counted as dropped). Every run's fate goes to the ledger.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kestrum/jobs/ScriptEngine.h"
#include "Kestrum/jobs/ScriptRunLedger.h"

class ScriptWorkerPool;

// What a PrintSubst run is keyed by: the job's user, printer and print server names; a printer
// is one of its print server. The document only names the job in the event lines.
struct PrintSubstJob {
  std::u16string user, printer, printServer;
  std::u16string document;
};

// A set of jobs: each field given must be the job's; none given is every job. A printer is
// always given with its print server.
struct PrintSubstScope {
  std::array<std::optional<std::u16string>, 3> fields;  // user, printer, print server
  bool Matches(const PrintSubstJob& job) const;
  bool Covers(const PrintSubstScope& narrower) const;  // every job of narrower is one of these
  bool Whole() const;
  // "the jobs of user "u" on printer "p"", or "every job".
  std::u16string Describe() const;
  bool operator==(const PrintSubstScope&) const = default;
};

class PrintSubstGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Tell = std::function<void(const std::u16string& line)>;
  // One run of PrintSubst with these limits: its status (RunPrintSubstScript's) and outcome.
  using RunFunction = std::function<int32_t(const ScriptLimits& limits, ScriptRunResult& outcome)>;

  // tell: writes the event lines of the failing state; ledger: where the runs are counted (may be
  // null); now: the clock of the retry pause.
  PrintSubstGate(Tell tell, ScriptRunLedger* ledger, std::function<Clock::time_point()> now = Clock::now,
                 Clock::duration retryPause = std::chrono::seconds(30));
  PrintSubstGate(const PrintSubstGate&) = delete;
  PrintSubstGate& operator=(const PrintSubstGate&) = delete;

  // Runs PrintSubst of the script of that settings generation for the job through run, or not
  // at all while the job is in a failing scope (then kScriptTimedOut at once). Returns run's
  // status, or a failure status when the run was ended because the script changed meanwhile.
  // A generation older than one seen already (a job that read the settings just before a
  // change) runs, and what it shows is not taken for the current script.
  int32_t Run(uint64_t generation, const PrintSubstJob& job, const RunFunction& run, ScriptLimits limits = {});

  // Whether the job would go without the script now.
  bool Failing(const PrintSubstJob& job);
  // The failing scopes now, newest first.
  std::vector<PrintSubstScope> FailingScopes();

 private:
  // One run in progress.
  struct InFlight {
    uint64_t generation = 0;
    uint64_t started = 0;   // tick_ when it began
    PrintSubstJob job;
    ScriptWorkerPool* pool = nullptr;
    std::atomic<pid_t> worker{-1};
    bool dropped = false;   // ended because the script changed
    bool leftOut = false;   // ended before it started: its scope was found failing meanwhile
  };
  // A scope found failing.
  struct FailingScope {
    PrintSubstScope scope;
    Clock::time_point nextRetry;
    bool retrying = false;  // a retry run is in progress
    uint64_t leftOutCount = 0;  // jobs decided without the script since it was marked or last retried
    size_t named = 0;           // of those, named in a line
  };
  // What was seen of one user, printer or print server (or of every job) since a run of it
  // last finished in time.
  struct Seen {
    uint64_t since = 0;  // tick_ of that run's end, or of the last overrun counted
    std::vector<PrintSubstJob> overruns;  // counted, oldest first; a few at most
  };

  FailingScope* FindFailing(const PrintSubstJob& job);
  // A job of that scope decided without the script, named in a line; under the lock.
  static void NoteLeftOut(FailingScope& failing, const PrintSubstJob& job, std::vector<std::u16string>& lines);
  // A newer generation: forgets the old script's state and ends its runs; under the lock.
  void ChangeLocked(uint64_t generation, std::vector<std::u16string>& lines);
  // What a run of the current script showed; under the lock.
  void OverranLocked(const InFlight& run, std::vector<std::u16string>& lines);
  void InTimeLocked(const PrintSubstJob& job, std::vector<std::u16string>& lines);
  void MarkLocked(const PrintSubstScope& scope, std::vector<std::u16string>& lines);
  // The Seen of each key of the job: user, printer of its print server, print server, every job.
  std::array<Seen*, 4> SeenOfLocked(const PrintSubstJob& job);
  void EndRun(InFlight& run);

  const Tell tell_;
  ScriptRunLedger* const ledger_;
  const std::function<Clock::time_point()> now_;
  const Clock::duration retryPause_;

  std::mutex mutex_;
  uint64_t generation_ = 0;  // the newest settings generation seen
  bool seenAny_ = false;
  uint64_t tick_ = 0;        // one more at each run's start and end: which came first
  std::list<InFlight> inFlight_;
  std::vector<FailingScope> failing_;  // newest first; a few at most
  // Per user, printer (print server and name), print server, and for every job.
  std::array<std::map<std::u16string, Seen>, 3> seen_;
  Seen seenAll_;
};
