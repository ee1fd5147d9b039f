// The printer error bits of the whole server: hrPrinterDetectedErrorState as one number, the
// bit of value 2^i standing for the i-th state from lowPaper on, with its translation key and
// English text.
#pragma once

#include <cstdint>

struct PrinterErrorBit {
  uint32_t bit;
  const char16_t* key;
  const char16_t* text;
};

inline constexpr PrinterErrorBit kPrinterErrorBits[] = {
    {1u << 0, u"LowPaper", u"Low Paper"},
    {1u << 1, u"NoPaper", u"No Paper"},
    {1u << 2, u"LowToner", u"Low Toner"},
    {1u << 3, u"NoToner", u"No Toner"},
    {1u << 4, u"DoorOpen", u"Door Open"},
    {1u << 5, u"Jammed", u"Jammed"},
    {1u << 6, u"Offline", u"Offline"},
    {1u << 7, u"ServiceRequested", u"Service Requested"},
    {1u << 8, u"InputTrayMissing", u"Input Tray Missing"},
    {1u << 9, u"OutputTrayMissing", u"Output Tray Missing"},
    {1u << 10, u"MarkerSupplyMissing", u"Marker Supply Missing"},
    {1u << 11, u"OutputNearFull", u"Output Near Full"},
    {1u << 12, u"OutputFull", u"Output Full"},
    {1u << 13, u"InputTrayEmpty", u"Input Tray Empty"},
    {1u << 14, u"OverduePreventMaint", u"Overdue Prevent Maint"},
};
