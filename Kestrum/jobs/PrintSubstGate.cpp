#include "Kestrum/jobs/PrintSubstGate.h"

#include <algorithm>

#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "common/Format.h"

static constexpr size_t kReplacedKept = 4;

PrintSubstGate::PrintSubstGate(Tell tell, ScriptRunLedger* ledger, std::function<Clock::time_point()> now,
                               Clock::duration retryPause)
    : tell_(std::move(tell)), ledger_(ledger), now_(std::move(now)), retryPause_(retryPause) {}

PrintSubstGate::FailingScript* PrintSubstGate::FindFailing(const std::u16string& script) {
  for (FailingScript& f : failing_)
    if (f.text == script) return &f;
  return nullptr;
}

bool PrintSubstGate::Failing(const std::u16string& script) {
  std::lock_guard lock(mutex_);
  return FindFailing(script) != nullptr;
}

void PrintSubstGate::ChangeLocked(const std::u16string& script, std::vector<std::u16string>& lines) {
  if (seenAny_) {
    replaced_.erase(std::remove(replaced_.begin(), replaced_.end(), current_), replaced_.end());
    replaced_.insert(replaced_.begin(), std::move(current_));
    if (replaced_.size() > kReplacedKept) replaced_.pop_back();
  }
  replaced_.erase(std::remove(replaced_.begin(), replaced_.end(), script), replaced_.end());
  current_ = script;
  seenAny_ = true;
  // The replaced script's runs still going decide nothing any more: ended now, so that the
  // workers serve the new one at once.
  for (InFlight& run : inFlight_) {
    if (*run.script == script || run.dropped) continue;
    run.dropped = true;
    (run.pool ? *run.pool : ScriptWorkerPool::Shared()).EndRun(run.worker);
  }
  // The replaced text stays known as failing, for jobs that still bring it.
  for (const FailingScript& f : failing_)
    if (f.text != script && !replaced_.empty() && f.text == replaced_.front())
      lines.push_back(u"PrintSubst of the print-event script is no longer taken as failing: the script was changed");
}

int32_t PrintSubstGate::Run(const std::u16string& script, const RunFunction& run, ScriptLimits limits) {
  std::vector<std::u16string> lines;
  auto tellAll = [&] {
    if (tell_)
      for (const std::u16string& line : lines) tell_(line);
    lines.clear();
  };
  std::list<InFlight>::iterator mine;
  bool retry = false;
  bool skip = false;
  {
    std::lock_guard lock(mutex_);
    const bool stale = std::find(replaced_.begin(), replaced_.end(), script) != replaced_.end();
    if (!stale && (!seenAny_ || script != current_)) ChangeLocked(script, lines);
    if (FailingScript* failing = FindFailing(script)) {
      // One run at a time is let through once the pause has passed; the others are not run.
      retry = !failing->retrying && now_() >= failing->nextRetry;
      skip = !retry;
      if (retry) failing->retrying = true;
    }
    if (!skip) {
      mine = inFlight_.emplace(inFlight_.end());
      mine->script = &script;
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
    inFlight_.erase(mine);
    FailingScript* failing = FindFailing(script);
    if (dropped) {
      fate = ScriptRunFate::Dropped;
      count = true;
      status = status >= 0 ? kScriptFailed : status;
    } else if (outcome.overran) {
      fate = ScriptRunFate::TimedOut;
      count = true;
      if (!failing) {
        failing_.insert(failing_.begin(), {script, now_() + retryPause_, false});
        if (failing_.size() > kReplacedKept + 1) failing_.pop_back();
        lines.push_back(Format(u"PrintSubst of the print-event script did not finish within its time limit: it is "
                               u"taken as failing (jobs are decided as without it) until the script is changed or "
                               u"a retry, one every %d s, finishes in time",
                               static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(retryPause_).count())));
      } else if (retry) {
        failing->nextRetry = now_() + retryPause_;
        failing->retrying = false;
      }
    } else if (retry && failing && status == kScriptTimedOut) {
      // No worker was free for the retry: the script is not to blame, and not cleared either.
      failing->nextRetry = now_() + retryPause_;
      failing->retrying = false;
      count = true;
      fate = ScriptRunFate::TimedOut;
    } else {
      if (retry && failing) {
        std::erase_if(failing_, [&](const FailingScript& f) { return f.text == script; });
        lines.push_back(u"PrintSubst of the print-event script finishes in time again and decides jobs again");
      }
      const bool defined = outcome.calls.empty() || outcome.calls[0].defined;
      if (status < 0 && defined) {
        count = true;
        fate = status == kScriptTimedOut ? ScriptRunFate::TimedOut : ScriptRunFate::Failed;
      }
    }
  }
  if (count && ledger_) ledger_->Record(ScriptFunction::PrintSubst, fate, ScriptErrorText(outcome.error));
  tellAll();
  return status;
}
