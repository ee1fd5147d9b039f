// Finding printers on the server's own IPv4 subnets: the host addresses of every subnet, and
// one probe per host (ping, reverse look-up, SNMP printer test) run by a bounded set of
// threads.
#pragma once

#include "Kestrum/snmp/PrinterProbe.h"

#include <cstddef>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// No scan lists more host addresses than this, over all subnets together.
inline constexpr size_t kMaxSubnetHosts = 1024;

// part1 * 2^24 + part2 * 2^16 + part3 * 2^8 + part4; 0 for an empty text or one without ".".
uint32_t ParseIPv4(std::string_view text);

// One local subnet.
struct IPv4Range {
  IPv4Range(std::string_view addressText, std::string_view maskText);
  uint32_t FirstHost() const;  // network | (~mask & 1)
  uint32_t LastHost() const;   // network | (~mask & ~1)
  // "a.b.c.d" of the address, kept in text.
  const std::string& FormatHost(uint32_t host);

  std::string text;
  uint32_t address = 0;
  uint32_t mask = 0;
};

struct InterfaceAddress {
  std::string address;  // dotted
  std::string mask;     // dotted
};

// The IPv4 addresses of the interfaces that are up; false when they cannot be read.
bool ReadInterfaceAddresses(std::vector<InterfaceAddress>& rows);
// Appends the host addresses of each row's subnet (127.0.0.1 skipped) until the limit; the
// number appended.
size_t ListSubnetHosts(const std::vector<InterfaceAddress>& rows, std::vector<std::string>& hosts,
                       size_t limit = kMaxSubnetHosts);
// Empties the probe's lists and fills its hosts from the system's interfaces; their number,
// 0 on any failure.
int ListLocalSubnetHosts(CPrinterProbe& probe);

// The record of one probe: the address in; found and, when the name resolves forward again,
// the host name out. Read and written under lock; the probe ends between its steps once
// cancelled says so.
using ProbeCancelTest = std::function<bool()>;
struct ProbeSlot {
  std::string text;
  int found = 0;
  std::mutex* lock = nullptr;
  const ProbeCancelTest* cancelled = nullptr;
};

// Pings the slot's address; for a host that answers, takes its name and tests it as a printer
// over SNMP (by address, else by name). Always 0.
unsigned ProbeHostThreadProc(ProbeSlot* slot, const PrinterQueryConfig& config);

// A printer a scan found: the name it is offered under (the host name when it resolves forward
// again, else the address) and the address that was probed.
struct FoundPrinterHost {
  std::string name;
  std::string address;
};

// Probes every host (at most kMaxSubnetHosts) with at most maxRunning probe threads at a
// time; the printers found, in host order. Returns when every probe has ended.
std::vector<FoundPrinterHost> ProbePrinterHosts(const std::vector<std::string>& hosts, size_t maxRunning,
                                                std::mutex& lock, const ProbeCancelTest& cancelled,
                                                const PrinterQueryConfig& config);
// The same, the names only.
std::vector<std::string> ProbeHosts(const std::vector<std::string>& hosts, size_t maxRunning, std::mutex& lock,
                                    const ProbeCancelTest& cancelled, const PrinterQueryConfig& config);
