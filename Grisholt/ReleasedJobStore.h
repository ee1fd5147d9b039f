// The released-job store: one file per job the connector released with a print verdict (its
// queue, id, identity, what the verdict priced, the charge to give back, its print-log line),
// the marks of jobs the connector holds itself, and the give-backs not yet answered, all in
// <runtime>/released. Written before the job is released, so a restarted connector answers for
// the jobs it released before. How a released job ends is settled by JobOutcome
// (Grisholt/JobOutcome.h); the store only keeps the files.
#pragma once

#include "platform/spooler/Spooler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a verdict priced, as the spooler lists the job: everything its count or its price used.
// A job that differs at its release or at its start is not the job the server decided on.
struct PricedAttributes {
  uint32_t documents = 0, size = 0;
  uint32_t devFields = 0;
  int32_t copies = 0;
  int16_t paper = 0, paperLength = 0, paperWidth = 0, color = 0, duplex = 0;
  // The options the job's filters are given (page ranges, number-up, page-set, media, sides,
  // colour, the driver's own), as the spooler lists them.
  std::string options;
  bool operator==(const PricedAttributes&) const = default;
  // Whether one copy of the job is as it was: only the number of copies may differ, which the
  // message multiplies the counted pages by.
  bool SameCopy(PricedAttributes other) const {
    other.copies = copies;
    return other == *this;
  }
};

// The priced attributes of a job as listed (devMode: its device settings, null when none).
PricedAttributes PricedAttributesOf(const JOB_INFO_2W& job, const DEVMODEW* devMode);

// The job's priced attributes and its lasting identity ("urn:uuid:..."), as the spooler lists
// them now: false when the queue does not have the job.
bool ReadPricedAttributes(SpoolerPrinter& printer, uint32_t jobId, PricedAttributes& out, std::u16string* uuid = nullptr);

// How many of the job's documents (of that many) the scheduler no longer has while it lists the
// job: removed by hand from its spool (CUPS has no request to remove one), they are not printed.
// A document found missing is looked for again (kMissingLooks) before it counts as gone.
uint32_t DocumentsGone(Spooler& spooler, const std::u16string& printer, uint32_t jobId, uint32_t documents);

// A reloading scheduler removes the documents of a job it passes over and the job's door puts
// them back at once, which a busy machine delays: the scheduler may run the job again and answer
// for a document in between. A document is gone only when it is missing at that many looks,
// this far apart.
constexpr int kMissingLooks = 6;
constexpr std::chrono::milliseconds kMissingPause{400};

// A job released with a print verdict.
struct ReleasedJob {
  std::string queue;
  uint32_t jobId = 0;
  std::string uuid;  // "urn:uuid:..." as the spooler gave it
  std::string guid;  // the JobGUID the server priced; empty when not known
  int32_t entryId = 0;  // the server's entry that holds the charge (the answer's pid); 0: none
  PricedAttributes priced;
  // Of its documents, how many its count found gone (DocumentsGone): what it was charged left
  // them out, and the gate lets it through only while the scheduler misses that many. None for a
  // job not counted (priced by the spooler's figures).
  std::optional<uint32_t> documentsGone;
  // The job's print-log line (without its outcome) and the server's reason, written once the
  // job passes the gate ("ok") or leaves its queue without passing ("cancel"); empty: written
  // by the job's thread already.
  std::u16string logLine, logReason;
};

// The give-back of the charge of a job that was released with a print verdict and did not
// print: the server's entry of that JobGUID is voided and its charge returned.
struct PendingGiveBack {
  std::string guid;
  int32_t entryId = 0;
  std::string queue;  // where the job was, for the event log
  uint32_t jobId = 0;
};

// The released jobs of this connector, one file each in <runtime>/released. Safe from any thread.
class ReleasedJobStore {
 public:
  // The store of the runtime folder of this process.
  ReleasedJobStore();
  // A store in its own folder (tests).
  explicit ReleasedJobStore(std::string folder);

