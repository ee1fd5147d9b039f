// The CUPS backend "velmora": the print gate's door on a watched queue's device.
//
// CUPS runs it for each job of a queue whose device URI is "velmora:<original>?pipe=<socket>"
// (platform/spooler/PrintGateUri.h), as root when the file is private to root (mode 0700). It
// asks the connector at the socket whether the job may print: the job's id (argv[1]), its
// job-uuid (from the options in argv[5]), the queue (PRINTER) and, for a job sent to a class,
// the class (CLASS; PRINTER is then the class's printer that CUPS gave the job to). Only the
// answer "print" lets the job through: then it becomes the original URI's own backend, with
// DEVICE_URI and argv[0] set as CUPS would set them, and as the user CUPS would run that backend
// as. The answer "wait" keeps it at the door while the connector decides the job: the connector
// then sends "print", or cancels or holds the job through the scheduler, which ends this process
// with SIGTERM. That is no failure to CUPS, so a job of several documents is never cancelled for
// it (any exit but 0 before the last document is). "hold", and a connector that cannot be
// reached, answer CUPS with "hold": the job goes back to held and nothing reaches the device.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ucred peer{};
  socklen_t length = sizeof peer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && (peer.uid == 0 || peer.uid == file.st_uid))
    return fd;
  close(fd);
  return -1;
}

enum class GateWord { kPrint, kHold, kLost };

// The gate's final word on the request. A connection lost while the job waits (the connector
// restarting) asks again for a while before the job is held, also while the restarted gate
// answers "hold": a hold would cancel a job of several documents.
GateWord AskGate(const std::string& socketPath, const std::string& request) {
  constexpr int kLostRetries = 60;
  int lost = 0;
  for (;;) {
    const int fd = ConnectGate(socketPath);
    if (fd < 0) {
      if (lost == 0 || ++lost > kLostRetries) return GateWord::kLost;
      sleep(1);
      continue;
    }
    GateWord word = GateWord::kLost;
    bool waited = false;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      for (;;) {
        char answer[64];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n == 4 && std::memcmp(answer, "wait", 4) == 0) {
          // From now on the connector decides: no time-out of ours, only its word or its end.
          if (!waited) {
            timeval none{0, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
            waited = true;
          }
          continue;
        }
        if (n == 5 && std::memcmp(answer, "print", 5) == 0) word = GateWord::kPrint;
        else if (n > 0) word = GateWord::kHold;
        break;
      }
    }
    close(fd);
    // Back after a lost wait, a "hold" may only say that the restarted connector does not watch
    // the queue yet: asked again while the retries last.
    if (word == GateWord::kHold && lost > 0 && !waited && ++lost <= kLostRetries) {
      sleep(1);
      continue;
    }
    if (word != GateWord::kLost || !waited) return word == GateWord::kLost ? GateWord::kHold : word;
    lost = 1;
    sleep(1);
  }
}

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
  const char* printer = std::getenv("PRINTER");
  const char* printerClass = std::getenv("CLASS");
  std::string request = std::string("job-id=") + argv[1] + "\njob-uuid=" + OptionValue(argv[5], "job-uuid") +
                        "\nprinter=" + (printer ? printer : "") + "\n";
  if (printerClass && *printerClass) request += std::string("class=") + printerClass + "\n";
  if (std::strchr(argv[1], '\n') || (printer && std::strchr(printer, '\n')) ||
      (printerClass && std::strchr(printerClass, '\n')) || AskGate(gate, request) != GateWord::kPrint) {
    std::fprintf(stderr, "INFO: %.*s\n", static_cast<int>(kPrintGateHeldMessage.size()), kPrintGateHeldMessage.data());
    return kBackendHold;
  }

  const std::string scheme = DeviceUriScheme(original);
  const std::string path = BackendFolder() + "/" + scheme;
  struct stat backend {};
  if (scheme.empty() || scheme == kPrintGateScheme || stat(path.c_str(), &backend) != 0 || !S_ISREG(backend.st_mode)) {
    std::fprintf(stderr, "ERROR: No backend for the device URI scheme \"%s\"\n", scheme.c_str());
    return kBackendFailed;
  }
  if (!RunAsCupsUser(backend)) {
    std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend as its user\n", scheme.c_str());
    return kBackendFailed;
  }
  setenv("DEVICE_URI", original.c_str(), 1);
  const std::string shown = DeviceUriWithoutPassword(original);
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(shown.c_str());
  args.push_back(nullptr);
  execv(path.c_str(), args.data());
  std::fprintf(stderr, "ERROR: Cannot run the \"%s\" backend: %s\n", scheme.c_str(), std::strerror(errno));
  return kBackendFailed;
}
