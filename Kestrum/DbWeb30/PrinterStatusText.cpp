#include "Kestrum/DbWeb30/PrinterStatusText.h"

#include "Kestrum/snmp/PrinterErrorBits.h"
#include "common/Amount.h"
#include "common/PjlStatus.h"
#include "common/Translation.h"
#include "platform/spooler/PrinterStatusBits.h"

namespace {

// The printer's error bits are a table of the same shape.
using StatusItem = PrinterErrorBit;

// The error items in the order they are written: printer bits first, then job bits.
constexpr StatusItem kPrinterItems[] = {
    {PRINTER_STATUS_ERROR, u"STATUS_ERROR", u"Status error"},
    {PRINTER_STATUS_PAPER_JAM, u"STATUS_PAPER_JAM", u"Paper jam"},
    {PRINTER_STATUS_PAPER_OUT, u"STATUS_PAPER_OUT", u"Paper out"},
    {PRINTER_STATUS_PAPER_PROBLEM, u"STATUS_PAPER_PROBLEM", u"Paper problem"},
    {PRINTER_STATUS_OUTPUT_BIN_FULL, u"STATUS_OUTPUT_BIN_FULL", u"Output bin fill"},
    {PRINTER_STATUS_NOT_AVAILABLE, u"STATUS_NOT_AVAILABLE", u"Not available"},
    {PRINTER_STATUS_NO_TONER, u"STATUS_NO_TONER", u"Status no toner"},
    {PRINTER_STATUS_OUT_OF_MEMORY, u"STATUS_OUT_OF_MEMORY", u"Out of memory"},
    {PRINTER_STATUS_OFFLINE, u"STATUS_OFFLINE", u"Offline"},
    {PRINTER_STATUS_DOOR_OPEN, u"STATUS_DOOR_OPEN", u"Door open"},
};
constexpr StatusItem kJobItems[] = {
    {JOB_STATUS_ERROR, u"STATUSJOB_ERROR", u"Job Error"},
    {JOB_STATUS_OFFLINE, u"STATUSJOB_OFFLINE", u"Job Error - offline"},
    {JOB_STATUS_PAPEROUT, u"STATUSJOB_PAPER_OUT", u"Job Error - paper out"},
    {JOB_STATUS_BLOCKED_DEVQ, u"STATUSJOB_BLOCKED_DEVQ", u"Job Error - blocked"},
};


constexpr int32_t kPjlReading = -1;

// Translation with the apostrophe wrapping on, into one language.
struct Translator {
  const CINIFile& table;
  std::u16string_view lang;
  std::u16string operator()(std::u16string_view key, std::u16string_view text) const {
    return Translate(table, lang, key, text, true);
  }
};

std::u16string PjlText(const Translator& tr, int32_t code) {
  std::u16string text = PjlStatusText(code);
  return tr(text, text) + u" - " + IntToText(code);
}

void AppendItems(const Translator& tr, std::u16string& text, uint32_t word, const StatusItem* first,
                 const StatusItem* last) {
  for (const StatusItem* item = first; item != last; ++item) {
    if ((word & item->bit) == 0) continue;
    if (!text.empty()) text += u", ";
    text += tr(item->key, item->text);
  }
}

}  // namespace

bool IsPrinterInError(int32_t status, int32_t jobStatus) {
  if (jobStatus == kPjlReading) return status < 10000 || status > 10999;
  return (static_cast<uint32_t>(status) & kPrinterErrorMask) != 0 ||
         (static_cast<uint32_t>(jobStatus) & kJobErrorMask) != 0;
}

std::u16string FormatSpoolerPrinterStatus(const CINIFile& table, std::u16string_view lang, int32_t status,
                                          int32_t jobStatus) {
  const Translator tr{table, lang};
  if (jobStatus == kPjlReading) return PjlText(tr, status);
  if (!IsPrinterInError(status, jobStatus)) return tr(u"ok", u"Ok");
  std::u16string items;
  AppendItems(tr, items, static_cast<uint32_t>(status), std::begin(kPrinterItems), std::end(kPrinterItems));
  AppendItems(tr, items, static_cast<uint32_t>(jobStatus), std::begin(kJobItems), std::end(kJobItems));
  return tr(u"error", u"Error") + u" - " + items;
}

std::u16string FormatSnmpPrinterStatus(const CINIFile& table, std::u16string_view lang, int32_t status,
                                       int32_t errorStates) {
  const Translator tr{table, lang};
  if (errorStates == kPjlReading) return PjlText(tr, status);
  if (status == 0) return tr(u"Not available", u"Not available");
  const uint32_t states = static_cast<uint32_t>(errorStates) & 0x7FFF;
  if (status == 1 && states == 0) return tr(u"ok", u"Ok");
  static const char16_t* const kDeviceStatus[] = {u"Unknown", u"Idle", u"Printing", u"Warmup"};
  std::u16string text;
  if (status >= 2 && status <= 5) text = tr(kDeviceStatus[status - 2], kDeviceStatus[status - 2]);
  AppendItems(tr, text, states, std::begin(kPrinterErrorBits), std::end(kPrinterErrorBits));
  return text;
}
