// The wizard's exit code and its set-up log (setup_log.txt beside the program).
#pragma once

#include <string>

// Exit code of the run: 1 until a database step succeeds.
extern int SetupExitCode;

// Appends the line and CR LF to the file, opening and closing it for each line. A file that
// cannot be opened is tried again every 100 ms, about 10 s in all; then the line is dropped.
// One byte a character; characters above U+00FF are written as "?".
void WriteSetupLog(const std::u16string& logPath, std::u16string_view line);

// Where one run reports: the set-up log when detail_log is 1, and standard error for what an
// unattended run must tell whoever started it. Lines never carry a password: statements are
// logged with their "?" markers, not their values.
class CSetupLog {
 public:
  CSetupLog(std::u16string logPath, bool detailed, bool toStderr)
      : logPath_(std::move(logPath)), detailed_(detailed), toStderr_(toStderr) {}

  // The detailed log only.
  void Detail(std::u16string_view line) const;
  // The detailed log and standard error.
  void Report(std::u16string_view line) const;

 private:
  std::u16string logPath_;
  bool detailed_;
  bool toStderr_;
};
