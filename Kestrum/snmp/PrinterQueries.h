// The questions the server asks a network printer: single SNMPv1 GETs (net-snmp, one session
// per request), the typed queries built on them, the PJL status code over TCP and the name
// look-ups. Every query takes the printer's address as text (a host name, a dotted IPv4 address
// or an IPv6 literal) and never throws.
#pragma once

#include "Kestrum/snmp/PrinterProbe.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Object identifiers of the Printer and Host Resources MIBs that several callers ask.
inline constexpr const char* kOidPrinterGeneral = "1.3.6.1.2.1.43.5.1.1.1.1";
inline constexpr const char* kOidMarkerLifeCount = "1.3.6.1.2.1.43.10.2.1.4.1.1";
inline constexpr const char* kOidPrinterStatus = "1.3.6.1.2.1.25.3.5.1.1.1";
inline constexpr const char* kOidPrinterErrorState = "1.3.6.1.2.1.25.3.5.1.2.1";
inline constexpr const char* kOidDeviceStatus = "1.3.6.1.2.1.25.3.2.1.5.1";
inline constexpr const char* kOidSysName = "1.3.6.1.2.1.1.5.0";

// Sets up the SNMP library once: no MIB files, no configuration or state files. Called by the
// server before its threads start; the first query calls it too.
void SnmpInitialize();

// One answered value: its ASN.1 type, its printable text and, for an octet string, its bytes.
struct SnmpValue {
  int type = 0;
  std::string text;
  std::string octets;
};

// One GET. False when the address or OID is not valid, no answer came (time-out after the
// retries, a wrong community), the agent answered with an error (noSuchName) or an exception
// value. Printable text: integers in decimal (Counter32, Gauge32 and TimeTicks unsigned), an
// octet string as its characters when all are printable, else as hexadecimal pairs.
bool SnmpGetValue(CPrinterProbe& probe, const std::string& address, const std::string& oid, SnmpValue& value);
bool SnmpGet(CPrinterProbe& probe, const std::string& address, const std::string& oid, std::string& value);
// The value's leading decimal number (0 when there is none); written only when answered.
bool SnmpGetInteger(CPrinterProbe& probe, const std::string& address, const std::string& oid, int32_t& value);
inline bool SnmpGetIntegerAt(CPrinterProbe& probe, const std::string& address, const std::string& oid,
                             int32_t& value) {
  return SnmpGetInteger(probe, address, oid, value);
}
// A page counter: false unless the value is a Counter32, Counter64, Gauge32 or a non-negative
// INTEGER whose value fits 0 to 2^63 - 1.
bool SnmpGetCounter(CPrinterProbe& probe, const std::string& address, const std::string& oid, int64_t& value);
bool PageCountOf(const SnmpValue& answer, int64_t& value);
// The text keeps its content when no answer came.
bool SnmpGetText(CPrinterProbe& probe, const std::string& address, const std::string& oid, std::string& text);

bool SnmpIsPrinter(CPrinterProbe& probe, const std::string& address);
// Total pages: the Printer MIB's marker life count, then the enterprise 18334 total; nothing
// when neither answers.
std::optional<int64_t> SnmpReadPageCount(CPrinterProbe& probe, const std::string& address);
// The same with 0 for no answer.
int64_t SnmpGetMarkerLifeCount(CPrinterProbe& probe, const std::string& address);
inline int64_t SnmpGetPageCount(CPrinterProbe& probe, const std::string& address) {
  return SnmpGetMarkerLifeCount(probe, address);
}
int64_t SnmpGetPrintBwCount(CPrinterProbe& probe, const std::string& address);
int64_t SnmpGetPrintColorCount(CPrinterProbe& probe, const std::string& address);
int64_t SnmpGetCopyBwCount(CPrinterProbe& probe, const std::string& address);
int64_t SnmpGetCopyColorCount(CPrinterProbe& probe, const std::string& address);
// hrPrinterStatus; 0 when unanswered.
int32_t SnmpGetPrinterStatus(CPrinterProbe& probe, const std::string& address);
// hrPrinterDetectedErrorState as bits (the last octet holds the lowest bits); 0 when
// unanswered.
int32_t SnmpGetPrinterErrorState(CPrinterProbe& probe, const std::string& address);
// The octets, first the highest, as one number; only the last four octets count.
int32_t ErrorStateBits(std::string_view octets);

// The template with its "%i" replaced by the decimal index.
std::string FormatOidIndex(std::string_view oidTemplate, int index);

// The 44 bytes of the PJL status request.
std::string PjlStatusRequest();
// The number between "CODE=" (else "Code=") and the CR LF after it; 0 when there is none.
int32_t ParsePjlStatusCode(std::string_view reply);
// The PJL status code of the printer, tried on each of its IPv4 addresses; 0 when none came.
int32_t PjlQueryStatusCode(CPrinterProbe& probe, const std::string& address);
// Plain TCP: connects within the connect time-out, sends the data, ends the sending side and
// gives what one read delivers (at most 1000 bytes) within the receive time-out; empty on any
// failure.
std::string QueryTcpOnce(const std::string& address, uint16_t port, const std::string& data, int connectTimeoutMs,
                         int receiveTimeoutMs);

// The dotted IPv4 addresses of a name, in the resolver's order (a dotted address gives
// itself); false when it does not resolve.
bool ResolveHostAddresses(const PrinterQueryConfig& config, const std::string& name,
                          std::vector<std::string>& addresses);
// The host name of a dotted address; the address itself when the look-up fails.
std::string ResolveAddressToName(const PrinterQueryConfig& config, const std::string& address);
