#include "Grisholt/backend/DeviceBackend.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Grisholt/backend/DoorSignals.h"
#include "Grisholt/backend/DoorStop.h"

namespace {

// CUPS's backend exit code for a failure.
constexpr int kBackendFailed = 1;

}  // namespace

std::string BackendFolder() {
  const char* serverBin = std::getenv("CUPS_SERVERBIN");
  if (serverBin && *serverBin == '/') return std::string(serverBin) + "/backend";
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "/usr/lib/cups/backend";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool RunAsCupsUser(const struct stat& backend) {
  if (geteuid() != 0) return true;
  if (backend.st_uid == 0 && (backend.st_mode & 077) == 0) return true;
  const passwd* lp = getpwnam("lp");
  if (!lp) return false;
  const gid_t gid = lp->pw_gid;
  return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(lp->pw_uid) == 0;
}

void Relay(SpoolAside& aside, const std::string& path, const struct stat& backend,
                        std::vector<char*>& args) {
  int link[2];
  if (pipe2(link, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ERROR: Cannot hand the job on: %s\n", std::strerror(errno));
    DrainInput(false);
    _exit(kBackendFailed);
  }
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(link[0], STDIN_FILENO) < 0 || !RunAsCupsUser(backend)) _exit(kBackendFailed);
    execv(path.c_str(), args.data());
    std::fprintf(stderr, "ERROR: Cannot run the backend: %s\n", std::strerror(errno));
    _exit(kBackendFailed);
  }
  close(link[0]);
  if (child < 0) {
    close(link[1]);
    std::fprintf(stderr, "ERROR: Cannot hand the job on: %s\n", std::strerror(errno));
    DrainInput(false);
    _exit(kBackendFailed);
  }
  gChild = child;
  if (gTerminated) kill(child, SIGTERM);
  bool open = !gTerminated && aside.CopyTo(link[1]);
  char buffer[65536];
  while (open && !gTerminated) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    open = WriteAllOut(link[1], buffer, static_cast<size_t>(n));
  }
  close(link[1]);
  // Stopped: a scheduler that let go of the job may load it again at once (a reload).
  if (gTerminated) KeepAfterStop();
  // The device's backend ended early or the job was stopped: the filters still write.
  if (gTerminated || !open) DrainInput(gTerminated);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (gTerminated) EndBySignal(SIGTERM);
  if (WIFSIGNALED(status)) EndBySignal(WTERMSIG(status));
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kBackendFailed);
}

