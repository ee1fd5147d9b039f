// The CUPS backend "velmora": the print gate's door on a watched queue's device.
//
// CUPS runs it for each job of a queue whose device URI is "velmora:<original>?pipe=<socket>"
// (platform/spooler/PrintGateUri.h), as root when the file is private to root (mode 0700). It
// asks the connector at the socket whether the job may print: the job's id (argv[1]), its
// job-uuid (from the options in argv[5]), the queue (PRINTER) and, for a job sent to a class,
// the class (CLASS; PRINTER is then the class's printer that CUPS gave the job to). Only the
// answer "print" lets the job through to the original URI's own backend, with DEVICE_URI and
// argv[0] set as CUPS would set them, and as the user CUPS would run that backend as.
//
// How a job waits at the door with CUPS 2.4. For a job of several documents the scheduler runs
// one backend and feeds it every document's filter output through one pipe, whose both ends it
// keeps open itself. A backend that stops reading, or ends, while a filter still writes leaves
// that filter blocked for good, the job never finalized and the queue "printing" until the
// scheduler restarts. So the door never stops reading:
// - The answer "wait" keeps the job at the door while the connector decides it; meanwhile the
//   input is read into a spool aside (an unnamed file in CUPS's TMPDIR, gone with the process),
//   while the file system keeps its reserve free; past it the filters are merely slowed.
// - A connector that cannot be reached (stopping, stopped, restarting) is waited for the same way:
//   asked again every second for as long as it takes. Only a connector that was removed (this
//   program's file gone with its package, the queue given back) lets the job go to its device.
// - "print" after a wait hands the spool aside, then the rest of the input, to the original
//   backend through a pipe of our own, and ends as that backend ends. "print" at once (the usual
//   case, a released job) becomes the original backend itself.
// - The scheduler's SIGTERM (the connector cancelled or held the job, or anyone else did) ends
//   the door only once the filters stopped writing: what they still write is read and dropped,
//   then the process ends by that signal, which CUPS takes for no failure, so a job of several
//   documents is never cancelled for it (any exit but 0 before the last document is).
// - "hold" (a request the gate cannot take for the job CUPS lists) reads the input to its end,
//   then answers CUPS with "hold": the job goes back to held and nothing reaches the device.
//
// How a job at the door outlives a scheduler's restart or stop. CUPS 2.4 stops every printing
// job at its shutdown, SIGKILLs its processes and keeps it pending with its files; but its walk
// over the printing jobs loses its place as each stopped job leaves the list, so with several
// queues printing some jobs are passed over. Those it then finalizes as completed while their
// processes still run: their document files are removed, the job comes back after the restart
// as it was saved before ("Aborting job because it has no files"), and only then is the backend
// sent SIGTERM. No exit of the backend can change that decision, taken before it is told. So the
// door holds the job's document files open from its start (as root, the installed case). A stop
// from a scheduler that already let go of the job's status pipe (it finalized the job first: a
// cancel or a hold comes while it still reads it) is ended as any stop; once that scheduler has
// ended (a shutdown; a purge leaves it running), the documents it removed are written back
// under their names, owner and mode. The service manager stopping the scheduler's unit signals
// the door together with the scheduler, before it has let go of anything: a stop that comes
// from any process but the scheduler is waited out the same way. The restarted scheduler (the
// unit starts again once all of its processes have ended) finds the job whole and runs it
// again from the start, as it does the job it stopped itself. A scheduler that lets go of the
// status pipe without a stop (killed outright; its successor runs the job with a door of its
// own) ends the waiting door as a stop does, so the job never passes two doors.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/PrintGateUri.h"

