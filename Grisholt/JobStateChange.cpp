#include "Grisholt/JobStateChange.h"

#include <cerrno>
#include <memory>

#include "Grisholt/ReleasedJobStore.h"
#include "platform/spooler/Spooler.h"

namespace {

bool Marked(const JobOnQueue& job) { return !job.uuid.empty() && !job.queue.empty(); }

}  // namespace

int HoldJob(const JobOnQueue& job) {
  ReleasedJobStore store;
  if (Marked(job)) store.MarkHeld(job.uuid, job.queue, job.jobId);
  const int rc = job.printer.SetJob(job.jobId, JobControl::Pause);
  if (rc != 0 && Marked(job)) store.ForgetHeld(job.uuid);
  return rc;
}

int ReleaseJob(const JobOnQueue& job, const std::u16string& holdUntil) {
  const int rc = job.printer.ReleaseJob(job.jobId, holdUntil);
  if (rc == 0 && !job.uuid.empty()) ReleasedJobStore().ForgetHeld(job.uuid);
  return rc;
}

int CancelJob(const JobOnQueue& job) {
  const int rc = job.printer.SetJob(job.jobId, JobControl::Delete);
  if ((rc == 0 || rc == EINVAL) && !job.uuid.empty()) ReleasedJobStore().ForgetHeld(job.uuid);
  return rc;
}

int PrintRawJob(const std::u16string& printer, const std::u16string& document, std::string_view data,
                uint32_t& jobId) {
  size_t written = 0;
  const int rc = PrintRawData(CurrentSpooler(), printer, document, data, written, &jobId);
  if (rc == 0 || jobId == 0) return rc;
  std::unique_ptr<SpoolerPrinter> handle;
  if (CurrentSpooler().OpenPrinter(printer, handle) == 0 && handle) CancelJob({*handle, jobId, {}, {}});
  return rc;
}
