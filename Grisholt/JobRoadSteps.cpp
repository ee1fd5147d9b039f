// The connector's own stretches of a job's road: the recount, the redirect, the grey or
// watermarked reprint and the page images.
//
// A job the connector reprints comes back through a queue watcher as a new job. It is known
// again by the printer and the job id that its raw print returned (the spooler names them), so
// two jobs of equal size are never mistaken for each other; the size key is the fallback only
// when the spooler named no id.
#include "Grisholt/JobRoadSteps.h"
#include "Grisholt/PrintGate.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <chrono>
#include <ctime>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/DocumentFilters.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/JobStateChange.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/ReleasedJobStore.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/SpoolData.h"
#include "Grisholt/UncountedJobs.h"
#include "common/Amount.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "platform/spooler/Spooler.h"
#include "platform/text/CharsetConvert.h"

namespace {

constexpr int kCopyAttempts = 15;
constexpr size_t kRedirectSlots = 128;
constexpr size_t kTransformedKeep = 100;
constexpr const char16_t* kRedirectLock = u"MUTEX_GRISHOLT_REDIR";

// A reprint on another printer that has not come back yet.
struct RedirectSlot {
  std::u16string printer;  // where it was printed
  uint32_t jobId = 0;      // its id there; 0 when the spooler named none
  std::u16string key;      // the size key of its data; empty: the slot is free
  std::u16string user;
};
std::array<RedirectSlot, kRedirectSlots> g_redirects;  // under the redirect lock

// The held job's spool data copied to a new temporary file of that kind; "" when it failed.
std::u16string CopyHeldJob(CJobInfo& job, const std::u16string& prefix) {
  SpoolDataHandle reader = OpenJobForRead(job.PrinterName, static_cast<uint32_t>(job.JobId));
  DeleteOldTempFiles(GetTempDirectory(), prefix.substr(0, 3), kTempFileAge);
  std::u16string copy = CopySpoolToTempFile(reader, prefix);
  CloseJobRead(reader);
  return copy;
}

// Prints the file as a raw job named like the held job: 1 with the new job's id, else 0.
int PrintFile(const std::u16string& file, const std::u16string& printer, const std::u16string& document,
              uint32_t& newJobId) {
  newJobId = 0;
  uint32_t count = 0;
  std::vector<uint8_t> buffer;
  if (!CJobInfo::ReadFileToMemory(file, &count, &buffer)) {
    WriteDebugTraceShort(u"Failed to allocate memory for and read file ", file);
    return 0;
  }
  if (!CJobInfo::SendRawToPrinter(printer, document, buffer.data(), count, newJobId)) {
    WriteDebugTraceShort(u"Failed to send data to the printer ", printer);
    return 0;
  }
  WriteDebugTraceShort(u"Data sent to printer ", printer);
  return 1;
}

// Deletes the held job once its replacement was printed; the thread then ends.
void DeleteReplacedJob(CJobInfo& job, const char16_t* okTrace, const char16_t* errorTrace) {
  CProcessMutexLock lock(job.LockName);
  job.State = kJobFinished;
  job.Decision = 0;
  if (!job.PrinterHandle) return;
  const int rc = CancelJob({*job.PrinterHandle, static_cast<uint32_t>(job.JobId), WideToUtf8NoThrow(job.JobUuid),
                            WideToUtf8NoThrow(job.WatchedPrinter)});
  job.PrinterHandle.reset();
  if (rc != 0)
    WriteDebugTraceShort(errorTrace, IntToText(rc));
  else
    WriteDebugTraceShort(okTrace, IntToText(job.JobId));
}

// A job the connector redirected to this printer comes back: it gets the user of the job it
// replaced. Matched by its id; by the size key (when given) only for a reprint whose id the
// spooler did not name. The caller holds the record lock.
void RestoreRedirectedUser(CJobInfo& job, const std::u16string& key) {
  CGlobalMutexLock lock(kRedirectLock);
  for (RedirectSlot& slot : g_redirects) {
    if (slot.key.empty()) continue;
    const bool match = slot.jobId != 0
                           ? slot.printer == job.PrinterName && slot.jobId == static_cast<uint32_t>(job.JobId)
                           : !key.empty() && slot.key == key;
    if (!match) continue;
    if (!slot.user.empty()) {
      job.UserName = slot.user;
      job.UserRestored = 1;
    }
    job.Reprinted = 1;
    slot = RedirectSlot{};
    return;
  }
}

// A transformed copy the connector printed on this printer comes back: it gets the user of the
// job it replaced. Under the watcher's lock, then the record lock.
void RestoreTransformedUser(CJobInfo& job) {
  CPrinterWatchThread1* watcher = job.Watcher;
  if (!watcher) return;
  CGlobalMutexLock watcherLock(watcher->Md5Cache.lockName);
  CProcessMutexLock lock(job.LockName);
  const std::u16string key = IntToText(job.JobId);
  auto it = std::find(watcher->TransformedKeys.begin(), watcher->TransformedKeys.end(), key);
  if (it == watcher->TransformedKeys.end()) return;
  watcher->TransformedKeys.erase(it);
  auto user = watcher->TransformedUsers.find(key);
  if (user != watcher->TransformedUsers.end()) {
    job.UserName = user->second;
    job.UserRestored = 1;
    watcher->TransformedUsers.erase(user);
  }
  watcher->TransformedJobs.erase(key);
  job.Reprinted = 1;
}

// Fills a free slot of the redirect table (the caller holds the redirect lock); when none is
// free the oldest reprints are given up.
void RememberReprint(const std::u16string& printer, uint32_t jobId, const std::u16string& key,
                     const std::u16string& user) {
  auto free = std::find_if(g_redirects.begin(), g_redirects.end(), [](const RedirectSlot& s) { return s.key.empty(); });
  if (free == g_redirects.end()) {
    g_redirects.fill(RedirectSlot{});
    free = g_redirects.begin();
  }
  *free = RedirectSlot{printer, jobId, key, user};
}

// The spooler's name of a user from the name the server logged: the job's messages qualify it
// with this computer again, so the "\\COMPUTER\" in front is taken off.
std::u16string SpoolerUserOf(const std::u16string& logged) {
  if (logged.size() < 3 || logged[0] != u'\\' || logged[1] != u'\\') return logged;
  const size_t end = logged.find(u'\\', 2);
  return end == std::u16string::npos ? logged : logged.substr(end + 1);
}

}  // namespace

