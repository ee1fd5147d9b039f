#include "Grisholt/PrinterWatchThread1.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/GiveBack.h"
#include "Grisholt/JobOutcome.h"
#include "Grisholt/JobStateChange.h"
#include "Grisholt/PrintGate.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "common/ErrorText.h"
#include "common/GlobalMutexLock.h"
#include "common/Guid.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

using namespace std::chrono_literals;

// How long one wait for notifications lasts before the pass runs again on a quiet queue.
const auto kQuietWait = 60s;
// How often the kept released state of jobs gone from the queue is removed.
const auto kForgetInterval = 10s;
// After a listing, a pause this many times as long as the listing took (at most the longest)
// before the next: listings then take a small share of the spooler's time whatever the backlog.
const int kListingPauseFactor = 20;
const auto kLongestListingPause = 2s;
// A job come to the door of a queue whose last listing held at most this many jobs ends the
// pause: jobs reach a queue's door one at a time, and so short a listing costs little.
const size_t kQuietQueueJobs = 2;
// How long a queue may show a job printing that it does not have before it is told.
const auto kWedgedAfter = 60s;
// How often a job the print gate sent back is taken up again.
const int kMaxComebacks = 3;

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

std::u16string Decimal(int32_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::u16string GuidWithoutDashes() {
  std::u16string out;
  for (char16_t c : NewGuidTextDashed())
    if (c != u'-') out += c;
  return out;
}

}  // namespace

CPrinterWatchThread1::CPrinterWatchThread1() : LockPrefix(GuidWithoutDashes()) {}

CPrinterWatchThread1::~CPrinterWatchThread1() {
  // A watch still running is stopped first: its thread never ends by itself.
  if (thread_.joinable()) StopWatch();
  Clear();
  LeaveGate();
}

void CPrinterWatchThread1::LeaveGate() {
  if (giveBacks_) {
    giveBacks_ = false;
    GiveBackSender::Release();
  }
  if (!gated_) return;
  gated_ = false;
  PrintGate::SetQueueWake(WideToUtf8NoThrow(PrinterName), nullptr);
  PrintGate::Release();
}

void CPrinterWatchThread1::QueueRemoved() {
  // Its jobs went with it; those released to print had to pass the gate, so what is left did not.
  if (deviceGated_) JobOutcome().QueueRemoved(WideToUtf8NoThrow(PrinterName));
}

int CPrinterWatchThread1::RunWatch(const std::u16string& printerName) {
  Clear();
  if (thread_.joinable()) thread_.join();
  StopEvent.Reset();
  DoneEvent.Reset();
  PrinterName = printerName;
  Md5Cache.lockName = PrinterName + u"_MD5";
  if (CurrentSpooler().OpenPrinter(PrinterName, PrinterHandle) != 0) {
    DoneEvent.Set();
    return 0;
  }
  // A job reaches the device only through the gate, which answers a job that starts without a
  // release "wait": it stays at its door while its thread decides it (the door's answer is
  // "hold" only for a job the queue does not list as it asks). Where the queue cannot be gated
  // it holds every new job on arrival.
  // A queue that cannot be set up either way is watched all the same.
  gated_ = PrinterHandle->CanGateDevice() && PrintGate::Acquire() == 0;
  // The charges of released jobs that do not print go back to the server.
  if (!giveBacks_) {
    GiveBackSender::Acquire();
    giveBacks_ = true;
  }
  ungatable_.reset();
  SetUpGate();
  // A job that comes to wait at the door is listed at once, also one whose thread has ended.
  if (gated_)
    PrintGate::SetQueueWake(WideToUtf8NoThrow(PrinterName), [this] {
      pauseCut_.Set();
      CProcessMutexLock lock(LockPrefix);
      if (watch_) watch_->Wake();
    });
  try {
    thread_ = std::thread([this] { NotificationThread(); });
  } catch (const std::system_error&) {
    DoneEvent.Set();
    return 0;
  }
  return 1;
}

