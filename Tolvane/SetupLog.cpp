#include "Tolvane/SetupLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/text/CharsetConvert.h"

int SetupExitCode = 1;

void WriteSetupLog(const std::u16string& logPath, std::u16string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 2);
  for (char16_t c : line) bytes += c <= 0xFF ? static_cast<char>(c) : '?';
  bytes += "\r\n";
  std::string path;
  try {
    path = WideToUtf8(logPath);
  } catch (...) {
    return;
  }
  for (int attempt = 0; attempt < 102; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return;
  }
}

void CSetupLog::Detail(std::u16string_view line) const {
  if (detailed_) WriteSetupLog(logPath_, line);
}

void CSetupLog::Report(std::u16string_view line) const {
  Detail(line);
  if (toStderr_) {
    std::string text = WideToUtf8NoThrow(std::u16string(line));
    std::fprintf(stderr, "Tolvane: %s\n", text.c_str());
  }
}
