// What the converter's tests and bench see of the interpreters running now: their priority and
// the processor time they have used, read from /proc.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct RunningInterpreter {
  int niceness = 0;
  int groupNiceness = -100;  // its session's scheduling group's (autogroup); -100: none
  double cpuSeconds = 0;
};

// Every running Ghostscript whose arguments name `marker`.
inline std::vector<RunningInterpreter> RunningInterpreters(const std::string& marker) {
  std::vector<RunningInterpreter> found;
  // A process that ends while it is read fails the read (the stream throws): read as empty.
  auto read = [](const std::filesystem::path& path) {
    try {
      std::ifstream in(path, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      return std::string();
    }
  };
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = read(entry.path() / "cmdline");
    if (!command.starts_with("gs") || command.find(marker) == std::string::npos) continue;
    const std::string stat = read(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    // After the name: the state is field 3, user and system time 14 and 15, niceness 19.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    RunningInterpreter run;
    double ticks = 0;
    int i = 3;
    for (; i <= 19 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
      if (i == 19) run.niceness = std::atoi(field.c_str());
    }
    if (i <= 19) continue;
    run.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string group = read(entry.path() / "autogroup");  // "/autogroup-N nice M"
    const size_t nice = group.find(" nice ");
    if (nice != std::string::npos) run.groupNiceness = std::atoi(group.c_str() + nice + 6);
    found.push_back(run);
  }
  return found;
}