void CPrinterWatchThread1::SetUpGate() {
  PrinterInfo info;
  const bool read = PrinterHandle->GetPrinter(info) == 0;
  const bool ownDevice = gated_ && !PrinterHandle->IsClass();
  // New jobs are held on arrival while the device goes behind the gate: none reaches it ungated
  // meanwhile. A device behind this gate already needs no such moment.
  const bool heldFirst = !ownDevice || !read || info.GateSocket != PrintGate::SocketPath();
  if (heldFirst) PrinterHandle->HoldNewJobs();
  bool deviceGated = false;
  if (gated_) {
    if (int rc = PrinterHandle->GateDevice(PrintGate::SocketPath())) {
      WriteDebugTrace(u"Can not gate the printer's device", Decimal(rc), "PrinterWatchThread1",
                      "CPrinterWatchThread1::SetUpGate", __LINE__);
      // Told once per device: its jobs are held on arrival and released by the connector instead.
      if (!ungatable_ || *ungatable_ != info.DeviceUri)
        CLogWriter().WriteEventLine(u"Print gate not set\tCode: " + Decimal(rc) + u"\tPrinter: " + PrinterName +
                                    u"\tDevice: " + info.DeviceUri + u"\t" +
                                    SystemErrorText(static_cast<uint32_t>(rc)) +
                                    u"\tits new jobs are held until print accounting releases them");
      ungatable_ = info.DeviceUri;
    } else {
      deviceGated = true;
      ungatable_.reset();
    }
  }
  deviceGated_ = deviceGated;
  bool atGate = false;
  if (deviceGated && PrinterHandle->HoldNewJobsAtGate() == 0) atGate = !PrinterHandle->IsClass();
  else if (!heldFirst) PrinterHandle->HoldNewJobs();
  waitAtGate_ = atGate;
  // From now on the gate keeps or marks what it holds: a job held and made before (to the
  // second) was held by the queue or by the gate while nobody watched, or while it was set up.
  watchStarted_ = std::chrono::duration_cast<std::chrono::seconds>(
                      CurrentSpooler().Clock().Now().time_since_epoch()).count();
}

bool CPrinterWatchThread1::GateKept(const PrinterInfo& info) const {
  const bool ownDevice = gated_ && !PrinterHandle->IsClass();
  // A device that could not be gated is tried again only once it is another.
  const bool deviceKept = !ownDevice || (deviceGated_ ? info.GateSocket == PrintGate::SocketPath()
                                                      : ungatable_ && *ungatable_ == info.DeviceUri);
  // A spooler that does not say how the queue holds new jobs is taken at its word.
  const bool holdKept = info.HoldNewJobsUntil.empty() ||
                        info.HoldNewJobsUntil == (waitAtGate_ ? "no-hold" : "indefinite");
  return deviceKept && holdKept;
}

void CPrinterWatchThread1::KeepGated() {
  PrinterInfo info;
  if (!PrinterHandle || PrinterHandle->GetPrinter(info) != 0 || GateKept(info)) return;
  // A queue the scheduler would not let us set up is tried again only once it changed again.
  const std::u16string seen = info.DeviceUri + u"\n" + Utf8ToWideOrEmpty(info.GateSocket + "\n" + info.HoldNewJobsUntil);
  if (unkept_ && *unkept_ == seen) return;
  // An administrator changed the queue (its device, driver or options): set up again before
  // its jobs are listed, so they are decided as before.
  WriteDebugTrace(u"Queue changed: its print gate is set up again ", PrinterName, "PrinterWatchThread1",
                  "CPrinterWatchThread1::KeepGated", __LINE__);
  SetUpGate();
  if (PrinterHandle->GetPrinter(info) == 0 && GateKept(info)) {
    unkept_.reset();
    CLogWriter().WriteEventLine(u"Print gate set again\tPrinter: " + PrinterName +
                                u"\tthe queue was changed; its device and its hold of new jobs are as print "
                                u"accounting keeps them");
    return;
  }
  unkept_ = seen;
  CLogWriter().WriteEventLine(u"Print gate not set\tPrinter: " + PrinterName + u"\tDevice: " + info.DeviceUri +
                              u"\tthe queue was changed and could not be set up again as print accounting keeps it");
}

void CPrinterWatchThread1::SignalStop() {
  StopEvent.Set();
  pauseCut_.Set();
  CProcessMutexLock lock(LockPrefix);
  // Every job winds down at once: one by one, a stop would take the sum of their last waits.
  for (auto& [id, job] : Jobs) job->StopEvent.Set();
  if (watch_) watch_->Wake();
}

int CPrinterWatchThread1::StopWatch() {
  SignalStop();
  {
    CProcessMutexLock lock(LockPrefix);
    if (watch_) watch_->Wake();
  }
  DoneEvent.Wait();
  if (thread_.joinable()) thread_.join();
  PrinterHandle.reset();
  LeaveGate();
  WriteDebugTrace(u"StopWatch", u"Procees...", "PrinterWatchThread1", "CPrinterWatchThread1::StopWatch", __LINE__);
  Clear();
  return 1;
}

