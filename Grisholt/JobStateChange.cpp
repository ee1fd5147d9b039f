#include "Grisholt/JobStateChange.h"

#include <cerrno>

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