  // Keeps the job, on disk before it returns: 0, or an errno code (EINVAL: no usable uuid).
  int Record(const ReleasedJob& job);
  // The job kept under that uuid, in whichever queue it was released.
  bool Find(const std::string& uuid, ReleasedJob& job) const;
  // Forgets the job.
  void Forget(const std::string& uuid);
  // The job's kept print-log line goes (its thread wrote the job's line itself); read and
  // written as one step, so a release recorded meanwhile is not overwritten. True when a line
  // was kept and is gone.
  bool DropLogLine(const std::string& uuid);
  // The released jobs kept for the queue.
  std::vector<ReleasedJob> JobsOf(const std::string& queue) const;
  // If the job is still kept as `expected` (not released anew meanwhile): with giveBack, its
  // charge becomes a pending give-back (on disk first); then it is forgotten. False when it
  // changed, or its give-back could not be kept.
  bool Take(const ReleasedJob& expected, bool giveBack);
  // Keeps a give-back until GiveBackDone, on disk before it returns: 0, or an errno code
  // (EINVAL: no usable GUID or no entry).
  int AddGiveBack(const PendingGiveBack& giveBack);
  // Whether a job released with a print verdict is kept for the queue.
  bool HasJobsOf(const std::string& queue) const;

  // A job the connector holds through the scheduler itself (on a gated queue, where the gate
  // holds the rest): kept so that it is told from a hold of its submitter's, also after a
  // restart. Forgotten at its release, or with the job.
  int MarkHeld(const std::string& uuid, const std::string& queue, uint32_t jobId);
  bool HeldByUs(const std::string& uuid) const;
  void ForgetHeld(const std::string& uuid);
  // A job released to print without documents the scheduler lost (removed by hand): CUPS prints
  // the ones it still has, then stops the job for the missing one. Kept until the job leaves, so
  // that the stopped job is ended once it passed the gate (JobOutcome::EndStoppedInPart).
  int MarkInPart(const std::string& uuid, const std::string& queue, uint32_t jobId);
  // The ids and identities of the queue's jobs so marked.
  std::vector<std::pair<uint32_t, std::string>> InPartOf(const std::string& queue) const;

  // The marks (held by us, passed, in part) of the queue's jobs whose ids are not listed go with their jobs.
  void ForgetMarksUnlisted(const std::string& queue, const std::set<uint32_t>& listed);
  // Whether any job of the queue is marked (held by us, passed, in part): its watcher then lists the
  // queue now and then, so that the marks go with their jobs on a queue with no more events.
  bool HasMarksOf(const std::string& queue) const;

  // A job the gate let through stays known as passed, with its release record, while its queue
  // lists it: a scheduler that runs it again (restarted while the device printed it) brings it
  // back to the door, also after a restart of the connector, and it is not logged again.
  // TakePassed: if the job is still kept as `expected`, its record becomes its pass; false when
  // it changed meanwhile, or the pass could not be kept.
  bool TakePassed(const ReleasedJob& expected);
  // How often the gate let the job through while its queue listed it.
  uint32_t Passes(const std::string& uuid) const;
  // The job passed the gate, in that queue under that id, and its device got nothing of it: the
  // charge its pass keeps becomes a pending give-back (on disk first) and the pass keeps no
  // charge. The entry given back; 0 when there was none (or it could not be kept); -1 when the
  // job is released and not through the gate yet (the gate's word to it is on its way).
  int GiveBackPassed(const std::string& uuid, const std::string& queue, uint32_t jobId);

  // The give-backs not yet answered by the server; with a GUID, those of that job only.
  std::vector<PendingGiveBack> PendingGiveBacks(const std::string& guid = "") const;
  void GiveBackDone(const PendingGiveBack& giveBack);

 private:
  // The file of a job by its ending; a mark is a file of its queue and job.
  std::string FileOf(const std::string& uuid, const char* ending) const;
  int Mark(const std::string& uuid, const char* ending, const std::string& queue, uint32_t jobId);
  std::string PathOf(const std::string& uuid) const;
  // Calls visit with each mark of the queue until it answers false.
  void ForEachMarkOf(const std::string& queue,
                     const std::function<bool(const std::string& path, uint32_t jobId)>& visit) const;
  std::string HeldPathOf(const std::string& uuid) const;
  std::string PassedPathOf(const std::string& uuid) const;
  std::string GiveBackPathOf(const PendingGiveBack& giveBack) const;
  std::string folder_;
};
