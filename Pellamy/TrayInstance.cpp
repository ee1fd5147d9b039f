#include "Pellamy/TrayInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr size_t kIdentifierUnits = 127;

std::mutex g_identifierMutex;
std::u16string g_identifier;

std::string LockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/PELLAMYQUITMESSAGE";
  return "/tmp/PELLAMYQUITMESSAGE-" + std::to_string(getuid());
}

}  // namespace

TrayInstanceLock::~TrayInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool TrayInstanceLock::Acquire() {
  if (fd_ >= 0) return true;
  int fd = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::u16string InstanceIdentifier() {
  std::lock_guard<std::mutex> lock(g_identifierMutex);
  return g_identifier;
}

void SetInstanceIdentifier(const std::u16string& id) {
  std::lock_guard<std::mutex> lock(g_identifierMutex);
  g_identifier = id.substr(0, kIdentifierUnits);
}
