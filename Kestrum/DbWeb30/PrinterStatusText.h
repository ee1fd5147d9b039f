// Printer status texts: the two status words of a printer as one translated text, and whether
// a printer served by a connector is in error.
//
// A printer served by a connector carries the spooler's printer and job status bits; a network
// printer the Printer MIB's device status and detected-error bits. A second word of -1 marks a
// PJL reading for either kind: the first word is then the PJL status code.
#pragma once

#include "Kestrum/DbEngine30/ServerSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

// The printer error bits of the status word, and the job error bits of the job status word.
inline constexpr uint32_t kPrinterErrorMask = 0x6418DA;
inline constexpr uint32_t kJobErrorMask = 0x262;

// A PJL reading (jobStatus -1): false for the ready and informational codes 10000 to 10999.
// Otherwise: whether any error bit of either word is set.
bool IsPrinterInError(int32_t status, int32_t jobStatus);

// "Ok" or "Error - " with the set error items, translated into the language lang.
std::u16string FormatSpoolerPrinterStatus(const CINIFile& table, std::u16string_view lang, int32_t status,
                                          int32_t jobStatus);
// The device status text and the detected error states of a network printer, "Not available"
// before the first reading.
std::u16string FormatSnmpPrinterStatus(const CINIFile& table, std::u16string_view lang, int32_t status,
                                       int32_t errorStates);

// The same in the settings' language.
inline std::u16string FormatSpoolerPrinterStatus(const ServerSettings& settings, int32_t status, int32_t jobStatus) {
  return FormatSpoolerPrinterStatus(settings.TranslationTable, settings.Lang, status, jobStatus);
}
inline std::u16string FormatSnmpPrinterStatus(const ServerSettings& settings, int32_t status, int32_t errorStates) {
  return FormatSnmpPrinterStatus(settings.TranslationTable, settings.Lang, status, errorStates);
}
