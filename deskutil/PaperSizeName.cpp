#include "deskutil/PaperSizeName.h"

#include <array>

// Index = code; nullptr for the codes that have no name.
static constexpr std::array<const char16_t*, 91> kPaperSizeNames = {
    nullptr,
    u"Letter",
    u"Letter Small",
    u"Tabloid",
    u"Ledger",
    u"Legal",
    u"Statement",
    u"Executive",
    u"A3 sheet",
    u"A4 Sheet",
    u"A4 small sheet",  // 10
    u"A5 sheet",
    u"B4 sheet",
    u"B5 sheet",
    u"Folio",
    u"Quarto",
    u"Unassigned 10- by 14-inch sheet",
    u"Unassigned 11- by 17-inch sheet",
    u"Note",
    u"#9 Envelope",
    u"#10 Envelope",  // 20
    u"#11 Envelope",
    u"#12 Envelope",
    u"#14 Envelope",
    u"C Sheet",
    u"D Sheet",
    u"E Sheet",
    u"DL Envelope",
    u"C5 Envelope",
    u"C3 Envelope",
    u"C4 Envelope",  // 30
    u"C6 Envelope\t",
    u"C65 Envelope",
    u"B4 Envelope",
    u"B5 Envelope",
    u"B6 Envelope",
    u"Italy Envelope",
    u"Monarch Envelope",
    u"6 3/4 Envelope",
    u"US Std Fanfold",
    u"German Std Fanfold",  // 40
    u"German Legal Fanfold",
    u"B4 (ISO)",
    nullptr,
    u"9 x 11 in",
    u"10 x 11 in",
    u"15 x 11 in",
    u"Envelope Invite",
    nullptr,
    nullptr,
    u"US Letter Extra",  // 50
    u"US Legal Extra",
    u"US Tabloid Extra",
    u"A4 Extra",
    u"Letter Transverse",
    u"A4 Transverse",
    u"Letter Extra Transverse",
    u"SuperA/SuperA/A4",
    u"SuperB/SuperB/A3",
    u"US Letter Plus",
    u"A4 Plus",  // 60
    u"A5 Transverse",
    u"B5 (JIS) Transverse",
    u"A3 Extra",
    u"A5 Extra",
    u"B5 (ISO) Extra",
    u"A2",
    u"A3 Transverse",
    u"A3 Extra Transverse",
    nullptr,
    u"A6",  // 70
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    u"Letter Rotated",
    u"A3 Rotated",
    u"A4 Rotated",
    u"A5 Rotated",
    u"B4 (JIS) Rotated",
    u"B5 (JIS) Rotated",  // 80
    nullptr,
    nullptr,
    u"A6 Rotated",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    u"B6 (JIS)",
    u"B6 (JIS)",  // 89: the rotated size has no name of its own
    u"12 x 11 in",  // 90
};

std::u16string PaperSizeName(int16_t code) {
  if (code < 0 || static_cast<size_t>(code) >= kPaperSizeNames.size() || !kPaperSizeNames[code]) return u"Custom";
  return kPaperSizeNames[code];
}
