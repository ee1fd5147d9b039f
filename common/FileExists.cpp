#include "common/FileExists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "platform/text/CharsetConvert.h"

namespace {

// "*" any run of characters, "?" any one character; everything else matches itself.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern == *name && *pattern != '*')) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

int FileExists(std::u16string_view path) {
  std::string p = WideToUtf8NoThrow(std::u16string(path));
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p.back() == '/' || p.find('\0') != std::string::npos) return 0;

  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  if (pattern.find_first_of("*?") == std::string::npos) {
    struct stat st{};
    return lstat(p.c_str(), &st) == 0 ? 1 : 0;
  }
  if (pattern == "*.*") pattern = "*";

  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int found = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (Matches(pattern.c_str(), name.c_str())) {
      found = 1;
      break;
    }
  }
  closedir(dir);
  return found;
}