namespace {

// CUPS's backend exit codes.
constexpr int kBackendFailed = 1;
constexpr int kBackendHold = 3;

// The free space the spool aside leaves its file system: the larger of these.
constexpr uint64_t kReserveBytes = 256ull << 20;
constexpr uint64_t kReservePercent = 5;

// ---- signals

volatile sig_atomic_t gTerminated = 0;
// Set when a stop came from a process other than the scheduler: the service manager stops the
// scheduler's unit by signalling all of its processes at once, so a shutdown can reach the door
// before the scheduler has let go of the job.
volatile sig_atomic_t gStoppedByOther = 0;
volatile pid_t gChild = 0;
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

void CatchTerminate() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
  struct sigaction action {};
  action.sa_sigaction = OnTerminate;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);  // no SA_RESTART: a blocked read or write returns
  signal(SIGPIPE, SIG_IGN);
}

// Ends the process as the signal would have: what CUPS expects of a stopped backend.
[[noreturn]] void EndBySignal(int sig) {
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

// ---- the job's input

// Whether a process other than this one and the scheduler (which keeps both ends of a job's
// pipe) may still have the input pipe open for writing: a filter that may yet write. A process
// that cannot be looked at (confinement) counts as one.
bool InputHasWriter() {
  struct stat in {};
  if (fstat(STDIN_FILENO, &in) != 0 || !S_ISFIFO(in.st_mode)) return false;
  const std::string target = "pipe:[" + std::to_string(in.st_ino) + "]";
  const pid_t self = getpid(), parent = getppid();
  DIR* proc = opendir("/proc");
  if (!proc) return true;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self || pid == parent) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds) {
      if (errno == ENOENT) continue;  // gone meanwhile
      found = true;
      break;
    }
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[64];
      const ssize_t n = readlink((base + "/fd/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0 || target.compare(0, std::string::npos, link, static_cast<size_t>(n)) != 0) continue;
      FILE* info = std::fopen((base + "/fdinfo/" + fd->d_name).c_str(), "re");
      unsigned long flags = 0;
      if (info) {
        char line[128];
        while (std::fgets(line, sizeof line, info))
          if (std::sscanf(line, "flags: %lo", &flags) == 1) break;
        std::fclose(info);
      }
      if ((flags & O_ACCMODE) != O_RDONLY) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) break;
  }
  closedir(proc);
  return found;
}

// The input read aside while the job waits, in an unnamed file.
class SpoolAside {
 public:
  ~SpoolAside() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ended() const { return ended_; }
  // The job's document comes as a file, not through the input.
  void NoInput() { ended_ = true; }
  // Whether more input may be taken now (false once the file system's reserve is reached).
  bool Open() const { return !ended_ && pending_.empty(); }

  // Takes what the input has now (one read after poll said so): 0 at its end.
  void Take() {
    if (!pending_.empty()) return;
    char buffer[65536];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ended_ = true;
    if (n <= 0) return;
    pending_.assign(buffer, static_cast<size_t>(n));
    Flush();
  }
  // Writes what was read and not yet kept, as far as the reserve allows.
  void Flush() {
    if (pending_.empty()) return;
    if (fd_ < 0 && !Create()) return;
    if ((written_ >> 22) != checkedAt_ && !RoomLeft()) return;
    checkedAt_ = written_ >> 22;
    const ssize_t n = write(fd_, pending_.data(), pending_.size());
    if (n <= 0) return;
    pending_.erase(0, static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }

  // Copies what was kept to out: false when out took no more.
  bool CopyTo(int out) {
    if (fd_ >= 0) {
      char buffer[65536];
      for (off_t at = 0;;) {
        const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
        at += n;
      }
    }
    return WriteAll(out, pending_.data(), pending_.size());
  }

  static bool WriteAll(int out, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(out, data, size);
      if (n < 0 && errno == EINTR && !gTerminated) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  static std::string Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? tmp : "/tmp";
  }
  bool Create() {
    const std::string folder = Folder();
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string path = folder + "/velmora-door-XXXXXX";
      fd_ = mkostemp(path.data(), O_CLOEXEC);
      if (fd_ >= 0) unlink(path.c_str());
    }
    return fd_ >= 0;
  }
  bool RoomLeft() const {
    struct statvfs fs {};
    if (fstatvfs(fd_, &fs) != 0) return true;
    const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    uint64_t reserve = total / 100 * kReservePercent;
    if (reserve < kReserveBytes) reserve = kReserveBytes;
    return free > reserve + pending_.size();
  }

  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t checkedAt_ = UINT64_MAX;  // the 4 MiB step of the last look at the free space
  std::string pending_;              // read, not yet in the file
  bool ended_ = false;
};

