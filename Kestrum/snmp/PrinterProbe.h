// The context of one set of printer queries: where the agents listen, how long a query may
// take, the community, and the name look-ups. Whoever starts a set of queries makes one and
// passes it first to every query; a probe is not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PrinterQueryConfig {
  // The read community of every SNMP request (the setting SnmpCommunity).
  std::string community = "public";
  // UDP port of the printers' agents.
  uint16_t snmpPort = 161;
  // Per try; one retry follows a try that timed out.
  int snmpTimeoutMs = 1500;
  int snmpRetries = 1;
  // The PJL status request: TCP port, connect time-out, and the wait for the reply.
  uint16_t pjlPort = 9100;
  int pjlConnectTimeoutMs = 5000;
  int pjlReceiveTimeoutMs = 10000;
  // The wait for an echo reply.
  int pingTimeoutMs = 5000;
  // Forward and reverse name look-ups; the system resolver when empty. forward: the dotted
  // IPv4 addresses of a name (false when it does not resolve); reverse: the name of a dotted
  // address (empty when there is none).
  std::function<bool(const std::string& name, std::vector<std::string>& addresses)> forward;
  std::function<std::string(const std::string& address)> reverse;
};

class CPrinterProbe {
 public:
  CPrinterProbe() = default;
  explicit CPrinterProbe(PrinterQueryConfig queryConfig) : config(std::move(queryConfig)) {}
  CPrinterProbe(const CPrinterProbe&) = delete;
  CPrinterProbe& operator=(const CPrinterProbe&) = delete;

  PrinterQueryConfig config;
  // Dotted addresses of the hosts a subnet scan lists.
  std::vector<std::string> hosts;
  // Names found by a scan.
  std::vector<std::string> names;
};
