#include "Quorreth/InterpreterRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/event/WaitableEvent.h"
#include "platform/process/ExecChild.h"

namespace {

enum class PipeState { Open, Closed, Full };

// Appends what the pipe holds now, up to `room` bytes more.
PipeState DrainPipe(int fd, std::string& output, uint64_t& room) {
  char buffer[16384];
  for (;;) {
    if (room == 0) return PipeState::Full;
    ssize_t got = read(fd, buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, room)));
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
      room -= static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) return PipeState::Closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PipeState::Open : PipeState::Closed;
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
  if (r != pid) return -1;
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXFSZ) return kRunFileSizeLimit;
    // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    if (WTERMSIG(status) == SIGXCPU) return kRunCpuLimit;
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetLimit(int resource, uint64_t soft, uint64_t hard) {
  rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  setrlimit(resource, &limit);
}

// Everything the child needs, made before the fork: after it, in a process with threads, the
// child may only make system calls.
struct ChildPlan {
  std::vector<std::string> arguments, environment;
  std::vector<char*> argv, envp;
  const char* program = nullptr;
  const char* folder = nullptr;
  int devNull = -1, output = -1, status = -1, standardOutput = -1;
  InterpreterLimits limits;
  bool background = false;
  std::string groupNiceness;  // written to the new session's group; empty: left as it is
};

// Tries of a background run's group niceness the system refused for their rate, 20 ms apart:
// the refusal lasts a tenth of a second at most.
constexpr int kGroupNicenessAttempts = 10;

// Writes the niceness of the calling process's session's scheduling group (autogroup).
// Refused where the system has no such groups, or more often than ten times a second to an
// unprivileged caller; `patient` tries again for a while then (the run waits, it does not run
// above its group's weight). System calls only: it runs in the child before its exec.
void SetGroupNiceness(const std::string& niceness, bool patient) {
  if (niceness.empty()) return;
  for (int attempt = 0;; ++attempt) {
    int group = open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (group < 0) return;
    const bool written = write(group, niceness.data(), niceness.size()) == static_cast<ssize_t>(niceness.size());
    const int error = written ? 0 : errno;
    close(group);
    if (written || error != EAGAIN || !patient || attempt >= kGroupNicenessAttempts) return;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // A group of its own, killed whole, in a session of its own: a scheduling group (autogroup)
  // of its own where the system has them. Background work sets that whole group to the lowest
  // weight: left in the service's session, its niceness would count only within the service's
  // group, which the scheduler weighs as much as the print server's filters while the service
  // does nothing else.
  setsid();
  if (plan.background) setpriority(PRIO_PROCESS, 0, kBackgroundNiceness);
  SetGroupNiceness(plan.groupNiceness, plan.background);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGXFSZ, SIGXCPU, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (dup2(plan.devNull, 0) < 0 || dup2(plan.standardOutput >= 0 ? plan.standardOutput : plan.output, 1) < 0 ||
      dup2(plan.output, 2) < 0)
    _exit(127);
  int error = 0;
  if (plan.folder && chdir(plan.folder) != 0) error = errno;
  if (!error) {
    const InterpreterLimits& l = plan.limits;
    SetLimit(RLIMIT_FSIZE, l.fileSizeBytes, l.fileSizeBytes);
    SetLimit(RLIMIT_AS, l.addressSpaceBytes, l.addressSpaceBytes);
    SetLimit(RLIMIT_CPU, l.cpuSeconds, l.cpuSeconds + 1);
    SetLimit(RLIMIT_NOFILE, l.openFiles, l.openFiles);
    SetLimit(RLIMIT_CORE, 0, 0);
    // Every descriptor of the service but the three and the status pipe (close-on-exec) goes.
    bool closed = (plan.status == 3 || syscall(SYS_close_range, 3u, static_cast<unsigned>(plan.status - 1), 0u) == 0) &&
                  syscall(SYS_close_range, static_cast<unsigned>(plan.status + 1), ~0u, 0u) == 0;
    if (!closed)
      for (int fd = 3; fd < 4096; ++fd)
        if (fd != plan.status) close(fd);
    execve(plan.program, plan.argv.data(), plan.envp.data());
    error = errno;
  }
  (void)!write(plan.status, &error, sizeof error);
  _exit(127);
}

}  // namespace

namespace {

// Adds the space of the folder's entries to `used`; false beyond `entries` entries.
bool AddUsage(int dirFd, uint64_t& used, int& entries) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return true;
  }
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (--entries < 0) {
      ok = false;
      break;
    }
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    used += static_cast<uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode)) continue;
    int sub = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0 && !AddUsage(sub, used, entries)) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

uint64_t FolderDiskUsage(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t used = 0;
  int entries = 10000;
  return AddUsage(fd, used, entries) ? used : UINT64_MAX;
}

namespace {

// Reads one of a process's /proc files whole into buffer, ended by a NUL; false if it is gone
// or empty.
template <size_t N>
bool ReadProcessFile(pid_t pid, const char* name, char (&buffer)[N]) {
  int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = read(fd, buffer, N - 1);
  close(fd);
  if (got <= 0) return false;
  buffer[got] = '\0';
  return true;
}

}  // namespace

