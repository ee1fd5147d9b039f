#include "Quorreth/ConverterLog.h"

#include <ctime>
#include <mutex>

#include "common/LogWriter.h"

static constexpr std::u16string_view kHeader =
    u"Quorvane Log File\r\n==================================================\r\n";

void WriteLogLine(const std::string& programFolder, std::u16string_view message) {
  // Jobs run side by side: one entry at a time, so the header is written once.
  static std::mutex lock;
  std::lock_guard guard(lock);
  AppendLogEntry(programFolder + "/log.txt", kHeader, message, ::time(nullptr));
}
