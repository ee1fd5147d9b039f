// Whether a process has ended, as /proc tells it.
#pragma once

#include <fstream>
#include <string>

// Gone, or a zombie waiting for its parent to reap it. getline, not a stream iterator: a read of
// a process that just ended fails (ESRCH), which an iterator throws.
inline bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
