// Names of the paper-size codes of a job's device settings (the DMPAPER values): the paper
// column of the connector's print log, and the way back from a name the converter reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code's name; "Custom" for codes without one (0, negatives, gaps, above 90).
std::u16string PaperSizeName(int16_t code);

// The lowest code from 1 to 99 whose name is exactly the given one ("Custom" gives 43); 0 when
// no code has it, and the caller keeps the job's code.
int16_t PaperSizeCode(std::u16string_view name);
