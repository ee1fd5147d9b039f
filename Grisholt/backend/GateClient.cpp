#include "Grisholt/backend/GateClient.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Grisholt/backend/DoorSignals.h"
#include "Grisholt/backend/DoorStop.h"
#include "Grisholt/backend/StatusLine.h"
#include "platform/spooler/PrintGateWait.h"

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

namespace {

// Tells the job's owner what the job waits for, once per change.
void Tell(GateWaitReason reason) {
  static std::string_view told;
  const std::string_view text = GateWaitText(reason);
  if (text == told) return;
  told = text;
  // The job is held next: the reason must outlast the door.
  TellState(text, reason == GateWaitReason::kConverter);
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

// Waits until the time, reading the input aside meanwhile (once reading), or until the gate has
// something to say or the input ends: false when the scheduler stopped the job, or let go of it
// without a word (a scheduler killed outright restarts the job with a door of its own).
bool Pause(SpoolAside& aside, int64_t until, bool reading, int gate = -1, bool* gateReady = nullptr) {
  JobDocuments& documents = Documents();
  const bool endedBefore = aside.Ended();
  for (;;) {
    if (aside.Ended() && !endedBefore) return !gTerminated;
    if (gTerminated) return false;
    const int64_t left = until - NowMs();
    if (left <= 0) return true;
    pollfd fds[5];
    nfds_t count = 0;
    int inputAt = -1, gateAt = -1, statusAt = -1, watchAt = -1;
    fds[count++] = {SignalFd(), POLLIN, 0};
    if (documents.WatchFd() >= 0) {
      watchAt = static_cast<int>(count);
      fds[count++] = {documents.WatchFd(), POLLIN, 0};
    }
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
    if (watchAt >= 0 && fds[watchAt].revents) documents.TakeRemovals();
    if (statusAt >= 0 && (fds[statusAt].revents & POLLERR)) return false;
    if (inputAt >= 0 && fds[inputAt].revents) aside.Take();
    if (gateAt >= 0 && fds[gateAt].revents) {
      *gateReady = true;
      return true;
    }
  }
}

}  // namespace

GateWord AskGate(const std::string& socketPath, const std::string& request, SpoolAside& aside, bool& reading) {
  for (;;) {
    const int fd = ConnectGate(socketPath);
    if (fd < 0) {
      if (Removed()) return GateWord::kRemoved;
      if (!reading) Tell(GateWaitReason::kNone);
      reading = true;
      if (!Pause(aside, NowMs() + 1000, reading)) EndStopped();
      continue;
    }
    GateWord final = GateWord::kHold;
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
        const std::string word(answer, n > 0 ? static_cast<size_t>(n) : 0);
        if (word == "wait" || word.starts_with("wait ")) {
          Tell(word == "wait" ? GateWaitReason::kNone : GateWaitReasonOf(std::string_view(word).substr(5)));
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
        if (word == "print") final = GateWord::kPrint;
        answered = n > 0;
        break;
      }
    }
    close(fd);
    if (answered) return final;
    // The connection ended without a word: the connector is stopping or restarting.
    reading = true;
    if (!Pause(aside, NowMs() + 1000, reading)) EndStopped();
  }
}

void TellGateNothing(const std::string& socketPath, const std::string& request) {
  const std::string notice = request + "nothing=1\n";
  // The job's device waits meanwhile: a connector that does not answer soon is not waited for.
  const int64_t deadline = NowMs() + 5000;
  for (int pause = 0; !gTerminated; pause = 100) {
    if (pause > 0) {
      pollfd stop{SignalFd(), POLLIN, 0};
      poll(&stop, stop.fd >= 0 ? 1 : 0, pause);
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return;
    const int fd = ConnectGate(socketPath);
    if (fd < 0) continue;
    timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char answer[16];
    ssize_t n = -1;
    if (send(fd, notice.data(), notice.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(notice.size()))
      n = recv(fd, answer, sizeof answer, 0);
    close(fd);
    // "again": the gate has not kept the job's pass yet.
    if (n > 0 && std::string_view(answer, static_cast<size_t>(n)) != "again") return;
  }
}
