#include "platform/spooler/QueueEventPath.h"

#include <sys/un.h>

bool QueueEventSocketPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
         path.compare(path.rfind('/') + 1, std::string::npos, kQueueEventSocketName) == 0;
}