// Reads and drops the input until its end; stopping: also once no filter may write any more
// (the scheduler, which stopped the job, starts no further document and never closes its end).
void DrainInput(bool stopping) {
  char buffer[65536];
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
      continue;
    }
    if (stopping && !InputHasWriter()) return;
  }
}

// ---- the job's documents

// How long a door stopped by its scheduler's shutdown waits for the scheduler to end.
constexpr int64_t kShutdownGraceMs = 3000;
// The most documents of a job the door holds; a job of more is not held at all.
constexpr int kMostDocuments = 500;

// Whether standard error is the job's status pipe, as the scheduler gives it.
bool StatusIsPipe() {
  static const bool pipe = [] {
    struct stat err {};
    return fstat(STDERR_FILENO, &err) == 0 && S_ISFIFO(err.st_mode);
  }();
  return pipe;
}

// Whether the scheduler has let go of the job's status pipe: it finalized the job (forcing its
// end, or shutting down) or it has ended.
bool StatusPipeClosed() {
  pollfd out{STDERR_FILENO, 0, 0};
  return StatusIsPipe() && poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// The job's document files in the scheduler's spool, held open while the job is at the door, so
// that a scheduler's shutdown that removes them does not lose the job (see the head).
class JobDocuments {
 public:
  JobDocuments() = default;
  JobDocuments(const JobDocuments&) = delete;
  JobDocuments& operator=(const JobDocuments&) = delete;

  // Holds the documents of the job with that id ("d<id>-<n>" in CUPS_REQUESTROOT), and notes
  // the scheduler (this process's parent). Only as root: writing them back needs the spool.
  void Hold(const char* jobId) {
    const char* root = std::getenv("CUPS_REQUESTROOT");
    if (geteuid() != 0 || !root || *root != '/' || !jobId || !*jobId || std::strlen(jobId) > 9) return;
    for (const char* c = jobId; *c; ++c)
      if (*c < '0' || *c > '9') return;
    scheduler_ = getppid();
    const long id = std::strtol(jobId, nullptr, 10);
    for (int file = 1;; ++file) {
      char name[64];
      std::snprintf(name, sizeof name, "/d%05ld-%03d", id, file);
      Document document{std::string(root) + name, -1, {}};
      const bool room = file <= kMostDocuments;
      document.fd = room ? open(document.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
      const bool last = document.fd < 0 && (room ? errno == ENOENT : access(document.path.c_str(), F_OK) != 0);
      if (document.fd >= 0 && (fstat(document.fd, &document.kept) != 0 || !S_ISREG(document.kept.st_mode))) {
        close(document.fd);
        document.fd = -1;
      }
      if (document.fd < 0) {
        // All of them or none: a job written back in part would print in part.
        if (!last) Release();
        break;
      }
      documents_.push_back(std::move(document));
    }
  }
  ~JobDocuments() { Release(); }

  // Whether the scheduler that stops the job may be shutting down: it let go of the job's status
  // pipe before stopping it (a cancel or a hold comes while it still reads it), or the stop came
  // from someone else. Either way only the scheduler's end within the grace decides it.
  bool SchedulerShuttingDown() const { return !documents_.empty() && (StatusPipeClosed() || gStoppedByOther); }

  // After a stop by a scheduler shutting down: once it has ended, writes back each document it
  // removed that is not there again.
  void PutBackAfterShutdown(bool shuttingDown) {
    if (!shuttingDown) return;
    for (const int64_t until = NowMs() + kShutdownGraceMs; getppid() == scheduler_;) {
      if (NowMs() >= until) return;
      usleep(20000);
    }
    for (const Document& document : documents_) {
      struct stat now {}, there {};
      if (fstat(document.fd, &now) == 0 && now.st_nlink == 0 && lstat(document.path.c_str(), &there) != 0 &&
          errno == ENOENT)
        PutBack(document);
    }
  }

 private:
  struct Document {
    std::string path;
    int fd;
    struct stat kept;  // as the scheduler made it: owner, group, mode
  };

  // Writes the document beside its place, then moves it there unless something is there now.
  static void PutBack(const Document& document) {
    const size_t slash = document.path.rfind('/') + 1;
    std::string temp = document.path.substr(0, slash) + ".velmora-" + document.path.substr(slash) + "-XXXXXX";
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return;
    bool written = fchown(out, document.kept.st_uid, document.kept.st_gid) == 0 &&
                   fchmod(out, document.kept.st_mode & 07777) == 0;
    char buffer[65536];
    for (off_t at = 0; written;) {
      const ssize_t n = pread(document.fd, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = n == 0;
        break;
      }
      written = SpoolAside::WriteAll(out, buffer, static_cast<size_t>(n));
      at += n;
    }
    written = close(out) == 0 && written;
    if (!written || renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, document.path.c_str(), RENAME_NOREPLACE) != 0)
      unlink(temp.c_str());
  }

  void Release() {
    for (const Document& document : documents_) close(document.fd);
    documents_.clear();
  }

  std::vector<Document> documents_;
  pid_t scheduler_ = 0;
};

JobDocuments gDocuments;

// The end of a door stopped by the scheduler. A scheduler shutting down is let end and the
// documents put back first: its successor may look for them within a second.
[[noreturn]] void EndStopped() {
  gDocuments.PutBackAfterShutdown(gDocuments.SchedulerShuttingDown());
  DrainInput(true);
  EndBySignal(SIGTERM);
}

// ---- the gate

// The value of one "name=value" option of CUPS's option text; "" when it is not there.
std::string OptionValue(const char* options, const std::string& name) {
  const std::string text = options ? options : "";
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string option = text.substr(at, end - at);
    if (option.compare(0, name.size() + 1, name + "=") == 0) return option.substr(name.size() + 1);
    at = end;
  }
  return {};
}

