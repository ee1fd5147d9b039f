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

namespace {

// Index code - 1, in tenths of a millimetre; {0, 0} where the code has no name.
constexpr SheetSize kSheets[90] = {
    {2159, 2794}, {2159, 2794}, {2794, 4318}, {4318, 2794}, {2159, 3556}, {1397, 2159}, {1842, 2667},
    {2970, 4200}, {2100, 2970}, {2100, 2970}, {1480, 2100}, {2570, 3640}, {1820, 2570}, {2159, 3302},
    {2150, 2750}, {2540, 3556}, {2794, 4318}, {2159, 2794}, {984, 2254},  {1048, 2413}, {1143, 2635},
    {1207, 2794}, {1270, 2921}, {4318, 5588}, {5588, 8636}, {8636, 11176}, {1100, 2200}, {1620, 2290},
    {3240, 4580}, {2290, 3240}, {1140, 1620}, {1140, 2290}, {2500, 3530}, {1760, 2500}, {1760, 1250},
    {1100, 2300}, {984, 1905},  {921, 1651},  {3778, 2794}, {2159, 3048}, {2159, 3302}, {2500, 3530},
    {0, 0} /* 43 */, {2286, 2794}, {2540, 2794}, {3810, 2794}, {2200, 2200}, {0, 0} /* 48 */,
    {0, 0} /* 49 */, {2413, 3048}, {2413, 3810}, {2969, 4572}, {2354, 3223}, {2100, 2794}, {2100, 2970},
    {2413, 3048}, {2270, 3560}, {3050, 4870}, {2159, 3223}, {2100, 3300}, {1480, 2100}, {1820, 2570},
    {3220, 4450}, {1740, 2350}, {2010, 2760}, {4200, 5940}, {2970, 4200}, {3220, 4450}, {0, 0} /* 69 */,
    {1050, 1480}, {0, 0},       {0, 0},       {0, 0},       {0, 0} /* 71-74 */, {2794, 2159}, {4200, 2970},
    {2970, 2100}, {2100, 1480}, {3640, 2570}, {2570, 1820}, {0, 0},       {0, 0} /* 81, 82 */, {1480, 1050},
    {0, 0},       {0, 0},       {0, 0},       {0, 0} /* 84-87 */, {1280, 1820}, {1820, 1280}, {3048, 2794}};

int64_t Area(int16_t code) {
  const SheetSize size = PaperSheetSize(code);
  return static_cast<int64_t>(size.width) * size.length;
}

}  // namespace

SheetSize PaperSheetSize(int16_t code) {
  const unsigned index = static_cast<unsigned>(code - 1);
  if (index > 89 || !kNames[index]) return {};
  return kSheets[index];
}

int16_t ConverterPaperCode(std::u16string_view name) {
  // The converter writes these sheets under names of its own; "Unassigned" is either 10 x 14 in
  // or 11 x 17 in, taken as the larger.
  static constexpr std::pair<std::u16string_view, int16_t> kSpellings[] = {
      {u"9, 11 in", 44}, {u"10, 11 in", 45}, {u"15, 11 in", 46}, {u"12, 11 in", 90}, {u"Unassigned", 17}};
  for (const auto& [spelling, code] : kSpellings)
    if (name == spelling) return code;
  const int16_t code = PaperSizeCode(name);
  return Area(code) > 0 ? code : 0;
}

int16_t LargerSheet(int16_t a, int16_t b) { return Area(b) > Area(a) ? b : a; }

int16_t LargestKnownSheet() {
  int16_t largest = 0;
  for (int16_t code = 1; code <= 90; ++code) largest = LargerSheet(largest, code);
  return largest;
}
