// The print gate: the connector's side of the wrapper backend ("velmora", Grisholt/backend/)
// through which a watched queue sends each job to its device. When CUPS starts a job, the
// backend (the door) asks the gate over the pipe "VelmoraPrintGate" in the runtime folder; the
// gate answers "print" only for a job the connector released with a print verdict and whose
// priced attributes are still those the verdict priced. Any other job of the queue (one not
// decided yet, a job changed since its release, one of a queue not watched yet) waits at the door
// ("wait"), its input read aside, while the queue's watcher takes it up: its verdict lets it
// through (Recheck), or the job is cancelled or held through the scheduler once the door has read
// all of its input. Only a request that is not the job the queue lists is answered "hold". A door
// whose connector is away asks again until one answers.
//
// The released state is kept per job as a file in <runtime>/released, written before the job
// is released, so a restarted connector answers for the jobs it released before. How a released
// job ends (passed, left unprinted, given back) is settled by JobOutcome (Grisholt/JobOutcome.h);
// the store below only keeps the files.
#pragma once

#include "platform/spooler/PrintGateWait.h"
#include "platform/spooler/Spooler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What a verdict priced, as the spooler lists the job: a job that differs at its release or at
// its start is not the job the server decided on. pages is kept for the file's form; it is 0.
struct PricedAttributes {
  uint32_t pages = 0, size = 0;
  uint32_t devFields = 0;
  int32_t copies = 0;
  int16_t paper = 0, paperLength = 0, paperWidth = 0, color = 0, duplex = 0;
  bool operator==(const PricedAttributes&) const = default;
};

// The priced attributes of a job as listed (devMode: its device settings, null when none).
PricedAttributes PricedAttributesOf(const JOB_INFO_2W& job, const DEVMODEW* devMode);

// The job's priced attributes and its lasting identity ("urn:uuid:..."), as the spooler lists
// them now: false when the queue does not have the job.
bool ReadPricedAttributes(SpoolerPrinter& printer, uint32_t jobId, PricedAttributes& out, std::u16string* uuid = nullptr);

// A job released with a print verdict.
struct ReleasedJob {
  std::string queue;
  uint32_t jobId = 0;
  std::string uuid;  // "urn:uuid:..." as the spooler gave it
  std::string guid;  // the JobGUID the server priced; empty when not known
  int32_t entryId = 0;  // the server's entry that holds the charge (the answer's pid); 0: none
  PricedAttributes priced;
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
  // The marks of the queue's jobs whose ids are not listed go with their jobs.
  void ForgetHeldUnlisted(const std::string& queue, const std::set<uint32_t>& listed);

  // The give-backs not yet answered by the server; with a GUID, those of that job only.
  std::vector<PendingGiveBack> PendingGiveBacks(const std::string& guid = "") const;
  void GiveBackDone(const PendingGiveBack& giveBack);

 private:
  std::string PathOf(const std::string& uuid) const;
  std::string HeldPathOf(const std::string& uuid) const;
  std::string GiveBackPathOf(const PendingGiveBack& giveBack) const;
  std::string folder_;
};

// What the spooler says of a job now, for the gate's answer: false when it has no such job.
using GateJobLookup = std::function<bool(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced)>;

// The gate's answer to one request of the backend ("job-id=N\njob-uuid=urn:uuid:...\nprinter=Q\n",
// and "class=C\n" for a job sent to the class C that runs on its printer Q): "print" for a
// released job the spooler still lists under that id, uuid and queue (the class, when there is
// one) with the priced attributes it was released with; "hold" for anything else.
std::string PrintGateAnswer(const ReleasedJobStore& store, std::string_view request, const GateJobLookup& lookup);

// The gate's listener: one per process, running while some watcher uses it.
class PrintGate {
 public:
  // Starts the listener for the first user: 0, or an errno code (the gate is then not there, and
  // queues are not gated).
  static int Acquire();
  // Stops it after its last user.
  static void Release();
  // The socket the listener serves; "" while none runs.
  static std::string SocketPath();
  // The pipe's name in the runtime folder.
  static constexpr const char* kPipeName = "VelmoraPrintGate";

  // Whether the job (of the queue, or of the class it was sent to) waits at the door now (also
  // while the gate answers it anew).
  static bool IsWaiting(const std::string& queue, uint32_t jobId);
  // How a wait for a door's input ended.
  enum class DoorWait { kRead, kTimedOut, kStopped };
  // Waits, at most that long, until the job's door has all its input read (its filters done): a
  // job of several documents stopped before its last one reached the door leaves CUPS 2.4's
  // queue busy for good. A door out for a recheck still counts as there; while no door waits
  // and onItsWay says one is coming (the job listed as printing), it is waited for. kRead at
  // once for a job with no door and none coming; kStopped once stop says so.
  static DoorWait AwaitInputRead(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest,
                                 const std::function<bool()>& stop = {},
                                 const std::function<bool()>& onItsWay = {});
  // Whether the gate let the job ("urn:uuid:...") through lately, in this process; Passes: how
  // often.
  static bool Passed(const std::string& uuid);
  static size_t Passes(const std::string& uuid);
  // The job's waiting backends are answered anew: "print" once it is released as it is now.
  static void Recheck(const std::string& uuid);
  // What wakes the queue's watcher when one of its jobs comes to wait; an empty one: nothing.
  static void SetQueueWake(const std::string& queue, std::function<void()> wake);
  // What the job waits for now (its count, the server's verdict, the converter): told to its
  // door, if it waits there, and in the "wait" answer of a door that comes later, so that the
  // job's owner reads it in the job's state message. A door of an older build is not told.
  static void SetWaitReason(const std::string& queue, uint32_t jobId, GateWaitReason reason);
};
