#include "Grisholt/DocumentFilters.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "common/DebugTrace.h"
#include "platform/text/CharsetConvert.h"

extern char** environ;

namespace {

constexpr const char* kCupsFilter = "/usr/sbin/cupsfilter";
constexpr const char* kLaidOutPdf = "application/vnd.cups-pdf";

const std::string* OptionOf(const JobFilterSetup& setup, std::string_view name) {
  for (const auto& [key, value] : setup.options)
    if (key == name) return &value;
  return nullptr;
}

// A value as cupsfilter's option parser reads it back whole: quoted when it holds a blank,
// a quote or a backslash.
std::string QuotedOption(const std::string& name, const std::string& value) {
  if (value.find_first_of(" \t\"'\\") == std::string::npos) return name + "=" + value;
  std::string quoted = name + "=\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Waits for the child until the limit or the stop, then ends its whole process group (a filter it
// left behind included); its exit code, -1 when it was killed or ended by a signal.
int WaitLimited(pid_t pid, int limitSeconds, const std::function<bool()>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  bool ended = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      ended = done == pid;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline || (stop && stop())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  if (!ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool NeedsFilters(const std::string& format, const JobFilterSetup& setup) {
  if (setup.ppd.empty() || format == "application/vnd.cups-raw") return false;
  if (format != "application/pdf" && format != "application/postscript") return true;
  const std::string* set = OptionOf(setup, "page-set");
  const std::string* up = OptionOf(setup, "number-up");
  return (set && *set != "all") || (up && *up != "1");
}

std::u16string FilterToPdf(const std::u16string& document, const std::string& format, const JobFilterSetup& setup,
                           const std::function<bool()>& stop, int limitSeconds) {
  int out = -1;
  const std::u16string pdf = MakeTempFile(u"PRE", out);
  if (pdf.empty() || out < 0) return {};
  std::vector<std::string> args = {"cupsfilter", "-p", setup.ppd, "-i", format, "-m", kLaidOutPdf, "-n", "1"};
  for (const auto& [name, value] : setup.options) {
    args.push_back("-o");
    args.push_back(QuotedOption(name, value));
  }
  args.push_back(WideToUtf8OrEmpty(document));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // What the filters say of their work is no part of the document.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A group of its own: a run past its limit is ended with every filter it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kCupsFilter, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out);
  const int code = spawned == 0 ? WaitLimited(pid, limitSeconds, stop) : -1;
  if (code != 0 || GetFileSizeByName(pdf) == 0) {
    WriteDebugTraceShort(u"Filters could not make the document into PDF ", Utf8ToWideOrEmpty(format));
    unlink(WideToUtf8OrEmpty(pdf).c_str());
    return {};
  }
  return pdf;
}
