#include "platform/process/ExecChild.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A handler would run in the child on the caller's memory: every handled signal goes back to
// its default before anything is unblocked (an exec would drop the handlers anyway).
void DefaultHandlers() {
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) != 0) continue;
    if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) continue;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(s, &defaults, nullptr);
  }
}

}  // namespace

pid_t StartExecChild(void (*child)(const void* context), const void* context) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = vfork();
  if (pid == 0) {
    DefaultHandlers();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    child(context);
    _exit(127);
  }
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return pid;
}
