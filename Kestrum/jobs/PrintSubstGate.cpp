#include "Kestrum/jobs/PrintSubstGate.h"

#include <algorithm>

#include "Kestrum/jobs/PrintEventScript.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"
#include "common/Format.h"

namespace {

// Counted overruns of one user before its jobs are taken as failing: one overrun may be the
// job's own (its document, its page count); two that did not run together, with nothing of
// the user in time between, are not.
constexpr size_t kOverrunsToFail = 2;
// Users whose overruns, one after another with none of the value in time between, make a
// printer or a print server fail (and printers, for a print server): two users' documents may
// each overrun on their own.
constexpr size_t kUsersForWider = 3;
// Counted overruns in a row, with no value in common, before the whole script is taken as failing.
constexpr size_t kOverrunsForWhole = 3;
constexpr size_t kOverrunsKept = 16;
constexpr size_t kFailingKept = 16;
constexpr size_t kValuesKept = 1024;
// Jobs of a failing scope named, each in a line of its own, between two retries.
constexpr size_t kLeftOutNamed = 10;
// The longest event line kept whole by every store (SQLite shortens longer ones): a line that
// names a job shortens its document, never a name, to fit.
constexpr size_t kEventLineLimit = 240;
constexpr size_t kDocumentKept = 40;

const std::u16string& Field(const PrintSubstJob& job, size_t i) {
  return i == 0 ? job.user : i == 1 ? job.printer : job.printServer;
}

// A printer is one of its print server: the key holds both.
std::u16string PrinterKey(const PrintSubstJob& job) { return job.printServer + u'\n' + job.printer; }

size_t Distinct(const std::vector<PrintSubstJob>& jobs, std::u16string (*key)(const PrintSubstJob&)) {
  std::vector<std::u16string> values;
  for (const PrintSubstJob& job : jobs)
    if (std::find(values.begin(), values.end(), key(job)) == values.end()) values.push_back(key(job));
  return values.size();
}
std::u16string UserKey(const PrintSubstJob& job) { return job.user; }
std::u16string ServerKey(const PrintSubstJob& job) { return job.printServer; }

// The scope of the jobs the overruns all shared, at least the fields given.
PrintSubstScope Shared(const std::vector<PrintSubstJob>& overruns) {
  PrintSubstScope scope;
  if (overruns.empty()) return scope;
  const PrintSubstJob& first = overruns.front();
  auto all = [&](std::u16string (*key)(const PrintSubstJob&)) {
    return std::all_of(overruns.begin(), overruns.end(), [&](const PrintSubstJob& j) { return key(j) == key(first); });
  };
  if (all(UserKey)) scope.fields[0] = first.user;
  if (all(PrinterKey)) scope.fields[1] = first.printer;
  if (all(ServerKey)) scope.fields[2] = first.printServer;
  return scope;
}

// Lines of head, the parts and tail, as few as keep each within kEventLineLimit: parts that do
// not fit go to a further line with the same head, so every line carries what the head says
// (the count, the job) and no name is cut. A part longer than any line still goes whole.
std::vector<std::u16string> FitLines(const std::u16string& head, const std::vector<std::u16string>& parts,
                                     const std::u16string& tail) {
  std::vector<std::u16string> lines;
  std::u16string line = head;
  bool empty = true;
  for (const std::u16string& part : parts) {
    if (!empty && line.size() + part.size() + tail.size() > kEventLineLimit) {
      lines.push_back(line + tail);
      line = head;
    }
    line += part;
    empty = false;
  }
  lines.push_back(line + tail);
  return lines;
}

// The names of a scope as parts of FitLines, after "the jobs".
std::vector<std::u16string> ScopeParts(const PrintSubstScope& scope) {
  static const char16_t* const kParts[] = {u" of user \"", u" on printer \"", u" from print server \""};
  std::vector<std::u16string> parts;
  for (size_t i = 0; i < scope.fields.size(); ++i)
    if (scope.fields[i]) parts.push_back(kParts[i] + *scope.fields[i] + u"\"");
  return parts;
}

// The lines that name a job decided without the script: its names whole, its document cut at a
// whole character with "..." where the line would pass kEventLineLimit.
std::vector<std::u16string> LeftOutLines(const PrintSubstJob& job) {
  const std::u16string head = u"PrintSubst of the print-event script was not run for the job \"";
  const std::u16string tail = u": it is decided as without it";
  const std::vector<std::u16string> parts = {u" of user \"" + job.user + u"\"", u" on printer \"" + job.printer + u"\"",
                                             u" from print server \"" + job.printServer + u"\""};
  size_t used = head.size() + 1 + tail.size();
  for (const std::u16string& part : parts) used += part.size();
  std::u16string document = job.document;
  // Names too long to share a line go to further lines anyway: the document keeps a start.
  const size_t room = std::max<size_t>(kEventLineLimit > used ? kEventLineLimit - used : 0, kDocumentKept);
  if (document.size() > room) {
    size_t keep = room > 3 ? room - 3 : 0;
    if (keep > 0 && document[keep - 1] >= 0xD800 && document[keep - 1] <= 0xDBFF) --keep;
    document = document.substr(0, keep) + u"...";
  }
  return FitLines(head + document + u"\"", parts, tail);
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
  std::u16string text = u"the jobs";
  for (const std::u16string& part : ScopeParts(*this)) text += part;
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

std::array<PrintSubstGate::Seen*, 4> PrintSubstGate::SeenOfLocked(const PrintSubstJob& job) {
  const std::u16string keys[] = {job.user, PrinterKey(job), job.printServer};
  std::array<Seen*, 4> seen{};
  for (size_t i = 0; i < seen_.size(); ++i) {
    auto& values = seen_[i];
    if (values.size() >= kValuesKept && !values.contains(keys[i])) values.clear();
    seen[i] = &values[keys[i]];
  }
  seen[3] = &seenAll_;
  return seen;
}

// How many jobs of a scope went without the script, for the line that tells its state.
static std::u16string LeftOutText(uint64_t count) {
  return Format(u"%llu job%s decided without it", static_cast<unsigned long long>(count), count == 1 ? u"" : u"s");
}

// A line that counts jobs of a scope, split where its names would pass the line limit; each
// part names "the jobs" again with the names that did not fit before.
static void TellScope(const std::u16string& head, const PrintSubstScope& scope, std::vector<std::u16string>& lines) {
  if (scope.Whole()) {
    lines.push_back(head + scope.Describe());
    return;
  }
  for (std::u16string& line : FitLines(head + u"the jobs", ScopeParts(scope), u"")) lines.push_back(std::move(line));
}

void PrintSubstGate::NoteLeftOut(FailingScope& failing, const PrintSubstJob& job, std::vector<std::u16string>& lines) {
  ++failing.leftOutCount;
  // Who printed past the script: each job named, the first few of every retry pause.
  if (failing.named >= kLeftOutNamed) return;
  ++failing.named;
  for (std::u16string& line : LeftOutLines(job)) lines.push_back(std::move(line));
}

void PrintSubstGate::ChangeLocked(uint64_t generation, std::vector<std::u16string>& lines) {
  if (seenAny_ && !failing_.empty()) {
    for (const FailingScope& f : failing_)
      TellScope(u"PrintSubst of the print-event script was changed, " + LeftOutText(f.leftOutCount) +
                    u" while it was taken as failing: it is no longer taken as failing for ", f.scope, lines);
  }
  generation_ = generation;
  seenAny_ = true;
  failing_.clear();
  for (auto& values : seen_) values.clear();
  seenAll_ = {};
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
  failing_.insert(failing_.begin(), FailingScope{scope, now_() + retryPause_, false, 0, 0});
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

void PrintSubstGate::OverranLocked(const InFlight& run, std::vector<std::u16string>& lines) {
  const uint64_t ended = ++tick_;
  if (FindFailing(run.job)) return;  // started before its scope was found failing
  // Counted only for the values none of whose runs finished in time, and none overran, while
  // this one was under way: runs that overran together count as one.
  std::array<Seen*, 4> seen = SeenOfLocked(run.job);
  std::array<bool, 4> counted{};
  for (size_t i = 0; i < seen.size(); ++i) {
    if (run.started <= seen[i]->since) continue;
    seen[i]->since = ended;
    seen[i]->overruns.push_back(run.job);
    if (seen[i]->overruns.size() > kOverrunsKept) seen[i]->overruns.erase(seen[i]->overruns.begin());
    counted[i] = true;
  }
  // The narrowest reading first: a wider mark found with it covers it.
  std::vector<PrintSubstScope> marks;
  if (counted[0] && seen[0]->overruns.size() >= kOverrunsToFail) marks.push_back(Shared(seen[0]->overruns));
  if (counted[1] && Distinct(seen[1]->overruns, UserKey) >= kUsersForWider) marks.push_back(Shared(seen[1]->overruns));
  if (counted[2] && Distinct(seen[2]->overruns, UserKey) >= kUsersForWider &&
      Distinct(seen[2]->overruns, PrinterKey) >= kUsersForWider)
    marks.push_back(Shared(seen[2]->overruns));
  if (marks.empty() && counted[3] && seen[3]->overruns.size() >= kOverrunsForWhole) {
    // Nothing shared by the overruns in a row: it overruns for all of them.
    const PrintSubstScope shared = Shared(seen[3]->overruns);
    if (shared.Whole()) marks.push_back(shared);
  }
  for (const PrintSubstScope& scope : marks) {
    if (std::any_of(failing_.begin(), failing_.end(), [&](const FailingScope& f) { return f.scope.Covers(scope); }))
      continue;
    MarkLocked(scope, lines);
  }
}

void PrintSubstGate::InTimeLocked(const PrintSubstJob& job, std::vector<std::u16string>& lines) {
  const uint64_t ended = ++tick_;
  for (Seen* seen : SeenOfLocked(job)) {
    seen->since = ended;
    seen->overruns.clear();
  }
  for (auto f = failing_.begin(); f != failing_.end();) {
    if (!f->scope.Matches(job)) {
      ++f;
      continue;
    }
    TellScope(u"PrintSubst of the print-event script finishes in time again, " + LeftOutText(f->leftOutCount) +
                  u" meanwhile: it decides again ", f->scope, lines);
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
        NoteLeftOut(*failing, job, lines);
      }
    }
    if (!skip) {
      mine = inFlight_.emplace(inFlight_.end());
      mine->generation = generation;
      mine->started = ++tick_;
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
    const bool current = generation == generation_;
    if (current && outcome.overran && !dropped && !leftOut) OverranLocked(*mine, lines);
    inFlight_.erase(mine);
    if (dropped) {
      fate = ScriptRunFate::Dropped;
      count = true;
      status = status >= 0 ? kScriptFailed : status;
    } else if (leftOut) {
      fate = ScriptRunFate::LeftOut;
      count = true;
      status = kScriptTimedOut;
      if (FailingScope* failing = current ? FindFailing(job) : nullptr) NoteLeftOut(*failing, job, lines);
    } else if (outcome.overran) {
      fate = ScriptRunFate::TimedOut;
      count = true;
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
        if (outcome.overran) NoteLeftOut(f, job, lines);
        // How many went without it since, told at most once a pause; the next few named again.
        if (f.leftOutCount > 0)
          TellScope(u"PrintSubst of the print-event script still does not finish in time, " +
                        LeftOutText(f.leftOutCount) + u" since it was found failing or last retried: ",
                    f.scope, lines);
        f.leftOutCount = 0;
        f.named = 0;
      }
    }
  }
  if (count && ledger_) ledger_->Record(ScriptFunction::PrintSubst, fate, ScriptErrorText(outcome.error));
  tellAll();
  return status;
}
