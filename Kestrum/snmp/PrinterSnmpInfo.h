// The live state of one network printer as the PrinterSnmpInfo fragment: its name, a status
// text, five page counters and up to nine supplies with their fill level:
//   <printer>CR LF
//   <name>..</name><status>..</status><pcount>..</pcount><pcount_pr_bw>..</pcount_pr_bw>
//   <pcount_pr_cl>..</pcount_pr_cl><pcount_cp_bw>..</pcount_cp_bw><pcount_cp_cl>..</pcount_cp_cl>CR LF
//   <supp><type>..</type><descr>..</descr><color>..</color><scolor>#RRGGBB</scolor><level>1..100</level></supp>CR LF ...
//   </printer>
// "nda" stands for a counter or name the printer did not give. The printer's texts are escaped
// for XML; the status text is the translation as the translation table gives it.
#pragma once

#include "Kestrum/snmp/PrinterProbe.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Translation of a name: key and English text.
using PrinterTextTranslator = std::function<std::u16string(const std::u16string& key, const std::u16string& text)>;

struct PrinterSupply {
  std::string type = "unknown";
  std::string description;
  std::string colorant;
  std::string color = "#000000";
  int32_t level = 0;  // percent
};

// What the printer answered; the defaults stand for no answer.
struct PrinterSnmpState {
  std::string name = "nda";
  int32_t deviceStatus = 1;   // hrDeviceStatus
  int32_t printerStatus = 2;  // hrPrinterStatus
  int32_t errorBits = 0;
  int64_t total = -1, printBw = 0, printColor = 0, copyBw = 0, copyColor = 0;
  std::vector<PrinterSupply> supplies;  // listed ones only
};

// The Printer MIB's name of a supply type; "unknown" outside 1 to 34.
const char* SupplyTypeName(int32_t value);
// The display colour of the first colorant row that agrees with the text over the shorter
// length, ignoring case; "#000000" when none does.
const char* ColorantColor(std::string_view colorant);
// The translated status name of the device and printer status, then ", " and the translated
// name of each error bit set.
std::u16string PrinterStatusName(int32_t deviceStatus, int32_t printerStatus, int32_t errorBits,
                                 const PrinterTextTranslator& translate);

// Asks the printer everything the fragment shows (about 14 requests when it answers nothing).
PrinterSnmpState ReadPrinterSnmpState(CPrinterProbe& probe, const std::string& address);
std::u16string FormatPrinterSnmpInfo(const PrinterSnmpState& state, const PrinterTextTranslator& translate);
// Both: the fragment of the printer at the address into out. Never fails.
std::u16string& QueryPrinterSnmpInfo(CPrinterProbe& probe, std::u16string& out, const std::string& address,
                                     const PrinterTextTranslator& translate);
