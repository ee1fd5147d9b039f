#include "Grisholt/backend/DoorStop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Grisholt/backend/DoorInput.h"
#include "Grisholt/backend/DoorSignals.h"
#include "Grisholt/backend/StatusLine.h"

namespace {

// How long a door stopped from outside the scheduler waits for the scheduler to let go of the
// job or end. A service manager stops the scheduler together with its processes; a scheduler
// slowed by a loaded machine takes its time, and the unit's own stop waits longer (90 s).
constexpr int64_t kLetGoMs = 30000;
// How long, once the scheduler let go of the job, the door waits for it to remove the
// documents (it does so at once; a scheduler that keeps job files never does).
constexpr int64_t kRemovalMs = 5000;

JobDocuments gDocuments;
pid_t gScheduler = 0;

bool SchedulerEnded() { return gScheduler != 0 && getppid() != gScheduler; }

// Waits until the scheduler lets go of the job or ends, reading and dropping the input and
// noting what leaves the spool meanwhile: false when the time ran out first.
bool AwaitLetGo() {
  bool input = true;
  for (const int64_t until = NowMs() + kLetGoMs;;) {
    gDocuments.TakeRemovals();
    if (StatusPipeClosed() || SchedulerEnded()) return true;
    const int64_t left = until - NowMs();
    if (left <= 0) return false;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {STDERR_FILENO, 0, 0};
    if (gDocuments.WatchFd() >= 0) fds[count++] = {gDocuments.WatchFd(), POLLIN, 0};
    const nfds_t inputAt = count;
    if (input) fds[count++] = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(fds, count, static_cast<int>(std::min<int64_t>(left, 100)));
    if (ready > 0 && input && (fds[inputAt].revents & (POLLIN | POLLHUP))) input = DropAvailableInput();
  }
}

}  // namespace

JobDocuments& Documents() { return gDocuments; }

void StartDoor(const char* jobId) {
  gScheduler = getppid();
  gDocuments.Hold(jobId);
}

void KeepAfterStop() {
  const bool held = gDocuments.WatchFd() >= 0;
  if ((held || gDocuments.Unheld()) && StatusIsPipe()) {
    bool letGo = StatusPipeClosed() || SchedulerEnded();
    if (!letGo && gStoppedByOther) {
      letGo = AwaitLetGo();
      if (!letGo)
        LogError(gDocuments.JobId(), "Stopped from outside the scheduler, which neither let go of the job nor ended within " +
                                         std::to_string(kLetGoMs / 1000) +
                                         " s: should it restart, the job's documents are not kept for it");
    }
    if (letGo && gDocuments.Unheld())
      LogError(gDocuments.JobId(), "The scheduler let go of the job, whose documents the door could not hold: "
                                   "what the scheduler removed cannot be put back");
    else if (letGo)
      gDocuments.KeepUntilDone(NowMs() + kRemovalMs);
  }
  gDocuments.Release();
}

void EndStopped() {
  KeepAfterStop();
  DrainInput(true);
  EndBySignal(SIGTERM);
}
