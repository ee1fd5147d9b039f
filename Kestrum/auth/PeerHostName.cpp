#include "Kestrum/auth/PeerHostName.h"

#include "platform/text/CharsetConvert.h"
#include "platform/names/NameSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

bool ForwardConfirmedHostName(const std::string& address, std::string& host) {
  NameSource& names = CurrentNameSource();
  std::string reverse;
  if (!names.ReverseLookupIPv4(address, reverse) || reverse.empty()) return false;
  std::vector<std::string> addresses;
  if (!names.ForwardLookupIPv4(reverse, addresses)) return false;
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) return false;
  host = reverse;
  return true;
}

std::u16string PeerHostNameOfAddress(const std::string& address) {
  std::string host;
  if (!ForwardConfirmedHostName(address, host)) host = address;
  std::u16string name = AnsiStringToWide(host);
  if (name.rfind(u"\\\\", 0) != 0) name = u"\\\\" + name;
  size_t dot = name.find(u'.');
  if (dot != std::u16string::npos && name.find(u'.', dot + 1) == std::u16string::npos) name.resize(dot);
  return name;
}

std::u16string LookUpPeerHostName(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  in_addr v4{};
  if (peer.ss_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
  } else if (peer.ss_family == AF_INET6 &&
             IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)) {
    std::memcpy(&v4, reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr.s6_addr + 12, sizeof v4);
  } else {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return {};
  return PeerHostNameOfAddress(text);
}
