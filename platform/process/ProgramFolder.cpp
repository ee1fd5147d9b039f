#include "platform/process/ProgramFolder.h"

#include <unistd.h>

#include <vector>

std::string GetProgramFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : "") : path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramFilePath(const std::string& name) {
  std::string folder = GetProgramFolder();
  if (folder.empty() || folder == "/") return "/" + name;
  return folder + "/" + name;
}
