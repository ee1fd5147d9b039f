// The process's crash reporter: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) it
// appends a report (subject, application, version, signal, fault address, backtrace) to
// "<folder>/crash_reports.log" (mode 0600), then lets the signal take its default course so the
// service manager sees the crash and a core dump can be taken. Threads that want their stack
// overflows reported hold a CThreadCrashGuard (an alternate signal stack).
#pragma once

#include <string>

// Installs the handlers; the folder is fixed now, since nothing may be looked up in a handler.
// An empty folder means the program's folder. False, with the reason kept for
// CrashReporterLastError, when a handler cannot be installed (those installed are removed).
bool InstallCrashReporter(const std::u16string& appName, const std::u16string& version,
                          const std::u16string& subject, const std::string& folder);
// The reason of the last failed installation, cut to fit `size` units with its NUL.
void CrashReporterLastError(char16_t* buffer, size_t size);
// Puts back the handlers that were there before the installation.
void RemoveCrashReporter();
// The report file of the installed reporter ("" when none is installed).
std::string CrashReportPath();
