#include "dataaccess/RunProcess.h"

#include "platform/text/CharsetConvert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool IsArgBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Children started without waiting are collected here and reaped by later calls, so that
// they do not stay behind as zombies.
std::mutex& UnwaitedMutex() {
  static std::mutex m;
  return m;
}
std::vector<pid_t>& Unwaited() {
  static std::vector<pid_t> pids;
  return pids;
}

void ReapFinished() {
  std::lock_guard lock(UnwaitedMutex());
  auto& pids = Unwaited();
  for (size_t i = pids.size(); i-- > 0;) {
    int status = 0;
    pid_t r = waitpid(pids[i], &status, WNOHANG);
    if (r == pids[i] || (r < 0 && errno == ECHILD)) pids.erase(pids.begin() + static_cast<long>(i));
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // firstClosed: every descriptor from it on is closed in the child, after the redirections.
  bool Prepare(int firstClosed = 3) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP,
                    SIGTTIN, SIGTTOU, SIGXFSZ})
      sigaddset(&defaults, sig);
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed) == 0;
  }
  // Standard input from /dev/null, the descriptor as the child's descriptor 3.
  bool PassChannel(int fd) {
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, fd, 3) == 0;
  }
  // Standard input from /dev/null, output and error to the descriptor.
  bool RedirectOutput(int fd) {
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, fd, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, fd, 2) == 0;
  }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// UTF-8 for the system call; nothing for text that cannot be passed (unpaired surrogates, NUL).
bool ToSystemText(const std::u16string& text, std::string& out) {
  if (text.find(u'\0') != std::u16string::npos) return false;
  try {
    out = WideToUtf8(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int RunProcessAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments, bool wait) {
  ReapFinished();
  std::string path;
  if (program.empty() || !ToSystemText(program, path)) return -1;
  std::vector<std::string> args;
  for (const auto& a : arguments) {
    std::string s;
    if (!ToSystemText(a, s)) return -1;
    args.push_back(std::move(s));
  }
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.Prepare()) return -1;
  pid_t pid = 0;
  int rc = path.find('/') == std::string::npos
               ? posix_spawnp(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
               : posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return -1;

  if (!wait) {
    std::lock_guard lock(UnwaitedMutex());
    Unwaited().push_back(pid);
    return 0;
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool SpawnProcessGroup(const std::string& program, const std::vector<std::string>& arguments, int outputFd,
                       int& pid) {
  if (program.empty() || program.find('\0') != std::string::npos) return false;
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  for (auto& a : args) {
    if (a.find('\0') != std::string::npos) return false;
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  SpawnSetup setup;
  // The redirections run before the close of every descriptor from 3 on.
  if (!setup.RedirectOutput(outputFd) || !setup.Prepare()) return false;
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ) != 0) return false;
  pid = child;
  return true;
}

int SpawnWithChannel(const std::string& program, int channelFd, int& pid) {
  if (program.empty() || program.find('\0') != std::string::npos || channelFd < 0) return EINVAL;
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  // Nothing of the caller's environment but the sanitizers' settings of a checked build, which
  // say how its runtime behaves where it runs (no leak check where ptrace is denied, say).
  std::vector<std::string> kept;
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(variable)) kept.push_back(std::string(variable) + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : kept) envp.push_back(entry.data());
  envp.push_back(nullptr);
  SpawnSetup setup;
  if (!setup.PassChannel(channelFd) || !setup.Prepare(4)) return ENOMEM;
  pid_t child = 0;
  if (const int rc = posix_spawn(&child, program.c_str(), setup.actions(), setup.attr(), argv, envp.data())) return rc;
  pid = child;
  return 0;
}

int RunProcessAndWait(const char16_t* application, const char16_t* commandLine, bool wait) {
  std::vector<std::u16string> arguments;
  if (commandLine) arguments = SplitCommandLine(commandLine);
  std::u16string program;
  if (application)
    program = application;
  else if (!arguments.empty())
    program = arguments[0];
  return RunProcessAndWait(program, arguments, wait);
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& s) {
  std::vector<std::u16string> args;
  size_t i = 0, n = s.size();
  while (i < n && IsArgBlank(s[i])) ++i;
  if (i == n) return args;

  // The program name: up to the closing quote, or the first blank; no escapes.
  std::u16string first;
  bool quoted = false;
  for (; i < n; ++i) {
    if (s[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsArgBlank(s[i])) {
      break;
    } else {
      first += s[i];
    }
  }
  args.push_back(first);

  for (;;) {
    while (i < n && IsArgBlank(s[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    bool inQuotes = false;
    while (i < n) {
      char16_t c = s[i];
      if (!inQuotes && IsArgBlank(c)) break;
      if (c == u'\\') {
        size_t k = 0;
        while (i < n && s[i] == u'\\') ++k, ++i;
        if (i < n && s[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
      } else if (c == u'"') {
        if (inQuotes && i + 1 < n && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(arg);
  }
  return args;
}
