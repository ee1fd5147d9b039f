#include "deskutil/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "platform/text/CharsetConvert.h"

std::u16string GetCurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_name) return {};
  std::u16string name;
  try {
    name = Utf8ToWide(found->pw_name);
  } catch (const std::exception&) {
    return {};
  }
  // The C locale's rule: only A to Z change.
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return name;
}
