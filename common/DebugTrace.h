// Debug traces: one diagnostic line into the event log (LogWriter.h), written only while the
// trace switch, the named event "Global\VELMORAWEBSRVLOG", exists and is signalled. Nothing is
// formatted or written while tracing is off. The switch's state is kept for a second at most,
// so setting or resetting the event from another process switches tracing within a second
// (at once when this process changed it).
#pragma once

#include <string_view>

// The trace switch of the server, created at start from the registry value LogEnable. The
// writers test the switch of the program in force (ProgramIdentity.h); texts begin with its name.
inline constexpr std::u16string_view kTraceEventName = u"Global\\VELMORAWEBSRVLOG";

// "Kestrum <text1> <text2>. Message from process <pid>, thread <tid>. File <file>. Function
// <function>. Line <line>.\n"; with both texts empty there is no blank after "Kestrum". The
// file and function names are ANSI text (callers pass __FILE__, __func__, __LINE__).
void WriteDebugTrace(std::u16string_view text1, std::u16string_view text2, const char* file, const char* function,
                     int line);

// "Kestrum <text1> <text2>. Message from process <pid>, thread <tid>\n".
void WriteDebugTraceShort(std::u16string_view text1, std::u16string_view text2);

// "Kestrum -  <text1> - <text2> - <first 10 characters of text3> . Message from process <pid>,
// thread <tid>. File <file>. Function <function>. Line <line>.\n": the traces of the outbound
// query client.
void WriteQueryTrace(std::u16string_view text1, std::u16string_view text2, std::u16string_view text3,
                     const char* file, const char* function, int line);