double ProcessCpuSeconds(pid_t pid, char* state) {
  char buffer[1024];
  if (!ReadProcessFile(pid, "stat", buffer)) return -1;
  // The name in parentheses may hold anything: the fields start after its last ")". From
  // there, the state is the first; user, system, and the waited-for children's user and
  // system times are the 12th to the 15th.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return -1;
  ++p;
  if (state) *state = p[0] == ' ' ? p[1] : '\0';
  unsigned long long ticks = 0;
  for (int field = 1; field <= 15; ++field) {
    while (*p == ' ') ++p;
    if (!*p) return -1;
    char* end = nullptr;
    unsigned long long value = field >= 12 ? std::strtoull(p, &end, 10) : 0;
    if (field >= 12) {
      if (end == p) return -1;
      ticks += value;
      p = end;
    } else {
      while (*p && *p != ' ') ++p;
    }
  }
  static const long perSecond = sysconf(_SC_CLK_TCK);
  return static_cast<double>(ticks) / static_cast<double>(perSecond > 0 ? perSecond : 100);
}

bool ProcessScheduling(pid_t pid, uint64_t& ranNs, uint64_t& queuedNs) {
  char buffer[128];
  if (!ReadProcessFile(pid, "schedstat", buffer)) return false;
  // Time on a processor, time waiting on a run queue (both in nanoseconds), time slices.
  char* end = nullptr;
  ranNs = std::strtoull(buffer, &end, 10);
  if (end == buffer) return false;
  const char* wait = end;
  queuedNs = std::strtoull(wait, &end, 10);
  return end != wait;
}

void CRunCpuClock::Look() const {
  char state = '\0';
  double used = ProcessCpuSeconds(pid_, &state);
  if (used > last_) last_ = used;
  uint64_t ran = 0, queuedNs = 0;
  if (!ProcessScheduling(pid_, ran, queuedNs)) return;
  // The system adds a wait on the run queue to the child's figure only when the wait ends. A
  // child that can run and has not run since the last look is waiting now (on a busy machine,
  // lowered, for seconds): that wait counts from the look that first saw it.
  const auto now = std::chrono::steady_clock::now();
  if (ran != ranNs_ || state != 'R') {
    ranNs_ = ran;
    waitingSince_.reset();
  } else if (!waitingSince_) {
    waitingSince_ = now;
  }
  double queued = static_cast<double>(queuedNs) / 1e9;
  if (waitingSince_) queued += std::chrono::duration<double>(now - *waitingSince_).count();
  if (queued > queued_) queued_ = queued;
}

double CRunCpuClock::Seconds() const {
  std::lock_guard lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (pid_ > 0 && now >= nextLook_) {
    nextLook_ = now + std::chrono::milliseconds(kCpuLookMs);
    Look();
  }
  return last_;
}

double CRunCpuClock::QueuedSeconds() const {
  std::lock_guard lock(lock_);
  return queued_;
}

void CRunCpuClock::Started(pid_t pid) {
  std::lock_guard lock(lock_);
  pid_ = pid;
  last_ = 0;
  queued_ = 0;
  ranNs_ = 0;
  waitingSince_.reset();
  nextLook_ = {};
}

bool CRunCpuClock::Lower(int niceness) const {
  std::lock_guard lock(lock_);
  // Under the lock the child is not reaped yet, so its number is still its own.
  if (pid_ <= 0) return false;
  if (setpriority(PRIO_PGRP, static_cast<id_t>(pid_), niceness) != 0 &&
      setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), niceness) != 0)
    return false;
  // The child leads a session of its own, so where the scheduler groups tasks by session
  // (autogroup) it weighs that group against the print server's, not the child's niceness:
  // the group is lowered too. The system refuses this more often than ten times a second to
  // an unprivileged caller; a refusal is tried again at the next look. A child that is not
  // leading its session (not one of ours) leaves that session's group as it is.
  if (getsid(pid_) != pid_) return true;
  int fd = open(("/proc/" + std::to_string(pid_) + "/autogroup").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // no autogroup in this kernel
  const std::string value = std::to_string(niceness);
  bool written = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  close(fd);
  return written;
}

void CRunCpuClock::Ended() {
  std::lock_guard lock(lock_);
  if (pid_ > 0) Look();
  pid_ = 0;
}

int SharedGroupNiceness(int runs) {
  int niceness = 0;
  // 1.25 to the power of the niceness at least the runs: each weighs at most a share of one.
  for (double weight = 1; weight < runs && niceness < kBackgroundNiceness - 1; weight *= 1.25) ++niceness;
  return niceness;
}

const char* RunLimitText(int code) {
  switch (code) {
    case kRunNotStarted:
      return "could not be started or was ended by a signal";
    case kRunTerminated:
      return "was ended at its time limit or by a stop";
    case kRunOutputLimit:
      return "was ended at its output limit";
    case kRunFileSizeLimit:
      return "was ended at its file size limit";
    case kRunCpuLimit:
      return "was ended at its processor time limit";
    case kRunDiskLimit:
      return "was ended at its job's disk budget";
    default:
      return nullptr;
  }
}

