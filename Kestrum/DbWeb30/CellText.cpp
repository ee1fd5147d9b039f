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
  // A spreadsheet reads a cell that starts with one of these as a formula: a leading
  // apostrophe keeps it text.
  const bool formula = !text.empty() && std::u16string_view(u"=+-@").find(text[0]) != std::u16string_view::npos;
  if (!formula && text.find_first_of(u"\t,\"\r\n") == std::u16string_view::npos) return std::u16string(text);
  std::u16string out(text);
  if (formula) out.insert(0, 1, u'\'');
  ReplaceAll(out, u"\"", u"\"\"");
  return u"\"" + out + u"\"";
}

std::u16string CsvCellText(std::u16string_view text) {
  if (!text.empty() && std::u16string_view(u"=+-@\t\r").find(text[0]) != std::u16string_view::npos) {
    return QuoteCsvField(u"'" + std::u16string(text));
  }
  return QuoteCsvField(text);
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

std::u16string XmlSafeChars(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
      continue;
    }
    const bool allowed = (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') && !(c >= 0xD800 && c <= 0xDFFF) &&
                         c != 0xFFFE && c != 0xFFFF;
    out += allowed ? c : u'\uFFFD';
  }
  return out;
}

std::u16string XmlCellText(std::u16string_view text) { return XmlEscape(XmlSafeChars(text)); }

std::u16string HtmlCellText(std::u16string_view text) {
  std::u16string out;
  const std::u16string safe = XmlSafeChars(text);
  out.reserve(safe.size());
  for (char16_t c : safe) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string GridText(std::u16string_view text) { return XmlCellText(HtmlCellText(text)); }