void RestoreReprintedUser(CJobInfo& job) {
  CProcessMutexLock lock(job.LockName);
  RestoreRedirectedUser(job, u"");
}

int ReprintForUser(const std::u16string& printer, const std::u16string& document, const std::string& data,
                   const std::u16string& user, int& error) {
  // The slot is filled under the same lock as the print, so the returning job cannot be looked
  // up before it is there.
  CGlobalMutexLock redirectLock(kRedirectLock);
  uint32_t jobId = 0;
  error = PrintRawJob(printer, document, data, jobId);
  if (error != 0) return 0;
  const std::u16string spoolerUser = SpoolerUserOf(user);
  if (!spoolerUser.empty()) RememberReprint(printer, jobId, UInt64ToText(data.size()), spoolerUser);
  return 1;
}

namespace {

// Whether the job left its queue (cancelled, aborted, printed or gone) or, not held when it was
// first looked at, was held by someone since: its count is no longer wanted. Asked only while
// the count waits (for the converter, for its filters); the spooler is asked at most every half
// second, and not at all by a job thread without a printer handle.
class JobWatch {
 public:
  explicit JobWatch(CJobInfo& job) : job_(job) {}
  bool Left() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return left_;
    next_ = now + std::chrono::milliseconds(500);
    const uint32_t status = Look();
    if (!looked_) heldAtStart_ = status & JOB_STATUS_PAUSED;
    looked_ = true;
    left_ = gone_ || (status & (JOB_STATUS_DELETED | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0 ||
            (!heldAtStart_ && (status & JOB_STATUS_PAUSED) != 0);
    return left_;
  }
  bool Gone() {
    Left();
    return gone_ || left_;
  }

 private:
  uint32_t Look() {
    if (!job_.PrinterHandle) return 0;
    JOB_INFO_2W listed;
    const int rc = job_.PrinterHandle->GetJob(static_cast<uint32_t>(job_.JobId), listed, nullptr);
    gone_ = gone_ || rc == EINVAL;
    return rc == 0 ? listed.Status : 0;
  }
  CJobInfo& job_;
  uint32_t heldAtStart_ = 0;
  bool looked_ = false, gone_ = false, left_ = false;
  std::chrono::steady_clock::time_point next_{};
};

// The job cannot be counted now: the count is left for later without a line (a stop, the job
// gone or held by someone else) or with one (reason).
void CountNotMade(CJobInfo& job, const std::u16string& reason) {
  if (!reason.empty() && !job.StopEvent.IsSet()) job.NoteRecountFailed(reason);
  else job.RecountFailed = true;
}

// With the converter not running, no count: the job is held. One the connector holds from its
// arrival waits here; one of a gated queue is held by its thread and released by the waiter when
// the converter runs. True when the count can go on now.
bool ConverterReady(CJobInfo& job, JobWatch& watch) {
  if (ConverterRuns()) return true;
  const std::u16string reason = ConverterAbsence();
  if (job.Watcher && job.Watcher->JobsWaitAtGate()) {
    CountNotMade(job, reason);
    std::u16string queue, uuid;
    {
      CProcessMutexLock lock(job.LockName);
      queue = job.WatchedPrinter;
      uuid = job.JobUuid;
    }
    // Its door shows why before the job is held there.
    PrintGate::SetWaitReason(WideToUtf8NoThrow(queue), static_cast<uint32_t>(job.JobId), GateWaitReason::kConverter);
    ReleaseWhenConverterRuns(queue, static_cast<uint32_t>(job.JobId), WideToUtf8NoThrow(uuid));
    return false;
  }
  job.NoteRecountFailed(reason);
  if (!AwaitConverter(job, [&watch] { return watch.Gone(); })) return false;
  job.RecountFailed = false;
  WriteDebugTraceShort(u"The converter runs again: counting ", IntToText(job.JobId));
  return true;
}

// Each document of the job as the device prints it, counted by the converter. False when the
// scheduler stopped answering while the documents or the filters' setup were read from it (a
// restart, a reload): the count is then not made, and no reason is given.
bool CountDocuments(CJobInfo& job, JobWatch& watch);

// Whether the job's queue lists it now.
bool StillListed(CJobInfo& job) {
  JOB_INFO_2W listed;
  return job.PrinterHandle && job.PrinterHandle->GetJob(static_cast<uint32_t>(job.JobId), listed, nullptr) == 0;
}

// How often a count the scheduler cut short is made again before the job is held for want of one.
constexpr int kCountsCutShort = 5;

// Whether a failed request to the scheduler says it did not answer (gone, restarting, busy)
// rather than that it has nothing to give.
bool SchedulerSilent(int rc) {
  return rc == EIO || rc == EAGAIN || rc == ECONNREFUSED || rc == ECONNRESET || rc == EBUSY || rc == ETIMEDOUT ||
         rc == EPIPE || rc == ENOTCONN;
}

// Waits until the scheduler answers for the job again: false on the job's stop, or when it no
// longer has the job.
bool AwaitScheduler(CJobInfo& job, JobWatch& watch) {
  for (;;) {
    if (job.StopEvent.IsSet() || !job.PrinterHandle) return false;
    JOB_INFO_2W listed;
    const int rc = job.PrinterHandle->GetJob(static_cast<uint32_t>(job.JobId), listed, nullptr);
    if (rc == 0) return !watch.Gone();
    if (rc == EINVAL) return false;
    job.StopEvent.WaitFor(std::chrono::milliseconds(500));
  }
}

}  // namespace

void RecountJobFromSpool(CJobInfo& job) {
  if (job.RecalcEnable == 0) return;
  // A reprint of ours is known by its id before the server is asked, so that the instructions
  // and the verdict are for the user of the job it replaced.
  RestoreTransformedUser(job);
  {
    CProcessMutexLock lock(job.LockName);
    RestoreRedirectedUser(job, u"");
  }
  JobWatch watch(job);
  // A converter that stops or crashes during the count leaves the job to wait for it as well.
  // A scheduler that stops answering while the documents are read from it (restarted, reloaded)
  // is no fault of the job's: the count is made again once it answers, and the job is held for
  // an administrator only if that keeps happening.
  int cutShort = 0;
  for (int round = 0; round < 3; ++round) {
    if (!ConverterReady(job, watch)) return;
    if (!CountDocuments(job, watch)) {
      job.RecountFailed = true;
      if (++cutShort >= kCountsCutShort) {
        if (!job.StopEvent.IsSet() && !watch.Gone()) job.NoteRecountFailed(u"the scheduler did not hand over a document");
        return;
      }
      if (!AwaitScheduler(job, watch)) return;
      WriteDebugTraceShort(u"The scheduler answers again: counting ", IntToText(job.JobId));
      job.RecountFailed = false;
      --round;
      continue;
    }
    if (!job.RecountFailed || job.StopEvent.IsSet() || watch.Gone() || ConverterRuns()) return;
    job.RecountFailed = false;
  }
  job.RecountFailed = true;
}

uint32_t DocumentsGoneFrom(CJobInfo& job) {
  uint32_t documents = 0;
  std::u16string printer;
  {
    CProcessMutexLock lock(job.LockName);
    documents = job.Documents;
    printer = job.PrinterName;
  }
  const uint32_t gone = DocumentsGone(CurrentSpooler(), printer, static_cast<uint32_t>(job.JobId), documents);
  // A job that left its queue has no document at all: none is gone from it.
  return gone > 0 && StillListed(job) ? gone : 0;
}

namespace {

bool CountDocuments(CJobInfo& job, JobWatch& watch) {
  {
    CProcessMutexLock lock(job.LockName);
    DeleteOldTempFiles(GetTempDirectory(), u"PRE", kTempFileAge);
  }
  job.Counted.Clear();
  SpoolerClock& clock = CurrentSpooler().Clock();
  uint32_t documents = 0;
  bool ranged = false;
  {
    CProcessMutexLock lock(job.LockName);
    documents = job.Documents;
    ranged = !job.PageRanges.empty();
  }
  // What the queue's filters are given besides the documents. A spooler that runs no filters
  // hands its documents on as they are.
  JobFilterSetup setup;
  int setupRead = CurrentSpooler().GetJobFilterSetup(job.PrinterName, static_cast<uint32_t>(job.JobId), setup);
  // A scheduler busy just now is asked again before the job is held for want of a count.
  for (int attempt = 1; setupRead != 0 && setupRead != ENOTSUP && setupRead != EINVAL && attempt < 3 &&
                        !job.StopEvent.IsSet();
       ++attempt) {
    clock.Sleep(std::chrono::milliseconds(500));
    setup = JobFilterSetup{};
    setupRead = CurrentSpooler().GetJobFilterSetup(job.PrinterName, static_cast<uint32_t>(job.JobId), setup);
  }
  if (setupRead == EINVAL) return true;  // the job is gone: nothing to count
  struct DriverCopy {
    const std::string& path;
    ~DriverCopy() {
      if (!path.empty()) unlink(path.c_str());
    }
  } driverCopy{setup.ppd};
  if (SchedulerSilent(setupRead)) return false;
  if (setupRead != 0 && setupRead != ENOTSUP) {
    CountNotMade(job, u"the queue's filters could not be read");
    return true;
  }

  // Document by document (two PDF files end to end are no PDF file): each counted as the
  // filters print it, banner pages left out. The laid-out documents of a job share its disk bound.
  std::vector<CJobInfo::SpoolCopy> copies;
  auto removeCopies = [&copies] {
    for (const CJobInfo::SpoolCopy& one : copies) RemoveFile(one.path);
  };
  uint64_t diskUsed = 0;
  uint32_t documentsGone = 0;
  const uint64_t diskBound = CurrentCountFilterBounds().diskBytes;
  for (uint32_t document = 1; document <= std::max<uint32_t>(documents, 1); ++document) {
    std::u16string one;
    std::string format;
    bool banner = false;
    bool gone = false;    // removed from the job its queue still lists
    bool silent = false;  // the scheduler did not answer the last try
    int missing = 0;      // looks that found it missing or refused (see kMissingLooks)
    for (int attempt = 0; attempt < kCopyAttempts && one.empty(); ++attempt) {
      if (job.StopEvent.IsSet()) break;
      int rc = 0;
      bool lookAgain = false;  // missing or refused for now: looked for again a moment later
      {
        // Held for the read only: the pauses between tries leave the job to the other threads.
        CProcessMutexLock lock(job.LockName);
        SpoolDataHandle reader;
        rc = CurrentSpooler().OpenJobDocumentForRead(job.PrinterName, static_cast<uint32_t>(job.JobId),
                                                     static_cast<int>(document), reader);
        banner = rc == ENODATA;  // a banner page: not the job's own
        gone = rc == EINVAL && StillListed(job);
        // A scheduler that just reloaded refuses a read for a moment too.
        lookAgain = (gone || rc == EACCES) && ++missing < kMissingLooks;
        if (rc == 0) {
          format = reader->Format();
          one = CopySpoolToTempFile(reader, u"PRE");
        }
        CloseJobRead(reader);
      }
      if (lookAgain) {
        gone = false;
        clock.Sleep(kMissingPause);
        continue;
      }
      if (banner || gone) break;
      silent = one.empty() && SchedulerSilent(rc);
      if (one.empty() && rc != 0 && !silent) break;
      if (one.empty()) clock.Sleep(std::chrono::milliseconds(500));
    }
    if (banner) continue;
    if (gone) {
      ++documentsGone;
      continue;
    }
    if (one.empty()) {
      removeCopies();
      if (silent && !job.StopEvent.IsSet() && !watch.Gone()) return false;
      CountNotMade(job, watch.Gone() ? u"" : u"a document could not be read");
      return true;
    }
    if (!NeedsFilters(format, setup)) {
      copies.push_back({one, false});
      continue;
    }
    const FilterRun run = FilterToPdf(one, format, setup, diskBound > diskUsed ? diskBound - diskUsed : 0,
                                      [&job, &watch] { return job.StopEvent.IsSet() || watch.Left(); });
    RemoveFile(one);
    if (run.end != FilterEnd::kDone) {
      removeCopies();
      CountNotMade(job, FilterEndText(run.end));
      return true;
    }
    diskUsed += GetFileSizeByName(run.pdf);
    copies.push_back({run.pdf, true});
  }
  if (job.StopEvent.IsSet() || copies.empty()) {
    removeCopies();
    CountNotMade(job, copies.empty() ? u"the job holds no document" : u"");
    return true;
  }
  job.DocumentsGone = documentsGone;
  // One document as it came: the connector's own reprints are known again by its size.
  if (copies.size() == 1 && !copies.front().laidOut && !ranged && documents <= 1) {
    const std::u16string& copy = copies.front().path;
    WriteDebugTraceShort(u"Spool file name for pre calc - ", copy);
    {
      CProcessMutexLock lock(job.LockName);
      const std::u16string key = SpoolFileSizeKey(copy);
      if (!key.empty()) RestoreRedirectedUser(job, key);
    }
    job.RecalcFromSpoolFile(copy, [&watch] { return watch.Left(); });
    return true;
  }
  WriteDebugTraceShort(u"Spool documents for pre calc - ", IntToText(static_cast<int32_t>(copies.size())));
  job.RecalcFromSpoolCopies(copies, [&watch] { return watch.Left(); });
  return true;
}

}  // namespace

bool RedirectJob(CJobInfo& job) {
  if (job.Reprinted) return false;
  std::vector<std::u16string> printers;
  if (CurrentSpooler().EnumPrinters(printers) != 0) {
    WriteDebugTraceShort(u"EnumPrinters error", u"");
    return false;
  }
  std::u16string target;
  {
    CProcessMutexLock lock(job.LockName);
    target = job.Instructions.RedirectPrinter;
  }
  bool present = false;
  for (const std::u16string& name : printers) present = present || name == target;
  if (!present || target.empty()) return false;

  bool redirected = false;
  {
    CProcessMutexLock lock(job.LockName);
    const std::u16string copy = CopyHeldJob(job, u"RSND");
    WriteDebugTraceShort(u"Spool file name for pre calc - ", copy);
    WriteDebugTraceShort(u"Attempting to send file ", copy);
    WriteDebugTraceShort(u"to printer  ", target);
    if (!copy.empty()) {
      // The slot is filled under the same lock as the print, so the returning job cannot be
      // looked up before it is there.
      CGlobalMutexLock redirectLock(kRedirectLock);
      uint32_t newJobId = 0;
      if (PrintFile(copy, target, job.Document, newJobId)) {
        RememberReprint(target, newJobId, SpoolFileSizeKey(copy), job.UserName);
        job.UserRestored = 1;
        redirected = true;
      }
    }
    RemoveFile(copy);
  }
  if (!redirected) return false;
  DeleteReplacedJob(job, u"Delete print job with code ", u"Delete print job with code ");
  return true;
}

bool TransformJob(CJobInfo& job) {
  CPrinterWatchThread1* watcher = job.Watcher;
  if (!watcher || job.Reprinted) return false;
  std::u16string copy;
  JobTransform instructions;
  {
    CProcessMutexLock lock(job.LockName);
    copy = CopyHeldJob(job, u"TFM");
    instructions = job.Instructions;
  }
  WriteDebugTraceShort(u"WMEnable or GrayEnable is ON. File - ", copy);

  WriteDebugTraceShort(u"Start Transforming file - ", copy);
  Quorreth handoff(instructions, copy, nullptr, job.RecalcEnable);
  if (!handoff.available) return false;
  std::u16string transformed;
  const int made = handoff.MakeTransform(job, transformed);
  WriteDebugTraceShort(u"MakeTransform return ", made ? u"TRUE" : u"FALSE");
  if (!made) {
    WriteDebugTraceShort(u"Cannot find or create Transformed file", u"");
    return false;
  }
  WriteDebugTraceShort(u"Transformed file created - ", transformed);

  // Printed first; the held job is deleted only once its replacement is in the queue, so a
  // failed print leaves the held job to its verdict.
  bool printed = false;
  {
    CGlobalMutexLock watcherLock(watcher->Md5Cache.lockName);
    CProcessMutexLock lock(job.LockName);
    WriteDebugTraceShort(u"Attempting to send file ", transformed);
    WriteDebugTraceShort(u"to printer  ", job.PrinterName);
    uint32_t newJobId = 0;
    if (PrintFile(transformed, job.PrinterName, job.Document, newJobId)) {
      printed = true;
      if (watcher->TransformedKeys.size() > kTransformedKeep) {
        const std::u16string oldest = watcher->TransformedKeys.front();
        watcher->TransformedKeys.pop_front();
        watcher->TransformedUsers.erase(oldest);
        watcher->TransformedJobs.erase(oldest);
      }
      const std::u16string key = IntToText(static_cast<int32_t>(newJobId));
      watcher->TransformedKeys.push_back(key);
      watcher->TransformedUsers[key] = job.UserName;
      watcher->TransformedJobs[key] = CPrinterWatchThread1::TransformedJob{job.UserName, job.Document, time(nullptr)};
      job.UserRestored = 1;
    }
  }
  RemoveFile(transformed);
  if (!printed) return false;
  WriteDebugTraceShort(u"Start deleting print job for Transforming -", IntToText(job.JobId));
  DeleteReplacedJob(job, u"Delete print job for Transforming OK -", u"Delete print job for Transforming with err code");
  return true;
}

void SendPageImages(CJobInfo& job, const std::u16string& spoolCopy) {
  std::u16string datatype;
  {
    CProcessMutexLock lock(job.LockName);
    datatype = job.Datatype;
  }
  const bool emf = datatype.find(u"EMF") != std::u16string::npos || datatype.find(u"emf") != std::u16string::npos;
  CJobImageInfo images(job.JobGUID, spoolCopy, emf ? 1 : 0);
  images.LockName = job.LockName;
  images.ImagesEnable = static_cast<uint8_t>(job.Instructions.ImagesEnable != 0);
  images.SpoolerEnable = static_cast<uint8_t>(job.Instructions.SpoolerEnable != 0);
  images.ImagesType = job.Instructions.ImagesType;
  images.ImagesSavePagesMaxCount = job.Instructions.ImagesSavePagesMaxCount;
  images.ImagesSaveLongPixelLength = job.Instructions.ImagesSaveLongPixelLength;
  images.WorkMode = 3;
  images.Quality = 80;
  images.Process(job);
  // The documents the count kept serve the page images alone.
  job.Counted.Clear();
}
