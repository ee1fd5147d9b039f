#include "Kestrum/jobs/PrintSubstGate.h"

#include <algorithm>

#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "common/Format.h"

namespace {

// Overruns in a row of one value before its jobs are taken as failing: one overrun may be the
// job's own (its document, its page count); two in a row with nothing in time between are not.
constexpr int kOverrunsToFail = 2;
// Overruns in a row, with no value in common, before the whole script is taken as failing.
constexpr size_t kOverrunsForWhole = 3;
constexpr size_t kFailingKept = 16;
constexpr size_t kValuesKept = 1024;

const std::u16string& Field(const PrintSubstJob& job, size_t i) {
  return i == 0 ? job.user : i == 1 ? job.printer : job.printServer;
}

}  // namespace

bool PrintSubstScope::Matches(const PrintSubstJob& job) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] && *fields[i] != Field(job, i)) return false;
  return true;
}

bool PrintSubstScope::Covers(const PrintSubstScope& narrower) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i] && fields[i] != narrower.fields[i]) return false;
  return true;
}

bool PrintSubstScope::Whole() const {
  return std::none_of(fields.begin(), fields.end(), [](const auto& f) { return f.has_value(); });
}

std::u16string PrintSubstScope::Describe() const {
  if (Whole()) return u"every job";
  static const char16_t* const kNames[] = {u"user", u"printer", u"print server"};
  static const char16_t* const kJoins[] = {u" of ", u" on ", u" from "};
  std::u16string text = u"the jobs";
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]) text += std::u16string(kJoins[i]) + kNames[i] + u" \"" + *fields[i] + u"\"";
  return text;
}

PrintSubstGate::PrintSubstGate(Tell tell, ScriptRunLedger* ledger, std::function<Clock::time_point()> now,
                               Clock::duration retryPause)
    : tell_(std::move(tell)), ledger_(ledger), now_(std::move(now)), retryPause_(retryPause) {}

PrintSubstGate::FailingScope* PrintSubstGate::FindFailing(const PrintSubstJob& job) {
  for (FailingScope& f : failing_)
    if (f.scope.Matches(job)) return &f;
  return nullptr;
}

bool PrintSubstGate::Failing(const PrintSubstJob& job) {
  std::lock_guard lock(mutex_);
  return FindFailing(job) != nullptr;
}

std::vector<PrintSubstScope> PrintSubstGate::FailingScopes() {
  std::lock_guard lock(mutex_);
  std::vector<PrintSubstScope> scopes;
  for (const FailingScope& f : failing_) scopes.push_back(f.scope);
  return scopes;
}

void PrintSubstGate::EndRun(InFlight& run) { (run.pool ? *run.pool : ScriptWorkerPool::Shared()).EndRun(run.worker); }

void PrintSubstGate::ChangeLocked(uint64_t generation, std::vector<std::u16string>& lines) {
  if (seenAny_ && !failing_.empty()) {
    std::u16string which;
    for (const FailingScope& f : failing_) which += (which.empty() ? u"" : u", ") + f.scope.Describe();
    lines.push_back(u"PrintSubst of the print-event script is no longer taken as failing (" + which +
                    u"): the script was changed");
  }
  generation_ = generation;
  seenAny_ = true;
  failing_.clear();
  for (auto& values : overrunsInRow_) values.clear();
  overrunsSinceInTime_.clear();
  // The old script's runs still going decide nothing any more: ended now, so that the workers
  // serve the new one at once.
  for (InFlight& run : inFlight_) {
    if (run.generation >= generation || run.dropped) continue;
    run.dropped = true;
    EndRun(run);
  }
}

void PrintSubstGate::MarkLocked(const PrintSubstScope& scope, std::vector<std::u16string>& lines) {
  std::erase_if(failing_, [&](const FailingScope& f) { return scope.Covers(f.scope); });
  failing_.insert(failing_.begin(), {scope, now_() + retryPause_, false});
  if (failing_.size() > kFailingKept) failing_.pop_back();
  lines.push_back(Format(u"PrintSubst of the print-event script did not finish within its time limit for %s: they are "
                         u"decided as without it until the script is changed or a retry, one every %d s, finishes in time",
                         scope.Describe(),
                         static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(retryPause_).count())));
  // Runs of those jobs still waiting for a worker would only wait out their time: ended now.
  for (InFlight& run : inFlight_) {
    if (run.dropped || run.leftOut || run.generation != generation_ || !scope.Matches(run.job)) continue;
    if (run.worker.load() != -1) continue;
    run.leftOut = true;
    EndRun(run);
  }
}

