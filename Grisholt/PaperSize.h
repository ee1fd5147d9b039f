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

// The sheet of the code as (width, length) in tenths of a millimetre, upright; {0, 0} for codes
// without a size of their own.
struct SheetSize {
  int32_t width = 0;
  int32_t length = 0;
};
SheetSize PaperSheetSize(int16_t code);

// The code of a paper the converter names: its name in the table above, or one of the converter's
// own spellings of the same sheet; 0 when the name is not a sheet the connector knows.
int16_t ConverterPaperCode(std::u16string_view name);

// The larger sheet of the two codes by area, a when they are equal; a code without a size loses
// to one with a size.
int16_t LargerSheet(int16_t a, int16_t b);

// The largest sheet of the table: what a page of a size no sheet names is priced on, so that
// such a page never lowers a job's price.
int16_t LargestKnownSheet();