// One connection to the gate; -1 when there is none. The gate must run as root or as the owner
// of its socket file: another listener at that path is not the connector.
int ConnectGate(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  struct stat file {};
  if (lstat(socketPath.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return -1;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ucred peer{};
  socklen_t length = sizeof peer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && (peer.uid == 0 || peer.uid == file.st_uid))
    return fd;
  close(fd);
  return -1;
}

// This program's own file: gone when the connector's package was removed (an upgrade replaces it).
bool Removed() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  std::string path(self, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.erase(path.size() - deleted.size());
  return access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

enum class GateWord { kPrint, kHold, kRemoved };

// Waits until the time, reading the input aside meanwhile (once reading), or until the gate has
// something to say or the input ends: false when the scheduler stopped the job, or let go of it
// without a word (a scheduler killed outright restarts the job with a door of its own).
bool Pause(SpoolAside& aside, int64_t until, bool reading, int gate = -1, bool* gateReady = nullptr) {
  const bool endedBefore = aside.Ended();
  for (;;) {
    if (aside.Ended() && !endedBefore) return !gTerminated;
    if (gTerminated) return false;
    const int64_t left = until - NowMs();
    if (left <= 0) return true;
    pollfd fds[4];
    nfds_t count = 0;
    int inputAt = -1, gateAt = -1, statusAt = -1;
    fds[count++] = {gSignalPipe[0], POLLIN, 0};
    if (reading && aside.Open()) {
      inputAt = static_cast<int>(count);
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (gate >= 0) {
      gateAt = static_cast<int>(count);
      fds[count++] = {gate, POLLIN, 0};
    }
    if (StatusIsPipe()) {
      statusAt = static_cast<int>(count);
      fds[count++] = {STDERR_FILENO, 0, 0};
    }
    // Past the reserve the file system is looked at again now and then; a wait without end
    // (until the connector's word) is taken a minute at a time.
    const int64_t slice = reading && !aside.Ended() && !aside.Open() ? 1000 : 60000;
    const int ready = poll(fds, count, static_cast<int>(std::min(left, slice)));
    if (ready < 0 && errno != EINTR) return !gTerminated;
    if (gTerminated) return false;
    if (reading) aside.Flush();
    if (ready <= 0) continue;
    if (statusAt >= 0 && (fds[statusAt].revents & POLLERR)) return false;
    if (inputAt >= 0 && fds[inputAt].revents) aside.Take();
    if (gateAt >= 0 && fds[gateAt].revents) {
      *gateReady = true;
      return true;
    }
  }
}

// The gate's final word on the request. The door reads the input aside from the first "wait"
// (or from the first second without an answer) on; a connector that cannot be reached, or whose
// connection ends, is asked again every second until it answers.
GateWord AskGate(const std::string& socketPath, const std::string& request, SpoolAside& aside, bool& reading) {
  for (;;) {
    const int fd = ConnectGate(socketPath);
    if (fd < 0) {
      if (Removed()) return GateWord::kRemoved;
      reading = true;
      if (!Pause(aside, NowMs() + 1000, reading)) EndStopped();
      continue;
    }
    GateWord word = GateWord::kHold;
    bool answered = false, waited = false, toldRead = false;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      int64_t deadline = NowMs() + 30000;  // no answer at all in that time: asked again
      for (;;) {
        bool ready = false;
        const int64_t until = reading ? deadline : std::min<int64_t>(deadline, NowMs() + 1000);
        if (!Pause(aside, until, reading, fd, &ready)) {
          close(fd);
          EndStopped();
        }
        if (!ready) {
          // All of the job is in: the connector may stop the job now without leaving its queue
          // busy (a job of several documents stopped before its last one does, in CUPS 2.4).
          if (waited && aside.Ended() && !toldRead) {
            send(fd, "read", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
            toldRead = true;
          }
          if (NowMs() >= deadline) break;
          reading = true;  // slow to answer: the input is not left waiting meanwhile
          continue;
        }
        char answer[64];
        const ssize_t n = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        // A gate that closes the connection after its word, with our "read" unread, makes the
        // first receive report the reset; the word is still there behind it.
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNRESET)) continue;
        if (n == 4 && std::memcmp(answer, "wait", 4) == 0) {
          // From now on the connector decides: no time-out of ours, only its word or its end.
          reading = true;
          waited = true;
          deadline = INT64_MAX;
          if (aside.Ended() && !toldRead) {
            send(fd, "read", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
            toldRead = true;
          }
          continue;
        }
        if (n == 5 && std::memcmp(answer, "print", 5) == 0) word = GateWord::kPrint;
        answered = n > 0;
        break;
      }
    }
    close(fd);
    if (answered) return word;
    // The connection ended without a word: the connector is stopping or restarting.
    reading = true;
    if (!Pause(aside, NowMs() + 1000, reading)) EndStopped();
  }
}

// ---- the device

// The folder of CUPS's backends: CUPS_SERVERBIN/backend, else this program's own folder.
std::string BackendFolder() {
  const char* serverBin = std::getenv("CUPS_SERVERBIN");
  if (serverBin && *serverBin == '/') return std::string(serverBin) + "/backend";
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "/usr/lib/cups/backend";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// CUPS runs a backend as root only when the file is root's and private to it; any other as
// its own user, "lp". The original backend gets the same.
bool RunAsCupsUser(const struct stat& backend) {
  if (geteuid() != 0) return true;
  if (backend.st_uid == 0 && (backend.st_mode & 077) == 0) return true;
  const passwd* lp = getpwnam("lp");
  if (!lp) return false;
  const gid_t gid = lp->pw_gid;
  return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(lp->pw_uid) == 0;
}

// Hands the job to the original backend: what was read aside, then the rest of the input
// through a pipe; ends as that backend ends. Input it does not take is read and dropped.
[[noreturn]] void Relay(SpoolAside& aside, const std::string& path, const struct stat& backend,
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
    open = SpoolAside::WriteAll(link[1], buffer, static_cast<size_t>(n));
  }
  close(link[1]);
  // The device's backend ended early or the job was stopped: the filters still write.
  if (gTerminated || !open) DrainInput(gTerminated);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (gTerminated) {
    gDocuments.PutBackAfterShutdown(gDocuments.SchedulerShuttingDown());
    EndBySignal(SIGTERM);
  }
  if (WIFSIGNALED(status)) EndBySignal(WTERMSIG(status));
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kBackendFailed);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Asked for the devices it finds (lpinfo): none; the connector sets the URIs itself.
  if (argc == 1) return 0;
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: velmora job-id user title copies options [file]\n");
    return kBackendFailed;
  }
  const char* device = std::getenv("DEVICE_URI");
  std::string original, gate;
  if (!device || !SplitPrintGateDeviceUri(device, original, gate)) {
    std::fprintf(stderr, "ERROR: The device URI is not one of the print gate\n");
    return kBackendFailed;
  }
  CatchTerminate();
  gDocuments.Hold(argv[1]);
  const char* printer = std::getenv("PRINTER");
  const char* printerClass = std::getenv("CLASS");
  std::string request = std::string("job-id=") + argv[1] + "\njob-uuid=" + OptionValue(argv[5], "job-uuid") +
                        "\nprinter=" + (printer ? printer : "") + "\n";
  if (printerClass && *printerClass) request += std::string("class=") + printerClass + "\n";
  SpoolAside aside;
  if (argc == 7) aside.NoInput();
  bool reading = false;
  const bool readable = !std::strchr(argv[1], '\n') && !(printer && std::strchr(printer, '\n')) &&
                        !(printerClass && std::strchr(printerClass, '\n'));
  const GateWord word = readable ? AskGate(gate, request, aside, reading) : GateWord::kHold;
  if (word == GateWord::kHold) {
    std::fprintf(stderr, "INFO: %.*s\n", static_cast<int>(kPrintGateHeldMessage.size()), kPrintGateHeldMessage.data());
    // A file argument (a single document CUPS hands as a file) leaves no pipe to empty.
    if (argc == 6) DrainInput(false);
    return kBackendHold;
  }
  if (word == GateWord::kRemoved)
    std::fprintf(stderr, "INFO: Print accounting was removed: the job goes to its device\n");

  const std::string scheme = DeviceUriScheme(original);
  const std::string path = BackendFolder() + "/" + scheme;
  struct stat backend {};
  if (scheme.empty() || scheme == kPrintGateScheme || stat(path.c_str(), &backend) != 0 || !S_ISREG(backend.st_mode)) {
    std::fprintf(stderr, "ERROR: No backend for the device URI scheme \"%s\"\n", scheme.c_str());
    if (argc == 6) DrainInput(false);
    return kBackendFailed;
  }
  setenv("DEVICE_URI", original.c_str(), 1);
  const std::string shown = DeviceUriWithoutPassword(original);
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(shown.c_str());
  args.push_back(nullptr);
  // Nothing read aside: the device's backend takes the input as CUPS gave it.
  if (!reading || argc == 7) {
    if (!RunAsCupsUser(backend)) {
      std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend as its user\n", scheme.c_str());
      return kBackendFailed;
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), args.data());
    std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend: %s\n", scheme.c_str(), std::strerror(errno));
    return kBackendFailed;
  }
  Relay(aside, path, backend, args);
}
