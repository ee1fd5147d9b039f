#include "Grisholt/UncountedJobs.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Grisholt/JobInfo.h"
#include "Grisholt/JobOutcome.h"
#include "Grisholt/JobStateChange.h"
#include "Grisholt/PrintGate.h"
#include "Grisholt/Quorreth.h"
#include "common/DebugTrace.h"
#include "platform/spooler/Spooler.h"
#include "platform/text/CharsetConvert.h"

namespace {

// Looks at a job its thread has not held yet before it is given up (its thread ended otherwise).
constexpr int kUnheldLooks = 60;

struct WaitingJob {
  std::u16string queue;
  uint32_t jobId = 0;
  std::string uuid;
  int unheldLooks = 0;
};

// The jobs to release and the thread that releases them; the thread starts with the first job
// and is joined by StopWaitingForConverter or at the end of the process.
class Waiter {
 public:
  ~Waiter() { Stop(); }

  void Add(WaitingJob job) {
    std::lock_guard lock(mutex_);
    for (const WaitingJob& known : jobs_)
      if (known.queue == job.queue && known.jobId == job.jobId) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }
  size_t Waiting() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, ConverterWaitInterval(), [this] { return stopping_; });
      if (stopping_ || jobs_.empty()) continue;
      std::list<WaitingJob> round;
      round.swap(jobs_);
      lock.unlock();
      const bool runs = ConverterRuns();
      for (auto it = round.begin(); runs && it != round.end();) it = Release(*it) ? round.erase(it) : std::next(it);
      lock.lock();
      jobs_.splice(jobs_.begin(), round);
    }
  }

  // True when the job needs no more looks: released, gone, or someone else's hold.
  static bool Release(WaitingJob& job) {
    std::unique_ptr<SpoolerPrinter> printer;
    const int opened = CurrentSpooler().OpenPrinter(job.queue, printer);
    if (opened == ENOENT) return true;
    if (opened != 0 || !printer) return false;
    JOB_INFO_2W listed;
    const int rc = printer->GetJob(job.jobId, listed, nullptr);
    const SpoolerJobEnd end = JobEndOf(rc, rc == 0 ? listed.Status : 0);
    if (end == SpoolerJobEnd::kUnknown) return false;
    if (end != SpoolerJobEnd::kInQueue || WideToUtf8NoThrow(listed.pJobUuid) != job.uuid) return true;
    // Not held yet: its thread holds it in a moment.
    if ((listed.Status & JOB_STATUS_PAUSED) == 0) return ++job.unheldLooks > kUnheldLooks;
    ReleasedJobStore store;
    if (!store.HeldByUs(job.uuid)) return true;
    if (ReleaseJob({*printer, job.jobId, job.uuid, {}}) != 0) return false;
    WriteDebugTrace(u"Job released to be counted ", job.queue, "UncountedJobs", "Release", __LINE__);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<WaitingJob> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

Waiter& TheWaiter() {
  static Waiter waiter;
  return waiter;
}

}  // namespace

std::chrono::milliseconds& ConverterWaitInterval() {
  static std::chrono::milliseconds interval{2000};
  return interval;
}

bool AwaitConverter(CJobInfo& job, const std::function<bool()>& gone) {
  for (;;) {
    if (job.StopEvent.WaitFor(ConverterWaitInterval())) return false;
    if (gone && gone()) return false;
    if (ConverterRuns()) return true;
  }
}

void ReleaseWhenConverterRuns(const std::u16string& queue, uint32_t jobId, const std::string& uuid) {
  if (uuid.empty()) return;
  TheWaiter().Add(WaitingJob{queue, jobId, uuid});
}

size_t JobsWaitingForConverter() { return TheWaiter().Waiting(); }

void StopWaitingForConverter() { TheWaiter().Stop(); }
