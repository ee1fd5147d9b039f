// The print totals of one user, computer or printer over a range of days.
#pragma once

#include "common/Amount.h"

#include <cstdint>
#include <string>

struct PrintInfoRecord {
  std::u16string Name;        // display name; filled by the callers
  int32_t PrintedPages = 0;   // pages of printed jobs (Status 1)
  int32_t RejectedPages = 0;  // pages of rejected jobs (Status 0)
  CAmount PrintedCost;
  CAmount RejectedCost;
  std::u16string StatusText;  // a printer's state text, filled by the printers' list
  int32_t StatusOk = 1;       // 0 for a printer in error
  int32_t ID = 0;             // the object's id
};
