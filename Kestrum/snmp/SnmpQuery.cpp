// SNMPv1 GETs through net-snmp's single-session API: each request opens its own session, so
// queries on different threads share nothing but the library set-up done once.
#include "Kestrum/snmp/PrinterQueries.h"

#include "platform/runtime/RuntimeFolder.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

std::once_flag snmpInitOnce;

std::string PrintableText(const netsnmp_variable_list& var, std::string& octets) {
  char buffer[64];
  switch (var.type) {
    case ASN_INTEGER:
      snprintf(buffer, sizeof buffer, "%ld", *var.val.integer);
      return buffer;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(*var.val.integer & 0xFFFFFFFFul));
      return buffer;
    case ASN_COUNTER64: {
      const unsigned long long value =
          (static_cast<unsigned long long>(var.val.counter64->high) << 32) | (var.val.counter64->low & 0xFFFFFFFFull);
      snprintf(buffer, sizeof buffer, "%llu", value);
      return buffer;
    }
    case ASN_IPADDRESS:
      if (var.val_len == 4) {
        snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", var.val.string[0], var.val.string[1], var.val.string[2],
                 var.val.string[3]);
        return buffer;
      }
      return {};
    case ASN_OBJECT_ID: {
      std::string text;
      const size_t count = var.val_len / sizeof(oid);
      for (size_t i = 0; i < count; ++i) {
        if (i) text += '.';
        text += std::to_string(var.val.objid[i]);
      }
      return text;
    }
    case ASN_OCTET_STR:
    case ASN_OPAQUE: {
      octets.assign(reinterpret_cast<const char*>(var.val.string), var.val_len);
      bool printable = true;
      for (unsigned char c : octets) {
        if (!std::isprint(c) && c != '\r' && c != '\n' && c != '\t') printable = false;
      }
      if (printable) return octets;
      std::string text;
      for (size_t i = 0; i < octets.size(); ++i) {
        snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", static_cast<unsigned char>(octets[i]));
        text += buffer;
      }
      return text;
    }
    default:
      return {};
  }
}

// "udp:host:port", or "udp6:[address]:port" for an IPv6 literal.
std::string PeerName(const std::string& address, uint16_t port) {
  if (address.find(':') != std::string::npos) {
    std::string bare = address;
    if (bare.size() > 1 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    return "udp6:[" + bare + "]:" + std::to_string(port);
  }
  return "udp:" + address + ":" + std::to_string(port);
}

bool ValidAddress(const std::string& address) {
  if (address.empty() || address.size() > 255) return false;
  for (unsigned char c : address) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%')) {
      return false;
    }
  }
  return true;
}

int64_t FirstCounter(CPrinterProbe& probe, const std::string& address, std::initializer_list<const char*> oids) {
  for (const char* oid : oids) {
    int64_t value = 0;
    if (SnmpGetCounter(probe, address, oid, value)) return value;
  }
  return 0;
}

}  // namespace

void SnmpInitialize() {
  std::call_once(snmpInitOnce, [] {
    // No MIB files: every OID is numeric. No configuration and no persistent state either.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    // Its TLS support still makes an index of certificates in its persistent folder at start
    // (/var/lib/snmp unless told): that goes to this program's own runtime folder, or nowhere.
    const std::string runtime = GetRuntimeFolder();
    const std::string persistent = runtime.empty() ? "/dev/null/snmp" : runtime + "/snmp";
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent.c_str());
    netsnmp_set_mib_directory("");
    setenv("MIBS", "", 1);
    snmp_disable_log();
    init_snmp("velmora");
  });
}

bool SnmpGetValue(CPrinterProbe& probe, const std::string& address, const std::string& oidText, SnmpValue& value) {
  try {
    SnmpInitialize();
    if (!ValidAddress(address)) return false;
    oid name[MAX_OID_LEN];
    size_t nameLength = MAX_OID_LEN;
    if (oidText.empty() || !read_objid(oidText.c_str(), name, &nameLength)) return false;

    const PrinterQueryConfig& config = probe.config;
    std::string peer = PeerName(address, config.snmpPort);
    std::string community = config.community;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.timeout = static_cast<long>(config.snmpTimeoutMs) * 1000L;
    settings.retries = config.snmpRetries;
    void* session = snmp_sess_open(&settings);
    if (!session) return false;

    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, name, nameLength);
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session, request, &response);
    bool answered = false;
    if (status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR && response->variables) {
      const netsnmp_variable_list& var = *response->variables;
      if (var.type != SNMP_NOSUCHOBJECT && var.type != SNMP_NOSUCHINSTANCE && var.type != SNMP_ENDOFMIBVIEW) {
        value.type = var.type;
        value.octets.clear();
        value.text = PrintableText(var, value.octets);
        answered = true;
      }
    }
    if (response) snmp_free_pdu(response);
    snmp_sess_close(session);
    return answered;
  } catch (...) {
    return false;
  }
}

