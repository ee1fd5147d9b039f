#include "common/PjlStatus.h"

namespace {

struct SingleCode {
  int32_t code;
  const char16_t* text;
};

const SingleCode kSingleCodes[] = {
    {10001, u"Ready (Online)"},
    {10002, u"Ready (Offline)"},
    {10003, u"Warming Up"},
    {10004, u"Self Test or Internal Test"},
    {10005, u"Reset, Clearing Memory"},
    {10006, u"Toner Low"},
    {10007, u"Canceling Job"},
    {10010, u"Status Buffer Overflow"},
    {10011, u"Aux IO Init"},
    {10013, u"Self Test"},
    {10014, u"Printing Test"},
    {10015, u"Typeface List or Printing Font List"},
    {10016, u"Engine Test"},
    {10017, u"Demo Page or Printing Demo Page"},
    {10018, u"Menu Reset or Resetting Menus To Defaults"},
    {10019, u"Rst Active Io Or Resetting Active Io"},
    {10020, u"Reset All I/O"},
    {10021, u"Cold Reset or Restoring Factory Settings"},
    {10022, u"Config Page or Printing Configuration Page"},
    {10023, u"Processing Job"},
    {10024, u"Press Select to Formfeed Or Data Received"},
    {10025, u"Access Denied"},
    {10026, u"No Job to Cancel"},
    {10027, u"Clearing Paper Path"},
    {10028, u"Printing Error Log"},
    {10029, u"Formfeeding"},
    {10030, u"Job Message"},
    {10031, u"Engine Cleaning"},
};

struct CodeRange {
  int32_t first, last;  // both included
  const char16_t* text;
};

// 12xxx and 15xxx depend on the code's last digits and are handled apart.
const CodeRange kRanges[] = {
    {11000, 11999, u"Background Paper Loading"},
    {20000, 20999, u"PJL Parser Errors"},
    {25000, 25999, u"PJL Parser Warnings"},
    {27000, 27999, u"PJL Semantic Errors"},
    {30000, 30999, u"PJL Auto-Continuable Conditions"},
    {32000, 32999, u"PJL File System Errors"},
    {35000, 35999, u"Potential Operator Intervention Conditions"},
    {40000, 40999, u"Operator Intervention Conditions"},
    {41000, 41999, u"Foreground Paper Loading"},
    {42000, 42999, u"Paper Jam"},
    {43000, 43999, u"Optional (External) Paper Handling Device"},
    {50000, 50999, u"Hardware Error"},
};

}  // namespace

std::u16string PjlStatusText(int32_t code) {
  for (const SingleCode& s : kSingleCodes)
    if (s.code == code) return s.text;
  if (code >= 12000 && code <= 12999) return code % 2 == 0 ? u"Tray Lifting" : u"Tray Open";
  if (code >= 15000 && code <= 15999) {
    switch (code % 10) {
      case 1: return u"Output Bin Full";
      case 2: return u"Output Bin Open";
      case 3: return u"Output Bin Broken";
      default: return u"Output Bin Error";
    }
  }
  for (const CodeRange& r : kRanges)
    if (code >= r.first && code <= r.last) return r.text;
  return u"Unknown PJL Error";
}
