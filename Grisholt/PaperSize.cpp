#include "Grisholt/PaperSize.h"

// Index code - 1; nullptr for the codes without a name of their own.
static constexpr const char16_t* kNames[90] = {
    u"Letter", u"Letter Small", u"Tabloid", u"Ledger", u"Legal", u"Statement", u"Executive", u"A3 sheet",
    u"A4 Sheet", u"A4 small sheet", u"A5 sheet", u"B4 sheet", u"B5 sheet", u"Folio", u"Quarto",
    u"Unassigned 10- by 14-inch sheet", u"Unassigned 11- by 17-inch sheet", u"Note", u"#9 Envelope",
    u"#10 Envelope", u"#11 Envelope", u"#12 Envelope", u"#14 Envelope", u"C Sheet", u"D Sheet", u"E Sheet",
    u"DL Envelope", u"C5 Envelope", u"C3 Envelope", u"C4 Envelope", u"C6 Envelope", u"C65 Envelope",
    u"B4 Envelope", u"B5 Envelope", u"B6 Envelope", u"Italy Envelope", u"Monarch Envelope", u"6 3/4 Envelope",
    u"US Std Fanfold", u"German Std Fanfold", u"German Legal Fanfold", u"B4 (ISO)", nullptr /* 43 */,
    u"9 x 11 in", u"10 x 11 in", u"15 x 11 in", u"Envelope Invite", nullptr /* 48 */, nullptr /* 49 */,
    u"US Letter Extra", u"US Legal Extra", u"US Tabloid Extra", u"A4 Extra", u"Letter Transverse",
    u"A4 Transverse", u"Letter Extra Transverse", u"SuperA/SuperA/A4", u"SuperB/SuperB/A3", u"US Letter Plus",
    u"A4 Plus", u"A5 Transverse", u"B5 (JIS) Transverse", u"A3 Extra", u"A5 Extra", u"B5 (ISO) Extra", u"A2",
    u"A3 Transverse", u"A3 Extra Transverse", nullptr /* 69 */, u"A6", nullptr, nullptr, nullptr,
    nullptr /* 71-74 */, u"Letter Rotated", u"A3 Rotated", u"A4 Rotated", u"A5 Rotated", u"B4 (JIS) Rotated",
    u"B5 (JIS) Rotated", nullptr, nullptr /* 81, 82 */, u"A6 Rotated", nullptr, nullptr, nullptr,
    nullptr /* 84-87 */, u"B6 (JIS)", u"B6 (JIS)", u"12 x 11 in"};

std::u16string PaperSizeName(int16_t code) {
  const unsigned index = static_cast<unsigned>(code - 1);
  if (index > 89 || !kNames[index]) return u"Custom";
  return kNames[index];
}

int16_t PaperSizeCode(std::u16string_view name) {
  for (int16_t code = 1; code <= 99; ++code)
    if (PaperSizeName(code) == name) return code;
  return 0;
}
