#include "Kestrum/jobs/PrintEventQueue.h"

#include <algorithm>
#include <utility>

#include "Kestrum/jobs/PrintEventScript.h"

PrintEventQueue::PrintEventQueue(size_t runners, size_t capacity, ScriptRunLedger* ledger, ScriptLimits limits)
    : runners_(std::max<size_t>(runners, 1)),
      capacity_(std::max<size_t>(capacity, 1)),
      ledger_(ledger),
      workers_(ScriptWorkerPool::WorkerProgram(), runners_, true),
      limits_(limits) {
  limits_.workers = &workers_;
}

PrintEventQueue::~PrintEventQueue() {
  uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped = waiting_.size();
    dropped_ += dropped;
    waiting_.clear();
    for (Running& slot : slots_) {
      if (!slot.script) continue;
      slot.dropped = true;
      workers_.EndRun(slot.worker);
    }
  }
  if (ledger_) ledger_->Record(ScriptFunction::OnPrint, ScriptRunFate::Dropped, {}, dropped);
  wake_.notify_all();
  // A run taken just now may reach its worker after a pass: end the busy ones until none runs.
  {
    std::unique_lock lock(mutex_);
    while (running_ != 0) {
      lock.unlock();
      workers_.EndBusyWorkers();
      lock.lock();
      idle_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ == 0; });
    }
  }
  for (std::thread& thread : threads_) thread.join();
}

uint64_t PrintEventQueue::ChangeLocked(uint64_t generation) {
  generation_ = generation;
  seenAny_ = true;
  // The replaced script's runs, waiting or running, are of no use now: the new one's come next.
  const size_t before = waiting_.size();
  std::erase_if(waiting_, [&](const Run& run) { return run.generation < generation; });
  uint64_t dropped = before - waiting_.size();
  for (Running& slot : slots_) {
    if (!slot.script || slot.dropped || slot.generation >= generation) continue;
    slot.dropped = true;
    workers_.EndRun(slot.worker);
  }
  dropped_ += dropped;
  return dropped;
}

bool PrintEventQueue::Push(Run run) {
  bool queued = false;
  ScriptRunFate fate = ScriptRunFate::LeftOut;
  uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (seenAny_ && run.generation < generation_) {
      ++dropped_;
      fate = ScriptRunFate::Dropped;
    } else {
      if (!seenAny_ || run.generation > generation_) dropped = ChangeLocked(run.generation);
      if (waiting_.size() >= capacity_) {
        ++leftOut_;
      } else {
        waiting_.push_back(std::move(run));
        queued = true;
        // The threads start with the first run: an engine that never runs a script has none.
        if (threads_.empty()) {
          for (size_t i = 0; i < runners_; ++i) {
            Running& slot = slots_.emplace_back();
            threads_.emplace_back([this, &slot] { Serve(slot); });
          }
        }
      }
    }
  }
  if (queued) wake_.notify_one();
  if (ledger_) {
    ledger_->Record(ScriptFunction::OnPrint, ScriptRunFate::Dropped, {}, dropped);
    if (!queued) ledger_->Record(ScriptFunction::OnPrint, fate);
  }
  return queued;
}

void PrintEventQueue::Serve(Running& mine) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Run run = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    mine.script = run.script.get();
    mine.generation = run.generation;
    mine.dropped = false;
    mine.worker.store(-1);
    lock.unlock();
    ScriptLimits limits = limits_;
    limits.running = &mine.worker;
    ScriptRunResult result;
    bool ran = false;
    // A run that cannot even be set up (memory) is one run lost, not the server.
    try {
      result = RunOnPrintScriptWithResult(*run.script, std::move(run.user), std::move(run.printer),
                                          std::move(run.printServer), std::move(run.computer),
                                          std::move(run.document), std::move(run.paperType), run.pages, run.size,
                                          run.color, run.duplex, run.cost, run.printed, std::move(run.reasonName),
                                          run.notPrinted, limits);
      ran = true;
    } catch (...) {
    }
    lock.lock();
    const bool dropped = mine.dropped;
    if (dropped) ++dropped_;
    mine.script = nullptr;
    mine.dropped = false;
    lock.unlock();
    // Counted before the run counts as finished: whoever waits for the queue to be idle finds
    // its fate counted.
    if (ledger_) {
      const std::u16string error = ScriptErrorText(result.error);
      if (dropped) {
        ledger_->Record(ScriptFunction::OnPrint, ScriptRunFate::Dropped);
      } else if (!ran) {
        ledger_->Record(ScriptFunction::OnPrint, ScriptRunFate::Failed, u"The run could not be prepared");
      } else if (result.status != kScriptOk) {
        // The script failed before its functions were called (or ran out of time).
        ledger_->Record(ScriptFunction::OnPrint, result.status == kScriptTimedOut ? ScriptRunFate::TimedOut : ScriptRunFate::Failed,
                        error);
      } else {
        const ScriptFunction functions[] = {ScriptFunction::OnPrint, ScriptFunction::OnNotifyUserExceededQuota};
        for (size_t i = 0; i < result.calls.size() && i < 2; ++i) {
          const ScriptCallResult& call = result.calls[i];
          if (call.defined && call.status != kScriptOk)
            ledger_->Record(functions[i], call.status == kScriptTimedOut ? ScriptRunFate::TimedOut : ScriptRunFate::Failed,
                            error.empty() ? u"The function failed" : error);
        }
      }
    }
    lock.lock();
    --running_;
    ++finished_;
    idle_.notify_all();
  }
}

bool PrintEventQueue::WaitIdle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return waiting_.empty() && running_ == 0; });
}

uint64_t PrintEventQueue::Finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

uint64_t PrintEventQueue::LeftOut() {
  std::lock_guard lock(mutex_);
  return leftOut_;
}

uint64_t PrintEventQueue::Dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}
