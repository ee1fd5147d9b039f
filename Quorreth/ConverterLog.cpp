#include "Quorreth/ConverterLog.h"

#include <ctime>

#include "common/LogWriter.h"

static constexpr std::u16string_view kHeader =
    u"Quorvane Log File\r\n==================================================\r\n";

void WriteLogLine(const std::string& programFolder, std::u16string_view message) {
  // No lock of its own: every caller holds the machine-wide converter lock.
  AppendLogEntry(programFolder + "/log.txt", kHeader, message, ::time(nullptr));
}