int CInterpreterRunner::RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments,
                                          std::string& output, int waitSeconds, const CWaitableEvent* stop,
                                          const RunConfinement& confinement) {
  // The descriptor given for the child's standard output is ours to close, whatever happens.
  struct Given {
    int fd;
    void Close() {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    ~Given() { Close(); }
  } given{confinement.standardOutput};
  // A job told to stop starts nothing more.
  if (stop && stop->IsSet()) return kRunTerminated;
  if (program.empty() || program.find('\0') != std::string::npos) return kRunNotStarted;

  ChildPlan plan;
  plan.arguments = arguments.empty() ? std::vector<std::string>{program} : arguments;
  for (const std::string& a : plan.arguments)
    if (a.find('\0') != std::string::npos) return kRunNotStarted;
  plan.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (!confinement.folder.empty())
    for (const char* name : {"TMPDIR", "TEMP", "TMP", "HOME"})
      plan.environment.push_back(std::string(name) + "=" + confinement.folder);
  for (const std::string& name : passOn_)
    if (const char* value = std::getenv(name.c_str())) plan.environment.push_back(name + "=" + value);
  for (std::string& a : plan.arguments) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (std::string& e : plan.environment) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.program = program.c_str();
  plan.folder = confinement.folder.empty() ? nullptr : confinement.folder.c_str();
  plan.limits = confinement.limits;
  plan.background = confinement.background;
  if (confinement.background)
    plan.groupNiceness = std::to_string(kBackgroundNiceness);
  else if (confinement.groupNiceness > 0)
    plan.groupNiceness = std::to_string(std::min(confinement.groupNiceness, kBackgroundNiceness));
  if (plan.limits.cpuSeconds == 0) plan.limits.cpuSeconds = static_cast<uint64_t>(std::max(waitSeconds, 0)) + 2;

  int fds[2], status[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kRunNotStarted;
  if (pipe2(status, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return kRunNotStarted;
  }
  plan.devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  plan.output = fds[1];
  plan.status = status[1];
  plan.standardOutput = given.fd;
  pid_t pid = plan.devNull >= 0 ? StartExecChild([](const void* p) { RunChild(*static_cast<const ChildPlan*>(p)); },
                                                  &plan)
                                 : -1;
  // The child holds the only writer left: its reader sees the end when the child is gone.
  given.Close();
  close(fds[1]);
  close(status[1]);
  if (plan.devNull >= 0) close(plan.devNull);
  if (pid < 0) {
    close(fds[0]);
    close(status[0]);
    return kRunNotStarted;
  }
  // The status pipe closes at the exec; a number on it is the reason the exec failed.
  int execError = 0;
  ssize_t got;
  do {
    got = read(status[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  if (got > 0) {
    Reap(pid);
    close(fds[0]);
    return kRunNotStarted;
  }

  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (confinement.cpuClock) confinement.cpuClock->Started(pid);
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  auto deadline = std::chrono::steady_clock::now() + second_ * (std::max(waitSeconds, 0) + 1);
  const bool watchDisk = confinement.diskBytes > 0 && !confinement.diskFolder.empty();
  auto nextDiskLook = std::chrono::steady_clock::now();
  uint64_t room = confinement.limits.outputBytes;
  PipeState pipe = PipeState::Open;
  int ending = 0;
  for (;;) {
    if (pipe == PipeState::Open) pipe = DrainPipe(fds[0], output, room);
    if (pipe == PipeState::Full) {
      ending = kRunOutputLimit;
      break;
    }
    if (HasEnded(pid)) break;
    if (stop && stop->IsSet()) {
      ending = kRunTerminated;
      break;
    }
    if (watchDisk && std::chrono::steady_clock::now() >= nextDiskLook) {
      uint64_t used = FolderDiskUsage(confinement.diskFolder);
      if (!confinement.outputFolder.empty())
        used += std::min(FolderDiskUsage(confinement.outputFolder), UINT64_MAX - used);
      if (used > confinement.diskBytes) {
        ending = kRunDiskLimit;
        break;
      }
      nextDiskLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDiskLookMs);
    }
    // Rounded up: a wait cut to whole milliseconds would end the child before its time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ending = kRunTerminated;
      break;
    }
    pollfd p[3] = {{pipe == PipeState::Open ? fds[0] : -1, POLLIN, 0},
                   {pidFd, POLLIN, 0},
                   {stop ? stop->Fd() : -1, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every 50 ms.
    int slice = static_cast<int>(std::min<int64_t>(left.count(), pidFd >= 0 && !watchDisk ? 1000 : kDiskLookMs));
    poll(p, 3, slice);
  }
  // Whatever the interpreter left running in its group goes with it.
  killpg(pid, SIGKILL);
  if (confinement.cpuClock) confinement.cpuClock->Ended();
  int code = Reap(pid);
  if (pipe == PipeState::Open) DrainPipe(fds[0], output, room);
  close(fds[0]);
  if (pidFd >= 0) close(pidFd);
  return ending != 0 ? ending : code;
}
