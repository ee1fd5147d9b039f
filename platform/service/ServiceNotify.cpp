#include "platform/service/ServiceNotify.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <string>

bool NotifySystemd(std::string_view state) { return sd_notify(0, std::string(state).c_str()) > 0; }

int BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

void WaitForStopSignal(int signalFd, bool watchInput) {
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int rc = poll(fds, watchInput ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return;
    }
    if (watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char key;
      ssize_t got = read(STDIN_FILENO, &key, 1);
      if (got == 1) return;
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) watchInput = false;
    }
  }
}
