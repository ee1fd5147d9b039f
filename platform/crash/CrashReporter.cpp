#include "platform/crash/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/text/CharsetConvert.h"
#include "platform/process/ProgramFolder.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Everything the handler reads is prepared at installation: no allocation in the handler.
struct ReporterState {
  bool installed = false;
  char path[4096] = {};
  char header[1024] = {};
  struct sigaction previous[kSignalCount] = {};
};

ReporterState state;
std::mutex installMutex;
std::u16string lastError;

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, text, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    size -= static_cast<size_t>(done);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

// Decimal or hexadecimal digits without printf, which is not safe in a handler.
void WriteNumber(int fd, unsigned long long value, unsigned base) {
  char digits[32];
  size_t at = sizeof digits;
  do {
    digits[--at] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && at > 0);
  WriteAll(fd, digits + at, sizeof digits - at);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  int saved = errno;
  int fd = open(state.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fd = STDERR_FILENO;
  WriteText(fd, state.header);
  WriteText(fd, "pid ");
  WriteNumber(fd, static_cast<unsigned long long>(getpid()), 10);
  WriteText(fd, ", time ");
  WriteNumber(fd, static_cast<unsigned long long>(time(nullptr)), 10);
  WriteText(fd, ", ");
  WriteText(fd, SignalName(signal));
  WriteText(fd, " (");
  WriteNumber(fd, static_cast<unsigned long long>(signal), 10);
  WriteText(fd, ") code ");
  WriteNumber(fd, static_cast<unsigned long long>(static_cast<unsigned>(info ? info->si_code : 0)), 10);
  WriteText(fd, " address 0x");
  WriteNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
  WriteText(fd, "\nbacktrace:\n");
  void* frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  WriteText(fd, "\n");
  if (fd != STDERR_FILENO) close(fd);

  // The default action now: the process ends with this signal (and its core dump).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  errno = saved;
  raise(signal);
}

}  // namespace

bool InstallCrashReporter(const std::u16string& appName, const std::u16string& version,
                          const std::u16string& subject, const std::string& folder) {
  std::lock_guard<std::mutex> lock(installMutex);
  if (state.installed) return true;
  std::string base = folder.empty() ? GetProgramFolder() : folder;
  if (!base.empty() && base.back() != '/') base += '/';
  std::string path = base + "crash_reports.log";
  std::string header = WideToUtf8NoThrow(subject) + "\n" + WideToUtf8NoThrow(appName) + " " +
                       WideToUtf8NoThrow(version) + "\n";
  if (path.size() >= sizeof state.path || header.size() >= sizeof state.header) {
    lastError = u"Crash report path or header too long";
    return false;
  }
  memcpy(state.path, path.c_str(), path.size() + 1);
  memcpy(state.header, header.c_str(), header.size() + 1);

  // backtrace loads its unwinder on first use; do that here, not in the handler.
  void* warm[2];
  backtrace(warm, 2);

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &action, &state.previous[i]) != 0) {
      lastError = Utf8ToWide(std::string("sigaction failed: ") + strerror(errno));
      for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &state.previous[j], nullptr);
      return false;
    }
  }
  state.installed = true;
  return true;
}

void CrashReporterLastError(char16_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::lock_guard<std::mutex> lock(installMutex);
  size_t count = std::min(lastError.size(), size - 1);
  lastError.copy(buffer, count);
  buffer[count] = 0;
}

void RemoveCrashReporter() {
  std::lock_guard<std::mutex> lock(installMutex);
  if (!state.installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &state.previous[i], nullptr);
  state.installed = false;
}

std::string CrashReportPath() {
  std::lock_guard<std::mutex> lock(installMutex);
  return state.installed ? std::string(state.path) : std::string();
}
