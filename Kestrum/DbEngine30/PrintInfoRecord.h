// The print totals of one user, computer or printer over a range of days.
#pragma once

#include <cstdint>
#include <string>

struct PrintInfoRecord {
  std::u16string Name;        // display name; filled by the callers
  // Sums over many jobs: 64-bit, as the reports hold them (a 32-bit sum of thousandths ends
  // at about 2.1 million currency units).
  int64_t PrintedPages = 0;   // pages of printed jobs (Status 1)
  int64_t RejectedPages = 0;  // pages of rejected jobs (Status 0)
  int64_t PrintedCost = 0;    // thousandths of the currency unit
  int64_t RejectedCost = 0;
  std::u16string StatusText;  // a printer's state text, filled by the printers' list
  int32_t StatusOk = 1;       // 0 for a printer in error
  int32_t ID = 0;             // the object's id
};
