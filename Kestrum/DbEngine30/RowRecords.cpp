#include "Kestrum/DbEngine30/RowRecords.h"

#include "common/DateTime.h"

PrinterRecord::PrinterRecord() : StatusLast(TimeFromDateId(20110101)), cntrst(time(nullptr)) {}