void PrintSubstGate::OverranLocked(const PrintSubstJob& job, std::vector<std::u16string>& lines) {
  if (FindFailing(job)) return;  // started before its scope was found failing
  PrintSubstScope scope;
  for (size_t i = 0; i < overrunsInRow_.size(); ++i) {
    auto& values = overrunsInRow_[i];
    if (values.size() >= kValuesKept) values.clear();
    if (++values[Field(job, i)] >= kOverrunsToFail) scope.fields[i] = Field(job, i);
  }
  overrunsSinceInTime_.push_back(job);
  if (!scope.Whole()) {
    MarkLocked(scope, lines);
    return;
  }
  if (overrunsSinceInTime_.size() < kOverrunsForWhole) return;
  // Nothing shared by the overruns in a row: it overruns for all of them.
  for (size_t i = 0; i < overrunsInRow_.size(); ++i) {
    const std::u16string& first = Field(overrunsSinceInTime_.front(), i);
    if (std::all_of(overrunsSinceInTime_.begin(), overrunsSinceInTime_.end(),
                    [&](const PrintSubstJob& j) { return Field(j, i) == first; }))
      return;
  }
  MarkLocked(PrintSubstScope{}, lines);
}

void PrintSubstGate::InTimeLocked(const PrintSubstJob& job, std::vector<std::u16string>& lines) {
  for (size_t i = 0; i < overrunsInRow_.size(); ++i) overrunsInRow_[i].erase(Field(job, i));
  overrunsSinceInTime_.clear();
  for (auto f = failing_.begin(); f != failing_.end();) {
    if (!f->scope.Matches(job)) {
      ++f;
      continue;
    }
    lines.push_back(u"PrintSubst of the print-event script finishes in time again for " + f->scope.Describe() +
                    u": it decides them again");
    f = failing_.erase(f);
  }
}

int32_t PrintSubstGate::Run(uint64_t generation, const PrintSubstJob& job, const RunFunction& run, ScriptLimits limits) {
  std::vector<std::u16string> lines;
  auto tellAll = [&] {
    if (tell_)
      for (const std::u16string& line : lines) tell_(line);
    lines.clear();
  };
  std::list<InFlight>::iterator mine;
  std::optional<PrintSubstScope> retry;  // the failing scope this run retries
  bool skip = false;
  {
    std::lock_guard lock(mutex_);
    if (!seenAny_ || generation > generation_) ChangeLocked(generation, lines);
    if (FailingScope* failing = generation == generation_ ? FindFailing(job) : nullptr) {
      // One run at a time is let through once the pause has passed; the others are not run.
      if (!failing->retrying && now_() >= failing->nextRetry) {
        failing->retrying = true;
        retry = failing->scope;
      } else {
        skip = true;
      }
    }
    if (!skip) {
      mine = inFlight_.emplace(inFlight_.end());
      mine->generation = generation;
      mine->job = job;
      mine->pool = limits.workers;
    }
  }
  tellAll();
  if (skip) {
    // Decided as a failed run is.
    if (ledger_) ledger_->Record(ScriptFunction::PrintSubst, ScriptRunFate::LeftOut);
    return kScriptTimedOut;
  }

  limits.running = &mine->worker;
  ScriptRunResult outcome;
  int32_t status = kScriptFailed;
  try {
    status = run(limits, outcome);
  } catch (...) {
    status = kScriptFailed;
  }

  ScriptRunFate fate = ScriptRunFate::Failed;
  bool count = false;
  {
    std::lock_guard lock(mutex_);
    const bool dropped = mine->dropped;
    const bool leftOut = mine->leftOut && !outcome.reported && !outcome.overran;
    inFlight_.erase(mine);
    const bool current = generation == generation_;
    if (dropped) {
      fate = ScriptRunFate::Dropped;
      count = true;
      status = status >= 0 ? kScriptFailed : status;
    } else if (leftOut) {
      fate = ScriptRunFate::LeftOut;
      count = true;
      status = kScriptTimedOut;
    } else if (outcome.overran) {
      fate = ScriptRunFate::TimedOut;
      count = true;
      if (current) OverranLocked(job, lines);
    } else {
      // Finished in time, whatever it answered: that much the script does for this job.
      if (current && outcome.reported) InTimeLocked(job, lines);
      const bool defined = outcome.calls.empty() || outcome.calls[0].defined;
      if (status < 0 && defined) {
        count = true;
        fate = status == kScriptTimedOut ? ScriptRunFate::TimedOut : ScriptRunFate::Failed;
      }
    }
    // A retry that settled nothing (overran again, found no worker, was dropped or lost): the
    // next one a pause later.
    if (retry) {
      for (FailingScope& f : failing_) {
        if (f.scope != *retry || !f.retrying) continue;
        f.retrying = false;
        f.nextRetry = now_() + retryPause_;
      }
    }
  }
  if (count && ledger_) ledger_->Record(ScriptFunction::PrintSubst, fate, ScriptErrorText(outcome.error));
  tellAll();
  return status;
}
