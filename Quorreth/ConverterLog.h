// The converter's log for administrators: "log.txt" in the converter's folder, UTF-16LE with a
// byte-order mark and the header "Quorvane Log File" over a rule of 50 "=". Only job steps
// write to it, and only when the job's IsLog is on; the caller tests IsLog.
#pragma once

#include <string>
#include <string_view>

// Appends "YYYY-MM-DD hh:mm:ss\t<message>\r\n" (local time; CR LF pairs removed, at most 1024
// characters kept). A file that cannot be opened loses the entry without notice.
void WriteLogLine(const std::string& programFolder, std::u16string_view message);
