// Why a print job was refused, or how it was decided: the code kept in the Reason column of
// Entries, and the key names that messages, scripts and the console show for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A print-log entry's reason code. Codes not listed below are not assigned.
using JobReason = int32_t;

enum : JobReason {
  kReasonOk = 0,
  kReasonReleaseStation = 1,     // decided at the print-release station
  kReasonQuotaUser = 10,         // 10-15: a quota too small, user .. printer group
  kReasonRestrictionUser = 20,   // 20-76: a restriction, source base + kind
  kReasonUnknownUser = 100,
  kReasonUnknownComputer = 101,
  kReasonUnknownPrinter = 102,
  kReasonDisableUser = 103,
  kReasonDisableComputer = 104,
  kReasonDisablePrinter = 105,
  kReasonScript = 110,
  kReasonCancelUser = 120,
  kReasonPrinterError = 130,
};

// Restriction kinds, added to the source's base (20 user, 30 computer, 40 printer, 50 user
// group, 60 computer group, 70 printer group).
enum : int32_t {
  kRestrictPagesOver = 0,
  kRestrictSizeOver = 1,
  kRestrictColor = 2,
  kRestrictDocTitle = 3,
  kRestrictOnlyColor = 4,
  kRestrictDuplex = 5,
  kRestrictOnlyDuplex = 6,
};

// The pipeline's key name of a code: the name of the refusal message sent to the user and the
// reason handed to the OnPrint script. "NO_CODE" for 1 and for every code not assigned.
std::u16string ReasonCodeName(JobReason reason);

// Empties the map and fills it with the web back end's names of the 59 assigned codes. They
// match ReasonCodeName except for 1 ("PRS_ADMINISTRATOR"), 70 and 130 (a "REASON_" prefix).
void BuildReasonCodeMap(std::map<JobReason, std::u16string>& map);