void CPrinterWatchThread1::Clear() {
  CProcessMutexLock lock(LockPrefix);
  for (auto& [id, job] : Jobs) job->StopEvent.Set();
  while (!Jobs.empty()) {
    WriteDebugTrace(u"j->StopThread()", u"Started", "PrinterWatchThread1", "CPrinterWatchThread1::Clear", __LINE__);
    auto it = Jobs.begin();
    it->second->StopThread();
    WriteDebugTrace(u"j->StopThread()", u"Stopped", "PrinterWatchThread1", "CPrinterWatchThread1::Clear", __LINE__);
    DropRecord(it);
  }
  WriteDebugTrace(u"jobs", u"Finished", "PrinterWatchThread1", "CPrinterWatchThread1::Clear", __LINE__);
}

void CPrinterWatchThread1::DropRecord(std::map<int32_t, std::unique_ptr<CJobInfo>>::iterator it) {
  CJobInfo& job = *it->second;
  job.StopThread();
  job.Dropped = true;
  if (job.JobId > LastJobId) LastJobId = job.JobId;
  auto seen = submittedAtStart_.find(job.JobId);
  dropped_[job.JobId] = seen != submittedAtStart_.end() ? seen->second : job.Submitted;
  if (seen != submittedAtStart_.end()) submittedAtStart_.erase(seen);
  Jobs.erase(it);
}

void CPrinterWatchThread1::DropOneOldRecord() {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    CurrentSpooler().Clock().Now().time_since_epoch())
                    .count();
  // A finished job keeps its record for a while, but not its thread.
  for (auto& [id, job] : Jobs) job->JoinIfDone();
  for (auto it = Jobs.begin(); it != Jobs.end(); ++it) {
    const CJobInfo& job = *it->second;
    if (job.State.load() == kJobFinished && job.Created != 0 && job.Created < now - RecordLifetimeSeconds) {
      DropRecord(it);
      return;
    }
  }
}

