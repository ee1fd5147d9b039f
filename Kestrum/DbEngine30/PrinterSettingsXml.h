// The printer settings document held in the Info column of Printers: one line,
// "<?xml ...?><printer><alias>...</alias><bw>0</bw>...<svimgs>1</svimgs></printer>", carrying
// the settings fields of a PrinterRecord (alias, switches, counter reset, cost type, prices
// and duplex discounts, save-images switch).
#pragma once

#include "Kestrum/DbEngine30/RowRecords.h"

#include <ctime>
#include <string>

// Puts the values into the record's settings fields unchanged (switches are not reduced to 0
// or 1 here); no other field changes.
void SetPrinterSettings(PrinterRecord& record, std::u16string alias, int32_t pct, CAmount pcsgc, CAmount pcscc,
                        int32_t pcsdd, CAmount pcqgc, CAmount pcqcc, int32_t pcqdd, CAmount pclgc, CAmount pclcc,
                        int32_t pcldd, int32_t bw, int32_t hv, int32_t ig, time_t cntrst, int32_t svimgs);

// The document of the record's settings. The alias is XML-escaped, so markup in it stays text;
// switches are written 1 only when exactly 1; numbers are unsigned decimals.
std::u16string PrinterSettingsToXml(const PrinterRecord& record);

// Reads a document into the record's sixteen settings fields; false, with the record
// untouched, when the text is not one well-formed document. Each field takes the first
// element of its name anywhere below the root; a missing element gives the field's default
// text, a number its leading integer, an unreadable counter reset 2021-01-01 00:00:00 local.
bool PrinterSettingsFromXml(PrinterRecord& record, std::u16string text);
