// The CUPS filters this process started (the count's filter runs), as /proc lists them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline int CountFiltersRunning() {
  int found = 0;
  const std::string me = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    // getline, not a stream iterator: a read of a process that just ended fails (ESRCH), and
    // the iterator throws where getline only fails.
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    const std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
    found += parent == me && state != "Z" && exe.rfind("/usr/lib/cups/filter/", 0) == 0;
  }
  return found;
}
