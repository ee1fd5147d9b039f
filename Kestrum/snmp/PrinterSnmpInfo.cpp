#include "Kestrum/snmp/PrinterSnmpInfo.h"

#include "Kestrum/snmp/PrinterErrorBits.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

#include <cctype>
#include <string>

namespace {

constexpr const char* kSupplyTypes[] = {
    "other",           "unknown",         "toner",           "wasteToner",        "ink",
    "inkCartridge",    "inkRibbon",       "wasteInk",        "photo conductor",   "developer",
    "fuserOil",        "solidWax",        "ribbonWax",       "wasteWax",          "fuser",
    "coronaWire",      "fuserOilWick",    "cleanerUnit",     "fuserCleaningPad",  "transferUnit",
    "tonerCartridge",  "fuserOiler",      "water",           "wasteWater",        "glueWaterAdditive",
    "wastePaper",      "bindingSupply",   "bandingSupply",   "stitchingWire",     "shrinkWrap",
    "paperWrap",       "staples",         "inserts",         "covers",
};

struct Colorant {
  const char* name;
  const char* color;
};
constexpr Colorant kColorants[] = {
    {"black", "#000000"},         {"blue", "#0000FF"},          {"brown", "#A52A2A"},
    {"cyan", "#00FFFF"},          {"dark-gray", "#404040"},     {"dark gray", "#404040"},
    {"dark-yellow", "#FFCC00"},   {"dark yellow", "#FFCC00"},   {"gold", "#FFD700"},
    {"gray", "#808080"},          {"green", "#00FF00"},         {"light-black", "#606060"},
    {"light black", "#606060"},   {"light-cyan", "#E0FFFF"},    {"light cyan", "#E0FFFF"},
    {"light-gray", "#D3D3D3"},    {"light gray", "#D3D3D3"},    {"light-magenta", "#FF77FF"},
    {"light magenta", "#FF77FF"}, {"magenta", "#FF00FF"},       {"orange", "#FFA500"},
    {"red", "#FF0000"},           {"silver", "#C0C0C0"},        {"white", "#FFFFFF"},
    {"yellow", "#FFFF00"},
};

constexpr const char* kSupplyOids[] = {
    "1.3.6.1.2.1.43.11.1.1.3.1.%i",  // marker index: present or not
    "1.3.6.1.2.1.43.11.1.1.5.1.%i",  // type
    "1.3.6.1.2.1.43.11.1.1.6.1.%i",  // description
    "1.3.6.1.2.1.43.12.1.1.4.1.%i",  // colorant value
    "1.3.6.1.2.1.43.11.1.1.9.1.%i",  // level
    "1.3.6.1.2.1.43.11.1.1.8.1.%i",  // maximum capacity
};

std::u16string Text(const std::string& ansi) { return XmlEscape(AnsiStringToWide(ansi)); }

std::u16string Count(int64_t value) {
  return value > 0 ? AnsiStringToWide(std::to_string(value)) : std::u16string(u"nda");
}

}  // namespace

const char* SupplyTypeName(int32_t value) {
  if (value < 1 || value > 34) return "unknown";
  return kSupplyTypes[value - 1];
}

const char* ColorantColor(std::string_view colorant) {
  for (const Colorant& row : kColorants) {
    const std::string_view name(row.name);
    const size_t length = std::min(name.size(), colorant.size());
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(colorant[i]));
    }
    if (same) return row.color;
  }
  return "#000000";
}

std::u16string PrinterStatusName(int32_t d, int32_t p, int32_t bits, const PrinterTextTranslator& translate) {
  auto statusText = [&](const char16_t* text) { return translate(text, text); };
  std::u16string status = translate(u"Unknown", u"Unknown");
  const bool warningBits = (bits & (0x0001 | 0x0004 | 0x0080)) != 0;
  const bool criticalBits = (bits & (0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0080)) != 0;
  const bool idleOrPrinting = p == 3 || p == 4;
  if (d == 2 && p == 3) status = statusText(u"Idle");
  if (d == 2 && p == 4) status = statusText(u"Busy/Active");
  if (d == 3 && idleOrPrinting && warningBits) status = statusText(u"Non Critical");
  if (d == 5 && p == 1 && criticalBits) status = statusText(u"Critical");
  if (d == 5 && p == 1 && !criticalBits) status = statusText(u"Unavailable");
  if (d == 3 && idleOrPrinting && (bits & 0x0040)) status = statusText(u"Moving off-line");
  if (d == 5 && p == 1 && (bits & 0x0040)) status = statusText(u"Off-line");
  if (d == 5 && p == 5) status = statusText(u"Moving on-line");
  if (d == 2 && p == 1) status = statusText(u"Standby");
  for (const PrinterErrorBit& bit : kPrinterErrorBits) {
    if (static_cast<uint32_t>(bits) & bit.bit) status += u", " + translate(bit.key, bit.text);
  }
  return status;
}

