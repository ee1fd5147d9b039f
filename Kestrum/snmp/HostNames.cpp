// Forward and reverse name look-ups of printer addresses (IPv4).
#include "Kestrum/snmp/PrinterQueries.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool ResolveHostAddresses(const PrinterQueryConfig& config, const std::string& name,
                          std::vector<std::string>& addresses) {
  addresses.clear();
  if (name.empty()) return false;
  if (config.forward) return config.forward(name, addresses) && !addresses.empty();
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), "9100", &hints, &found) != 0 || !found) return false;
  for (struct addrinfo* each = found; each; each = each->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(each->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return !addresses.empty();
}

std::string ResolveAddressToName(const PrinterQueryConfig& config, const std::string& address) {
  if (config.reverse) {
    std::string name = config.reverse(address);
    return name.empty() ? address : name;
  }
  struct sockaddr_in in = {};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return address;
  char host[1025] = {};
  if (getnameinfo(reinterpret_cast<struct sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return address;
  }
  return host;
}
