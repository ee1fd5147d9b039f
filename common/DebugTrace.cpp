#include "common/DebugTrace.h"

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/ProgramIdentity.h"
#include "platform/event/NamedEvent.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

// The switch is a file: reading it on every call cost more than the traced work. Its state is
// kept for a second at most, and read again at once when this process changed an event.
namespace {
std::atomic<int64_t> g_checkedAtMs{-1};
std::atomic<unsigned> g_changesSeen{0};
std::atomic<const char16_t*> g_eventSeen{nullptr};
std::atomic<bool> g_tracing{false};
std::mutex g_refresh;
constexpr int64_t kSwitchRefreshMs = 1000;
}  // namespace

static bool TracingOn() {
  const std::u16string_view event = CurrentProgram().traceEvent;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t at = g_checkedAtMs.load(std::memory_order_acquire);
  if (at >= 0 && now - at < kSwitchRefreshMs && g_changesSeen.load() == NamedEventChangeCount() &&
      g_eventSeen.load() == event.data())
    return g_tracing.load();
  std::lock_guard lock(g_refresh);
  const unsigned changes = NamedEventChangeCount();  // before the read: a change meanwhile shows next call
  const bool on = NamedEventIsSignalled(event);
  g_tracing = on;
  g_eventSeen = event.data();
  g_changesSeen = changes;
  g_checkedAtMs.store(now, std::memory_order_release);
  return on;
}

// A trace is one event-log line; what would not fit the trace buffer is cut.
static constexpr size_t kTraceBuffer = 8191;

static void WriteTrace(std::u16string text) {
  if (text.size() > kTraceBuffer) text.resize(kTraceBuffer);
  CLogWriter().WriteEventLine(text);
}

static std::u16string AnsiText(const char* text) { return text ? AnsiToWide(text, -1) : std::u16string(); }

void WriteDebugTrace(std::u16string_view text1, std::u16string_view text2, const char* file, const char* function,
                     int line) {
  if (!TracingOn()) return;
  std::u16string_view format =
      text1.empty() && text2.empty()
          ? u"%s%s%s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n"
          : u"%s %s %s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n";
  WriteTrace(Format(format, CurrentProgram().name, text1, text2, getpid(), gettid(), AnsiText(file),
                    AnsiText(function), line));
}

void WriteDebugTraceShort(std::u16string_view text1, std::u16string_view text2) {
  if (!TracingOn()) return;
  WriteTrace(Format(u"%s %s %s. Message from process %d, thread %d\n", CurrentProgram().name, text1, text2, getpid(),
                    gettid()));
}

void WriteQueryTrace(std::u16string_view text1, std::u16string_view text2, std::u16string_view text3,
                     const char* file, const char* function, int line) {
  if (!TracingOn()) return;
  WriteTrace(Format(CurrentProgram().queryTraceFormat, text1, text2, text3.substr(0, 10), getpid(), gettid(),
                    AnsiText(file), AnsiText(function), line));
}
