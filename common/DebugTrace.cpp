#include "common/DebugTrace.h"

#include "common/CharsetConvert.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/ProgramIdentity.h"
#include "platform/event/NamedEvent.h"

#include <unistd.h>

static bool TracingOn() { return NamedEventIsSignalled(CurrentProgram().traceEvent); }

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
