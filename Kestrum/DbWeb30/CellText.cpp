#include "Kestrum/DbWeb30/CellText.h"

#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"


std::u16string AmountTextOrZero(std::u16string_view text) {
  return text.empty() ? std::u16string(u"0.00") : std::u16string(text);
}

std::u16string TextOrZero(std::u16string_view text) { return text.empty() ? std::u16string(u"0") : std::u16string(text); }

std::u16string SpaceToNbsp(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u" ", u"&nbsp;");
  return out;
}

std::u16string QuoteCsvField(std::u16string_view text) {
  if (text.find_first_of(u"\t,\"\r\n") == std::u16string_view::npos) return std::u16string(text);
  std::u16string out(text);
  ReplaceAll(out, u"\"", u"\"\"");
  return u"\"" + out + u"\"";
}

bool IsNumericText(std::u16string_view text) {
  const std::u16string trimmed = TrimWhitespace(text);
  std::u16string_view rest(trimmed);
  if (rest.empty()) return false;
  if (rest[0] == u'+' || rest[0] == u'-') {
    if (rest.size() == 1) return false;
    rest.remove_prefix(1);
  }
  bool digit = false, point = false;
  for (char16_t c : rest) {
    if (c >= u'0' && c <= u'9') {
      digit = true;
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

bool ParseDateToDayBound(std::u16string_view text, bool startOfDay, time_t& value) {
  if (text.size() != 10) return false;
  int year = WideTextToInt(text.substr(0, 4));
  int month = WideTextToInt(text.substr(5, 2));
  int day = WideTextToInt(text.substr(8, 2));
  if (IsValidDate(day, month, year) == 0 || year < 1970 || year > 3000) {
    const SYSTEMTIME now = GetLocalSystemTime();
    year = now.wYear;
    month = now.wMonth;
    day = now.wDay;
  }
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = startOfDay ? 0 : 23;
  fields.tm_min = startOfDay ? 0 : 59;
  fields.tm_sec = startOfDay ? 0 : 59;
  fields.tm_isdst = -1;
  value = mktime(&fields);
  return true;
}
