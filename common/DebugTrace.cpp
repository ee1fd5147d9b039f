#include "common/DebugTrace.h"

#include "common/CharsetConvert.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "platform/event/NamedEvent.h"

#include <unistd.h>

static bool TracingOn() { return NamedEventIsSignalled(kTraceEventName); }

static std::u16string AnsiText(const char* text) { return text ? AnsiToWide(text, -1) : std::u16string(); }

void WriteDebugTrace(std::u16string_view text1, std::u16string_view text2, const char* file, const char* function,
                     int line) {
  if (!TracingOn()) return;
  std::u16string_view format =
      text1.empty() && text2.empty()
          ? u"Kestrum%s%s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n"
          : u"Kestrum %s %s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n";
  CLogWriter().WriteEventLine(
      Format(format, text1, text2, getpid(), gettid(), AnsiText(file), AnsiText(function), line));
}

void WriteDebugTraceShort(std::u16string_view text1, std::u16string_view text2) {
  if (!TracingOn()) return;
  CLogWriter().WriteEventLine(Format(u"Kestrum %s %s. Message from process %d, thread %d\n", text1, text2, getpid(), gettid()));
}

void WriteQueryTrace(std::u16string_view text1, std::u16string_view text2, std::u16string_view text3,
                     const char* file, const char* function, int line) {
  if (!TracingOn()) return;
  CLogWriter().WriteEventLine(
      Format(u"Kestrum -  %s - %s - %s . Message from process %d, thread %d. File %s. Function %s. Line %i.\n", text1,
             text2, text3.substr(0, 10), getpid(), gettid(), AnsiText(file), AnsiText(function), line));
}
