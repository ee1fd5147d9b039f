#include "Quorreth/InterpreterRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dataaccess/RunProcess.h"
#include "platform/event/WaitableEvent.h"

namespace {

// Appends what the pipe holds now; false once the pipe has reached its end.
bool DrainPipe(int fd, std::string& output) {
  char buffer[16384];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Whether the child has ended, leaving it unreaped so its process group id stays taken.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int CInterpreterRunner::RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments,
                                          std::string& output, int waitSeconds, const CWaitableEvent* stop) {
  // A job told to stop starts nothing more.
  if (stop && stop->IsSet()) return kRunTerminated;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kRunNotStarted;
  int pid = 0;
  bool started = SpawnProcessGroup(program, arguments, fds[1], pid);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return kRunNotStarted;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  auto deadline = std::chrono::steady_clock::now() + second_ * (std::max(waitSeconds, 0) + 1);
  bool pipeOpen = true;
  bool killed = false;
  for (;;) {
    if (pipeOpen) pipeOpen = DrainPipe(fds[0], output);
    if (HasEnded(pid)) break;
    if (stop && stop->IsSet()) {
      killed = true;
      break;
    }
    // Rounded up: a wait cut to whole milliseconds would end the child before its time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      killed = true;
      break;
    }
    pollfd p[3] = {{pipeOpen ? fds[0] : -1, POLLIN, 0}, {pidFd, POLLIN, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every 50 ms.
    int slice = static_cast<int>(std::min<int64_t>(left.count(), pidFd >= 0 ? 1000 : 50));
    poll(p, 3, slice);
  }
  // Whatever the interpreter left running in its group goes with it.
  killpg(pid, SIGKILL);
  int code = Reap(pid);
  if (pipeOpen) DrainPipe(fds[0], output);
  close(fds[0]);
  if (pidFd >= 0) close(pidFd);
  return killed ? kRunTerminated : code;
}
