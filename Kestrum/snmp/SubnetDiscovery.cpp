#include "Kestrum/snmp/SubnetDiscovery.h"

#include "Kestrum/snmp/Ping.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "platform/crash/ThreadCrashGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A slot's text holds at most this many characters; a longer name leaves the address there.
constexpr size_t kSlotTextLimit = 99;

std::string Dotted(const struct sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

void Trace(const char16_t* what, const std::string& address) {
  WriteDebugTraceShort(what, AnsiStringToWide(address));
}

}  // namespace

uint32_t ParseIPv4(std::string_view text) {
  if (text.empty() || text.find('.') == std::string_view::npos) return 0;
  uint32_t value = 0;
  size_t begin = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = text.find('.', begin);
    const std::string piece(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    value = value * 256 + static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10));
    if (end == std::string_view::npos) {
      for (int rest = part + 1; rest < 4; ++rest) value *= 256;
      break;
    }
    begin = end + 1;
  }
  return value;
}

IPv4Range::IPv4Range(std::string_view addressText, std::string_view maskText)
    : address(ParseIPv4(addressText)), mask(ParseIPv4(maskText)) {}

uint32_t IPv4Range::FirstHost() const { return (address & mask) | (~mask & 1u); }
uint32_t IPv4Range::LastHost() const { return (address & mask) | (~mask & ~1u); }

const std::string& IPv4Range::FormatHost(uint32_t host) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF);
  text = buffer;
  return text;
}

bool ReadInterfaceAddresses(std::vector<InterfaceAddress>& rows) {
  rows.clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* each = list; each; each = each->ifa_next) {
    if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET || !each->ifa_netmask) continue;
    if (!(each->ifa_flags & IFF_UP)) continue;
    rows.push_back({Dotted(each->ifa_addr), Dotted(each->ifa_netmask)});
  }
  freeifaddrs(list);
  return true;
}

size_t ListSubnetHosts(const std::vector<InterfaceAddress>& rows, std::vector<std::string>& hosts, size_t limit) {
  size_t added = 0;
  for (const InterfaceAddress& row : rows) {
    if (row.address == "127.0.0.1") continue;
    IPv4Range range(row.address, row.mask);
    const uint32_t first = range.FirstHost();
    const uint32_t last = range.LastHost();
    for (uint64_t host = first; host <= last; ++host) {
      if (hosts.size() >= limit) return added;
      hosts.push_back(range.FormatHost(static_cast<uint32_t>(host)));
      ++added;
    }
  }
  return added;
}

int ListLocalSubnetHosts(CPrinterProbe& probe) {
  probe.hosts.clear();
  probe.names.clear();
  std::vector<InterfaceAddress> rows;
  if (!ReadInterfaceAddresses(rows)) return 0;
  return static_cast<int>(ListSubnetHosts(rows, probe.hosts));
}

unsigned ProbeHostThreadProc(ProbeSlot* slot, const PrinterQueryConfig& config) {
  CThreadCrashGuard crashGuard;
  if (!slot || !slot->lock) return 0;
  std::string address;
  {
    std::lock_guard<std::mutex> hold(*slot->lock);
    address = slot->text;
  }
  auto cancelled = [&] { return slot->cancelled && *slot->cancelled && (*slot->cancelled)(); };
  Trace(u"Start pinging -> ", address);
  if (cancelled()) return 0;
  if (PingHost(address, config.pingTimeoutMs)) {
    if (cancelled()) return 0;
    // Only the scanned address is asked: its reverse name may resolve to a host outside the
    // range, and the name is kept only when it leads back to this address.
    CPrinterProbe probe(config);
    if (SnmpIsPrinter(probe, address)) {
      Trace(u"Printer found -> ", address);
      if (cancelled()) return 0;
      const std::string name = ResolveAddressToName(config, address);
      std::vector<std::string> addresses;
      const bool named = !name.empty() && name.size() <= kSlotTextLimit && ResolveHostAddresses(config, name, addresses) &&
                         std::find(addresses.begin(), addresses.end(), address) != addresses.end();
      std::lock_guard<std::mutex> hold(*slot->lock);
      slot->found = 1;
      if (named) slot->text = name;
    }
  }
  Trace(u"End pinging -> ", address);
  return 0;
}

std::vector<FoundPrinterHost> ProbePrinterHosts(const std::vector<std::string>& hosts, size_t maxRunning,
                                                std::mutex& lock, const ProbeCancelTest& cancelled,
                                                const PrinterQueryConfig& config) {
  const size_t count = std::min(hosts.size(), kMaxSubnetHosts);
  std::vector<ProbeSlot> slots(count);
  for (size_t i = 0; i < count; ++i) {
    slots[i].text = hosts[i].substr(0, kSlotTextLimit - 1);
    slots[i].lock = &lock;
    slots[i].cancelled = &cancelled;
  }
  // A fixed set of probe threads takes the hosts in list order, so no more than maxRunning
  // probes run at once however many hosts there are.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const size_t workers = std::min(std::max<size_t>(maxRunning, 1), count);
  for (size_t t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) {
        if (cancelled && cancelled()) continue;
        ProbeHostThreadProc(&slots[i], config);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<FoundPrinterHost> found;
  for (size_t i = 0; i < count; ++i) {
    if (slots[i].found) found.push_back({slots[i].text, hosts[i]});
  }
  return found;
}

std::vector<std::string> ProbeHosts(const std::vector<std::string>& hosts, size_t maxRunning, std::mutex& lock,
                                    const ProbeCancelTest& cancelled, const PrinterQueryConfig& config) {
  std::vector<std::string> names;
  for (FoundPrinterHost& each : ProbePrinterHosts(hosts, maxRunning, lock, cancelled, config))
    names.push_back(std::move(each.name));
  return names;
}