PrinterSnmpState ReadPrinterSnmpState(CPrinterProbe& probe, const std::string& address) {
  PrinterSnmpState state;
  if (auto total = SnmpReadPageCount(probe, address)) state.total = *total;
  SnmpGetIntegerAt(probe, address, kOidPrinterStatus, state.printerStatus);
  state.errorBits = SnmpGetPrinterErrorState(probe, address);
  SnmpGetIntegerAt(probe, address, kOidDeviceStatus, state.deviceStatus);
  SnmpGetText(probe, address, kOidSysName, state.name);
  state.printBw = SnmpGetPrintBwCount(probe, address);
  state.printColor = SnmpGetPrintColorCount(probe, address);
  state.copyBw = SnmpGetCopyBwCount(probe, address);
  state.copyColor = SnmpGetCopyColorCount(probe, address);
  for (int i = 1; i <= 9; ++i) {
    std::string present;
    if (!SnmpGet(probe, address, FormatOidIndex(kSupplyOids[0], i), present)) break;
    PrinterSupply supply;
    int32_t type = 0;
    if (SnmpGetIntegerAt(probe, address, FormatOidIndex(kSupplyOids[1], i), type)) supply.type = SupplyTypeName(type);
    SnmpGetText(probe, address, FormatOidIndex(kSupplyOids[2], i), supply.description);
    SnmpGetText(probe, address, FormatOidIndex(kSupplyOids[3], i), supply.colorant);
    supply.color = ColorantColor(supply.colorant);
    int32_t level = 0, maximum = 1;
    SnmpGetIntegerAt(probe, address, FormatOidIndex(kSupplyOids[4], i), level);
    SnmpGetIntegerAt(probe, address, FormatOidIndex(kSupplyOids[5], i), maximum);
    if (maximum == 0) maximum = 1;
    const int64_t percent = static_cast<int64_t>(level) * 100 / maximum;
    if (percent < 1 || percent > 100) continue;
    supply.level = static_cast<int32_t>(percent);
    state.supplies.push_back(std::move(supply));
  }
  return state;
}

std::u16string FormatPrinterSnmpInfo(const PrinterSnmpState& state, const PrinterTextTranslator& translate) {
  std::u16string out = u"<printer>\r\n";
  out += u"<name>" + Text(state.name) + u"</name><status>" +
         PrinterStatusName(state.deviceStatus, state.printerStatus, state.errorBits, translate) + u"</status><pcount>" +
         Count(state.total) + u"</pcount><pcount_pr_bw>" + Count(state.printBw) + u"</pcount_pr_bw><pcount_pr_cl>" +
         Count(state.printColor) + u"</pcount_pr_cl><pcount_cp_bw>" + Count(state.copyBw) +
         u"</pcount_cp_bw><pcount_cp_cl>" + Count(state.copyColor) + u"</pcount_cp_cl>\r\n";
  for (const PrinterSupply& supply : state.supplies) {
    out += u"<supp><type>" + Text(supply.type) + u"</type><descr>" + Text(supply.description) + u"</descr><color>" +
           Text(supply.colorant) + u"</color><scolor>" + Text(supply.color) + u"</scolor><level>" +
           AnsiStringToWide(std::to_string(supply.level)) + u"</level></supp>\r\n";
  }
  out += u"</printer>";
  return out;
}

std::u16string& QueryPrinterSnmpInfo(CPrinterProbe& probe, std::u16string& out, const std::string& address,
                                     const PrinterTextTranslator& translate) {
  out = FormatPrinterSnmpInfo(ReadPrinterSnmpState(probe, address), translate);
  return out;
}
