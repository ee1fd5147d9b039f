// The one-line report of the system's services on this machine, for "CheckHealth" and
// "CheckHealthShort": where the cloud product is installed its service alone; elsewhere the
// connector, and where there is no connector also the central server and its database.
#pragma once

#include <ctime>
#include <string>

class COndreth;

std::u16string CheckHealthReport(COndreth& service);
std::u16string CheckHealthShortReport(COndreth& service);

// A service state's code as the report writes it ("RUNNING"; "UNKNOWN" for 0 and codes beyond 7).
std::u16string ServiceStateText(uint32_t state);
// A recorded start or stop time as the report writes it: "12/31/24 23:05:09", or "UNKNOWN" for a
// text that is not a real local time of 1970 or later.
std::u16string RecordedTimeText(const std::u16string& text, bool present);
