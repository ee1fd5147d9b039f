// How a job of a watched queue ends. Whatever ends it (the gate lets it through, the server
// refuses it, anyone cancels or holds it, it leaves CUPS, it is moved or asked about again),
// its end is recorded here and only here: the one print-log line, the give-back of a charge
// that bought no print, the release record the gate no longer needs, and the end of a job CUPS
// stopped after it printed all it could without documents removed by hand. The job thread, the
// gate and the watcher tell this unit what they saw; none of them writes a line or makes a
// give-back itself (the job thread only sends the give-backs kept here).
//
// A job released behind the gate keeps its print-log line with its release record; the line is
// written "ok" once the gate lets it through, or "cancel Not printed" with a give-back once it
// leaves its queue unprinted. A job the thread ends itself (refused, not held, the server out of
// reach) is logged by the thread's call at once. Where a job is while its thread decides on it
// is the thread's own (JobThread.cpp); once the thread has ended, the job's release record
// (ReleasedJobStore) and CUPS tell where it is.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "Grisholt/ReleasedJobStore.h"

class SpoolerPrinter;

// What CUPS tells of a job, read the same way everywhere.
enum class SpoolerJobEnd {
  kInQueue,     // listed and not finished: it may still print
  kPrinted,     // finished as printed
  kNotPrinted,  // not listed (gone, moved away), cancelled or aborted
  kUnknown,     // the scheduler could not tell now
};

// The reading of one look at the job: rc as GetJob answers it, status its JOB_STATUS_* bits.
SpoolerJobEnd JobEndOf(int rc, uint32_t status);
// Looks at the job now.
SpoolerJobEnd ReadJobEnd(SpoolerPrinter& printer, uint32_t jobId);

class JobOutcome {
 public:
  // The outcome in the store of this process's runtime folder.
  JobOutcome();
  // In a store of its own (tests).
  explicit JobOutcome(ReleasedJobStore store);

  // The gate let the released job through: it is the device's and paid; its kept line is
  // written and its record becomes its pass (kept while its queue lists it).
  void Passed(const std::string& uuid);
  // The job passed the gate and its device got nothing of it (its filters made nothing): what it
  // was charged bought no print and goes back. Its "ok" line stands: it went to its device.
  // False when the job has not passed yet (the gate's word to it is on its way): told again.
  bool NothingPrinted(const std::string& uuid, const std::string& queue, uint32_t jobId);

  // The job thread's own end of a job: its line (the print-log fields, a tab, the outcome and
  // reason) is written now. A line kept with the job's release record is dropped first, so the
  // job is never logged twice.
  void Logged(const std::string& uuid, const std::u16string& line);

  // Released jobs of the queue that it no longer lists are settled by what end tells of each:
  // printed, the record goes with its "ok" line; not printed, the charge is given back and the
  // line says "cancel Not printed"; unknown, it waits for the next call. The number given back.
  int SettleLeft(const std::string& queue, const std::set<uint32_t>& listed,
                 const std::function<SpoolerJobEnd(uint32_t jobId)>& end);
  // Jobs the gate let through without documents the scheduler lost (ReleasedJobStore::MarkInPart):
  // CUPS printed the documents it had and stopped the job for the missing one, where it would
  // stay for good. Each such job the queue lists as stopped is cancelled; its charge, for what
  // printed, stays. The number cancelled.
  int EndStoppedInPart(const std::string& queue, SpoolerPrinter& printer);
  // A queue whose device is not behind the gate: what left it may have printed.
  void ForgetLeft(const std::string& queue, const std::set<uint32_t>& listed);
  // The queue is gone with its jobs; those released to print never passed the gate.
  int QueueRemoved(const std::string& queue);

  // The charge of an answer goes back: the job will not print under it (changed after its
  // verdict, gone before its release). False when it could not be kept on disk; then the
  // job's release record, if any, still names it. The record goes otherwise. wake: the sender
  // delivers it (else the job thread does, before it asks again).
  bool GiveBackAnswer(const PendingGiveBack& giveBack, const std::string& uuid, bool wake);
  // The job's earlier release no longer holds (moved here, changed since): its charge goes back
  // and its record goes. False when it had none.
  bool VoidRelease(const std::string& uuid);
  // The record of a release that the gate passed under an earlier one: nothing to settle.
  void ForgetRelease(const std::string& uuid);

 private:
  // Under the store's lock the record still is `job`: it becomes a give-back (givenBack) or is
  // forgotten; its kept line is written with the outcome. False when it changed meanwhile.
  bool Settle(const ReleasedJob& job, bool printed);
  ReleasedJobStore store_;
};
