#include "Grisholt/backend/DoorSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

volatile sig_atomic_t gTerminated = 0;
volatile sig_atomic_t gStoppedByOther = 0;
volatile pid_t gChild = 0;

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminate(int, siginfo_t* info, void*) {
  const int saved = errno;
  gTerminated = 1;
  if (info && info->si_pid != getppid()) gStoppedByOther = 1;
  if (gChild > 0) kill(gChild, SIGTERM);
  if (gSignalPipe[1] >= 0) {
    const char c = 't';
    (void)!write(gSignalPipe[1], &c, 1);
  }
  errno = saved;
}

}  // namespace

void CatchTerminate() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  struct sigaction action {};
  action.sa_sigaction = OnTerminate;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int SignalFd() { return gSignalPipe[0]; }

void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
