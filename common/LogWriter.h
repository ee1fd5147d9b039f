// The event log, and the connector's print log: one UTF-16LE text file per day,
// "YYYY_MM_DD_events.log" and "YYYY_MM_DD.log", in the log folder (the registry value
// LogPrintDirectory of the program's keys, ProgramIdentity.h: the server's product key, or the
// connector key and then the product key; else the program's folder; looked up at every call).
//
// A new file starts with U+FEFF and the header "Velmora Error Log file.\r\n" followed by a rule
// of "=" (50 for the server, 144 for the connector) and "\r\n"; a print log's header is the
// title "Velmora PrintServer Log file.\r\n", the column names and a rule of 144 "=". Each entry
// is "YYYY-MM-DD hh:mm:ss\t<text>\r\n" in local time, the text with every CR LF pair removed
// and cut to 1024 characters. Files are only appended to, every operation under the named lock
// "LogError" (the print log: "Log"), so entries of all threads and processes are whole and in
// order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Stateless: every operation finds the folder, opens, works on and closes the file itself.
class CLogWriter {
 public:
  // Appends one entry stamped with the current local time. An entry whose file cannot be
  // opened is dropped without notice: this is where errors would be reported.
  void WriteEventLine(std::u16string_view text) const;
  // The same with the stamp (and the day's file) of the given time, seconds since 1970 UTC.
  void WriteEventLineAt(std::u16string_view text, int64_t time) const;

  // Appends one entry to the print log, stamped with the current local time or the given one.
  void WritePrintLine(std::u16string_view text) const;
  void WritePrintLineAt(std::u16string_view text, int64_t time) const;

  // Replaces the list with the entries of the local day containing `day`: each line after the
  // title and the rule that holds a TAB, trimmed of blanks (and so of its CR). A day without a
  // file gives an empty list.
  void ReadEventLines(std::vector<std::u16string>& lines, int64_t day) const;

  // Deletes the event-log files dated (00:00 local of the day in the name) before the cut-off;
  // files not named "YYYY_MM_DD_events.log" with a valid date are kept. Always 1.
  int PurgeEventLogs(int64_t cutoff) const;
  // The same for print logs, "YYYY_MM_DD.log". The connector's purges also keep names dated
  // outside the years 1970 to 3000.
  int PurgeJobLogs(int64_t cutoff) const;
};

// The log folder, with a trailing "/" (see above); "" when neither is known.
std::string EventLogFolder();

// Opens the file with open(2) flags (O_CLOEXEC added, mode 0644 for a new file), retrying up to
// 102 times 100 ms apart while the failure is a passing one (interrupted, out of descriptors or
// memory); a missing folder or a refused access fails at once. True with `fd` set on success.
bool OpenFileRetry(int& fd, const std::string& path, int flags);

// When the open file is empty: writes U+FEFF and the header as UTF-16LE and answers true.
// Otherwise writes nothing and answers false.
bool WriteHeaderIfNew(int fd, std::u16string_view header);

// Writes the text as one entry with a fresh CLogWriter.
void LogEventLine(std::u16string_view text);

// "<message> <program> (<detail>)": the service host's start, stop and control messages.
void LogServiceMessage(std::u16string_view message, std::u16string_view detail);

// "<text>. Code <code>. <system message for code>", leaving out what is empty (a code 0 has
// no part); "Unknown error." when nothing is left. The code is an errno value here.
void LogSystemError(std::u16string_view text, uint32_t code);