bool SnmpGet(CPrinterProbe& probe, const std::string& address, const std::string& oid, std::string& value) {
  SnmpValue answer;
  if (!SnmpGetValue(probe, address, oid, answer)) return false;
  value = answer.text;
  return true;
}

bool SnmpGetInteger(CPrinterProbe& probe, const std::string& address, const std::string& oid, int32_t& value) {
  std::string text;
  if (!SnmpGet(probe, address, oid, text)) return false;
  value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

bool SnmpGetCounter(CPrinterProbe& probe, const std::string& address, const std::string& oid, int64_t& value) {
  SnmpValue answer;
  if (!SnmpGetValue(probe, address, oid, answer)) return false;
  return PageCountOf(answer, value);
}

bool PageCountOf(const SnmpValue& answer, int64_t& value) {
  // Only the counting types; a text, a time or an address is no page count, whatever digits
  // it starts with.
  if (answer.type != ASN_COUNTER && answer.type != ASN_COUNTER64 && answer.type != ASN_GAUGE &&
      answer.type != ASN_INTEGER)
    return false;
  const std::string& text = answer.text;
  if (text.empty() || text.size() > 19) return false;  // a negative or a value past 2^63 - 1 is refused
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > static_cast<uint64_t>(INT64_MAX)) return false;
  value = static_cast<int64_t>(number);
  return true;
}

bool SnmpGetText(CPrinterProbe& probe, const std::string& address, const std::string& oid, std::string& text) {
  return SnmpGet(probe, address, oid, text);
}

bool SnmpIsPrinter(CPrinterProbe& probe, const std::string& address) {
  std::string value;
  return SnmpGet(probe, address, kOidPrinterGeneral, value);
}

std::optional<int64_t> SnmpReadPageCount(CPrinterProbe& probe, const std::string& address) {
  for (const char* oid : {kOidMarkerLifeCount, "1.3.6.1.4.1.18334.1.1.1.5.7.2.1.1.0"}) {
    int64_t value = 0;
    if (SnmpGetCounter(probe, address, oid, value)) return value;
  }
  return std::nullopt;
}

int64_t SnmpGetMarkerLifeCount(CPrinterProbe& probe, const std::string& address) {
  return SnmpReadPageCount(probe, address).value_or(0);
}

int64_t SnmpGetPrintBwCount(CPrinterProbe& probe, const std::string& address) {
  return FirstCounter(probe, address,
                      {"1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.1.2", "1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2.6.0"});
}

int64_t SnmpGetPrintColorCount(CPrinterProbe& probe, const std::string& address) {
  return FirstCounter(probe, address,
                      {"1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.2.2", "1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2.7.0"});
}

int64_t SnmpGetCopyBwCount(CPrinterProbe& probe, const std::string& address) {
  return FirstCounter(probe, address, {"1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.1.1"});
}

int64_t SnmpGetCopyColorCount(CPrinterProbe& probe, const std::string& address) {
  return FirstCounter(probe, address, {"1.3.6.1.4.1.18334.1.1.1.5.7.2.2.1.5.2.1"});
}

int32_t SnmpGetPrinterStatus(CPrinterProbe& probe, const std::string& address) {
  SnmpValue value;
  if (!SnmpGetValue(probe, address, kOidPrinterStatus, value) || value.type != ASN_INTEGER) return 0;
  // hrPrinterStatus is other(1) to warmup(5); anything else is no answer.
  const long status = std::strtol(value.text.c_str(), nullptr, 10);
  return status >= 1 && status <= 5 ? static_cast<int32_t>(status) : 0;
}

int32_t ErrorStateBits(std::string_view octets) {
  uint32_t bits = 0;
  for (unsigned char c : octets) bits = (bits << 8) | c;
  return static_cast<int32_t>(bits);
}

int32_t SnmpGetPrinterErrorState(CPrinterProbe& probe, const std::string& address) {
  SnmpValue value;
  if (!SnmpGetValue(probe, address, kOidPrinterErrorState, value)) return 0;
  // Bits past the 31 a stored value holds are no error the printer MIB defines; -1 would read as
  // the mark of a PJL status.
  if (value.type == ASN_OCTET_STR) return std::max(ErrorStateBits(value.octets), 0);
  if (value.type != ASN_INTEGER) return 0;
  const long bits = std::strtol(value.text.c_str(), nullptr, 10);
  return bits >= 0 && bits <= INT32_MAX ? static_cast<int32_t>(bits) : 0;
}

std::string FormatOidIndex(std::string_view oidTemplate, int index) {
  std::string text(oidTemplate);
  const size_t at = text.find("%i");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(index));
  if (text.size() > 1023) text.resize(1023);
  return text;
}