void CPrinterWatchThread1::HandleNotifications(const std::vector<JobNotifyData>& data,
                                               std::chrono::steady_clock::time_point fetched) {
  // A dropped job that the queue still lists keeps its submission time; a job that carries a
  // dropped id with another time is a new job. Ids the queue no longer lists are forgotten.
  std::map<int32_t, SYSTEMTIME> submitted;
  std::set<int32_t> listed;
  std::set<uint32_t> listedIds;
  for (const JobNotifyData& d : data) {
    listed.insert(static_cast<int32_t>(d.JobId));
    listedIds.insert(d.JobId);
    if (d.Field == JOB_NOTIFY_FIELD_SUBMITTED && d.Submitted) submitted[static_cast<int32_t>(d.JobId)] = *d.Submitted;
  }
  // The released state of a job ends with the job; looked after now and then, not per listing.
  // A released job gone without passing the gate did not print: its charge is given back.
  if (gated_ && fetched - lastForget_ >= kForgetInterval) {
    lastForget_ = fetched;
    const std::string queue = WideToUtf8NoThrow(PrinterName);
    if (!deviceGated_) JobOutcome().ForgetLeft(queue, listedIds);
    else JobOutcome().SettleLeft(queue, listedIds, [this](uint32_t id) { return ReadJobEnd(*PrinterHandle, id); });
    if (deviceGated_) JobOutcome().EndStoppedInPart(queue, *PrinterHandle);
  }
  for (auto it = cameBack_.begin(); it != cameBack_.end();) it = listed.count(it->first) ? std::next(it) : cameBack_.erase(it);
  {
    CProcessMutexLock lock(LockPrefix);
    for (auto it = dropped_.begin(); it != dropped_.end();) it = listed.count(it->first) ? std::next(it) : dropped_.erase(it);
  }

  // The fields of one job are applied together, and a new job's thread starts only once its
  // record holds all of them: a thread started on the first field would ask the server with
  // defaults in place of the fields still to come.
  std::vector<std::pair<int32_t, std::vector<const JobNotifyData*>>> byJob;
  std::map<int32_t, size_t> slot;
  for (const JobNotifyData& d : data) {
    const int32_t id = static_cast<int32_t>(d.JobId);
    auto [it, added] = slot.emplace(id, byJob.size());
    if (added) byJob.emplace_back(id, std::vector<const JobNotifyData*>());
    byJob[it->second].second.push_back(&d);
  }

  for (const auto& [id, fields] : byJob) {
    CJobInfo* record = nullptr;
    {
      CProcessMutexLock lock(LockPrefix);
      auto it = Jobs.find(id);
      if (it != Jobs.end()) {
        // A finished record and a job of its id submitted at another time: the id was reused.
        auto time = submitted.find(id);
        auto start = submittedAtStart_.find(id);
        const CJobInfo& known = *it->second;
        // A job whose thread has ended and that waits at the gate's door: it changed since its
        // release, or it started before its thread took it up. It is taken up anew. A job held
        // by anyone else (an administrator holding a released job) is left as it is: its
        // release lets it through the gate.
        bool cameBack = known.State.load() == kJobFinished && gated_ &&
                        PrintGate::IsWaiting(WideToUtf8NoThrow(PrinterName), static_cast<uint32_t>(id));
        // One that keeps coming back is held: taking it up again would only go round. Held only
        // once its door has read all of its input (else CUPS may keep the queue busy for good);
        // until then it is looked at again with the next listing.
        if (cameBack && cameBack_[id] >= kMaxComebacks) {
          const std::string queue = WideToUtf8NoThrow(PrinterName);
          if (cameBack_[id] == kMaxComebacks &&
              PrintGate::AwaitInputRead(queue, static_cast<uint32_t>(id), std::chrono::milliseconds(0)) ==
                  PrintGate::DoorWait::kRead) {
            ++cameBack_[id];
            WriteDebugTrace(u"Job held by the print gate again and again ", Decimal(id), "PrinterWatchThread1",
                            "CPrinterWatchThread1::HandleNotifications", __LINE__);
            JOB_INFO_2W job;
            if (PrinterHandle->GetJob(static_cast<uint32_t>(id), job, nullptr) == 0)
              HoldJob({*PrinterHandle, static_cast<uint32_t>(id), WideToUtf8NoThrow(job.pJobUuid), queue});
          }
          cameBack = false;
        } else if (cameBack) {
          ++cameBack_[id];
        }
        if (cameBack || (known.State.load() == kJobFinished && time != submitted.end() &&
                         start != submittedAtStart_.end() && !SameTime(time->second, start->second))) {
          DropRecord(it);
          dropped_.erase(id);
        } else {
          record = it->second.get();
        }
      }
    }
    if (record) {
      CProcessMutexLock recordLock(record->LockName);
      for (const JobNotifyData* d : fields) record->UpdateFromNotify(d);
      continue;
    }
    CProcessMutexLock lock(LockPrefix);
    auto gone = dropped_.find(id);
    if (gone != dropped_.end()) {
      // A job whose record was dropped comes back only at the gate's door (the device gave it
      // back to be printed again): then it is decided anew.
      auto time = submitted.find(id);
      const bool waits = gated_ && PrintGate::IsWaiting(WideToUtf8NoThrow(PrinterName), static_cast<uint32_t>(id));
      if (!waits && (time == submitted.end() || SameTime(time->second, gone->second))) continue;
      dropped_.erase(gone);
    }
    auto job = std::make_unique<CJobInfo>(id, PrinterName, LockPrefix + Decimal(id), RecalcEnable.load());
    job->Watcher = this;
    job->SpoolingLimitSeconds = SpoolingLimitSeconds;
    auto time = submitted.find(id);
    if (time != submitted.end()) submittedAtStart_[id] = time->second;
    for (const JobNotifyData* d : fields) job->UpdateFromNotify(d);
    CJobInfo& added = *job;
    Jobs[id] = std::move(job);
    added.StartThread(JobRoutine);
  }
}

