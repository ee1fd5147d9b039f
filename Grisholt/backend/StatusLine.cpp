#include "Grisholt/backend/StatusLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

bool StatusIsPipe() {
  static const bool pipe = [] {
    struct stat err {};
    return fstat(STDERR_FILENO, &err) == 0 && S_ISFIFO(err.st_mode);
  }();
  return pipe;
}

bool StatusPipeClosed() {
  pollfd out{STDERR_FILENO, 0, 0};
  return StatusIsPipe() && poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

void TellState(std::string_view text, bool warning) {
  std::fprintf(stderr, "%s: %.*s\n", warning ? "WARNING" : "INFO", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

namespace {

// Where the scheduler writes its error log: a file, or "" for the system log.
std::string ErrorLogPath() {
  std::string path = "/var/log/cups/error_log";  // CUPS's own default
  const char* root = std::getenv("CUPS_SERVERROOT");
  std::ifstream conf(std::string(root && *root == '/' ? root : "/etc/cups") + "/cups-files.conf");
  for (std::string line; std::getline(conf, line);) {
    const size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 9, "ErrorLog ") != 0) continue;
    path = line.substr(line.find_first_not_of(" \t", at + 9));
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r')) path.pop_back();
  }
  // "syslog", "stderr" (the journal under systemd) or a name the scheduler fills in itself.
  if (path.empty() || path[0] != '/' || path.find('%') != std::string::npos) return {};
  return path;
}

}  // namespace

void LogError(const std::string& jobId, const std::string& text) {
  if (StatusIsPipe() && !StatusPipeClosed()) {
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    std::fflush(stderr);
    return;
  }
  const std::string line = "[Job " + jobId + "] " + text;
  const std::string path = ErrorLogPath();
  const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    openlog("cupsd", LOG_PID, LOG_LPR);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
    return;
  }
  // As the scheduler writes its own lines: "E [16/Dec/2026:10:14:44 +0000] [Job 2] ...".
  char when[64] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &local);
  const std::string entry = std::string("E [") + when + "] " + line + "\n";
  (void)!write(fd, entry.data(), entry.size());
  close(fd);
}