void CPrinterWatchThread1::CheckWedged() {
  if (!PrinterHandle || PrinterHandle->IsClass()) return;
  // CUPS 2.4 keeps a queue "printing" a job it has already ended when a job of several
  // documents was stopped before its last document started: nothing more prints there until
  // the scheduler restarts, and the jobs released meanwhile wait, charged.
  bool busyWithoutJob = false;
  PrinterInfo info;
  if (PrinterHandle->GetPrinter(info) == 0 && (info.Status & PRINTER_STATUS_PRINTING) != 0) {
    std::vector<JOB_INFO_2W> jobs;
    busyWithoutJob = PrinterHandle->EnumJobs(jobs) == 0 &&
                     std::none_of(jobs.begin(), jobs.end(), [](const JOB_INFO_2W& job) {
                       return (job.Status & JOB_STATUS_PRINTING) != 0;
                     });
  }
  const auto now = CurrentSpooler().Clock().Now();
  if (!busyWithoutJob) {
    wedgedSince_.reset();
    wedgeTold_ = false;
    return;
  }
  if (!wedgedSince_) {
    wedgedSince_ = now;
    return;
  }
  if (wedgeTold_ || now - *wedgedSince_ < kWedgedAfter) return;
  wedgeTold_ = true;
  const std::time_t since = std::chrono::system_clock::to_time_t(*wedgedSince_);
  std::tm local{};
  localtime_r(&since, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  CLogWriter().WriteEventLine(u"Queue wedged\tPrinter: " + PrinterName + u"\tSince: " + Utf8ToWideOrEmpty(when) +
                              u"\tThe scheduler shows the queue printing a job it has ended; nothing more prints "
                              u"there until the scheduler restarts");
}

void CPrinterWatchThread1::NotificationThread() {
  CThreadCrashGuard crashGuard;
  std::unique_ptr<JobChangeWatch> watch;
  if (PrinterHandle && PrinterHandle->WatchJobs(watch) == 0) {
    {
      CProcessMutexLock lock(LockPrefix);
      watch_ = std::move(watch);
    }
    SpoolerClock& clock = CurrentSpooler().Clock();
    auto nextListing = std::chrono::steady_clock::now();
    while (!StopEvent.IsSet()) {
      clock.Sleep(5ms);
      {
        CProcessMutexLock lock(LockPrefix);
        DropOneOldRecord();
      }
      const bool woken = watch_->Wait(gated_ ? kForgetInterval : kQuietWait);
      // Only a queue whose device is behind the gate waits for the door: one CUPS wedged is told.
      if (deviceGated_.load() && std::chrono::steady_clock::now() - lastWedgeLook_ >= kForgetInterval) {
        lastWedgeLook_ = std::chrono::steady_clock::now();
        CheckWedged();
      }
      // Released jobs that leave the queue without printing are given back within a pass or
      // two, and the marks of jobs gone are dropped, whether or not the queue has other events.
      if (!woken &&
          !(gated_ && std::chrono::steady_clock::now() - lastForget_ >= kForgetInterval &&
            (ReleasedJobStore().HasJobsOf(WideToUtf8NoThrow(PrinterName)) ||
             ReleasedJobStore().HasMarksOf(WideToUtf8NoThrow(PrinterName)))))
        continue;
      // A queue an administrator changed is gated again before its jobs are listed.
      KeepGated();
      // A listing costs the spooler in proportion to the jobs it holds, and a busy queue changes
      // all the time: listed after every change, a backlog would keep the spooler listing
      // instead of printing. A change soon after a listing waits out the pause, and the changes
      // meanwhile are listed together; one on a quiet queue is listed at once, and so is a job
      // come to the door of a queue that listed few jobs.
      const auto wait = nextListing - std::chrono::steady_clock::now();
      if (wait > std::chrono::steady_clock::duration::zero()) {
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms;
        if (lastListedJobs_ <= kQuietQueueJobs) pauseCut_.WaitFor(pause);
        else StopEvent.WaitFor(pause);
      }
      if (StopEvent.IsSet()) break;
      pauseCut_.Reset();
      std::vector<JobNotifyData> data;
      const auto fetched = std::chrono::steady_clock::now();
      if (watch_->Fetch(data) != 0) continue;
      const auto listed = std::chrono::steady_clock::now();
      nextListing = listed + std::min<std::chrono::steady_clock::duration>((listed - fetched) * kListingPauseFactor,
                                                                           kLongestListingPause);
      // A job's fields come together.
      lastListedJobs_ = 0;
      for (size_t i = 0; i < data.size(); ++i)
        if (i == 0 || data[i].JobId != data[i - 1].JobId) ++lastListedJobs_;
      HandleNotifications(data, fetched);
    }
  }
  {
    CProcessMutexLock lock(LockPrefix);
    for (auto& [id, job] : Jobs) job->StopEvent.Set();
    while (!Jobs.empty()) DropRecord(Jobs.begin());
    watch_.reset();
  }
  DoneEvent.Set();
}
