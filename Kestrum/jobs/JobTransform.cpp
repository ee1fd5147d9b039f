#include "Kestrum/jobs/JobTransform.h"

#include "common/TextNumber.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Length of the character or entity reference at text[at] ("&amp;", "&#233;", "&#xE9;"), 0
// when none starts there.
size_t ReferenceLength(std::u16string_view text, size_t at) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == u'#') {
    ++i;
    bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex) ++i;
    size_t digits = i;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) ++i;
    if (i == digits) return 0;
  } else {
    if (i >= text.size() || !IsAsciiLetter(text[i])) return 0;
    while (i < text.size() && (IsAsciiLetter(text[i]) || IsDigit(text[i]))) ++i;
  }
  return i < text.size() && text[i] == u';' ? i + 1 - at : 0;
}

// A text meant as XML element content made safe to stand in one: markup characters become
// references, references it already holds stay as they are.
std::u16string SafeXmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'<') {
      out += u"&lt;";
    } else if (c == u'>') {
      out += u"&gt;";
    } else if (c == u'&') {
      size_t n = ReferenceLength(text, i);
      if (n == 0) {
        out += u"&amp;";
      } else {
        out.append(text.substr(i, n));
        i += n - 1;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string Line(std::u16string_view tag, std::u16string_view content) {
  std::u16string name(tag);
  return u"<" + name + u">" + std::u16string(content) + u"</" + name + u">\n";
}

// "dddd, MMMM d, yyyy h:mm:ss tt": the long date, a blank and the time, in local time.
bool LocalDateTimeText(time_t now, std::u16string& text) {
  static const char16_t* const kDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                          u"Thursday", u"Friday", u"Saturday"};
  static const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                            u"July",    u"August",   u"September", u"October", u"November", u"December"};
  struct tm t;
  if (!localtime_r(&now, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) return false;
  int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  text = Format(u"%s, %s %d, %d %d:%02d:%02d %s", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday, t.tm_year + 1900,
                hour12, t.tm_min, t.tm_sec, t.tm_hour < 12 ? u"AM" : u"PM");
  return true;
}

bool GroupOf(bool (TransformDirectory::*get)(int32_t, TransformObject&), TransformDirectory& directory, int32_t id,
             int32_t groupId) {
  TransformObject object;
  return (directory.*get)(id, object) && object.GroupID == groupId;
}

}  // namespace

bool RelationHolds(int32_t relation, std::u16string_view value, const TransformJob& job) {
  switch (relation) {
    case 9:
      return job.TotalPages < static_cast<uint32_t>(WideTextToInt(value));
    case 10:
      return job.TotalPages > static_cast<uint32_t>(WideTextToInt(value));
    case 11:
      return job.Cost < CAmount::FromString(value);
    case 12:
      return job.Cost > CAmount::FromString(value);
    case 13:
    case 14: {
      double megabytes = static_cast<double>(static_cast<float>(job.JobSize)) / 1024.0 / 1024.0;
      double limit = WideTextToDouble(value);
      return relation == 13 ? megabytes < limit : megabytes > limit;
    }
    case 15: return job.Color != 0;
    case 16: return job.Color == 0;
    case 17: return job.Duplex != 0;
    case 18: return job.Duplex == 0;
    default: return false;
  }
}

bool RuleMatchesJob(int32_t objectType, int32_t objectId, int32_t relation, std::u16string_view value,
                    const TransformJob& job, TransformDirectory& directory) {
  bool object = false;
  switch (objectType) {
    case 0: object = true; break;
    case 1: object = objectId == 0 || objectId == job.PrinterID; break;
    case 2: object = objectId == 0 || objectId == job.UserID; break;
    case 3: object = objectId == 0 || objectId == job.ComputerID; break;
    case 4:
      object = objectId == 0 || GroupOf(&TransformDirectory::QuickGetComputer, directory, job.ComputerID, objectId) ||
               GroupOf(&TransformDirectory::QuickGetPrinter, directory, job.PrinterID, objectId) ||
               GroupOf(&TransformDirectory::QuickGetUser, directory, job.UserID, objectId);
      break;
    default: break;
  }
  return object && RelationHolds(relation, value, job);
}

// Redirects bind to the job's user and computer only: the printer is already the rule's own.
static bool RedirectMatchesJob(const TransfRedirect& rule, const TransformJob& job, TransformDirectory& directory) {
  bool object = false;
  switch (rule.ObjectType) {
    case 0: object = true; break;
    case 2: object = rule.ObjectID == 0 || rule.ObjectID == job.UserID; break;
    case 3: object = rule.ObjectID == 0 || rule.ObjectID == job.ComputerID; break;
    case 4:
      object = rule.ObjectID == 0 ||
               GroupOf(&TransformDirectory::QuickGetComputer, directory, job.ComputerID, rule.ObjectID) ||
               GroupOf(&TransformDirectory::QuickGetUser, directory, job.UserID, rule.ObjectID);
      break;
    default: break;
  }
  return object && RelationHolds(rule.Relation, rule.Value, job);
}

std::u16string ExpandWatermarkTokens(std::u16string_view text, const TransformJob& job,
                                     TransformDirectory& directory, time_t now) {
  TransformObject computer, printer, user;
  directory.QuickGetComputer(job.ComputerID, computer);
  directory.QuickGetPrinter(job.PrinterID, printer);
  directory.QuickGetUser(job.UserID, user);
  std::u16string out = SafeXmlText(text);
  ReplaceAll(out, u"%C", XmlEscape(computer.Name));
  ReplaceAll(out, u"%P", XmlEscape(printer.Name));
  ReplaceAll(out, u"%U", XmlEscape(user.Name));
  ReplaceAll(out, u"%D", XmlEscape(job.Document));
  std::u16string dateTime;
  if (out.find(u"%T") != std::u16string::npos && LocalDateTimeText(now, dateTime))
    ReplaceAll(out, u"%T", XmlEscape(dateTime));
  ReplaceAll(out, u"%S", Format(u"%u", job.JobSize));
  ReplaceAll(out, u"%N", Format(u"%u", job.TotalPages));
  return out;
}

std::u16string WriteWatermarkInstruction(const TransfWatermark& rule, std::u16string_view expandedText) {
  return u"<TransfWatermark>\n" + Line(u"WMText", expandedText) + Line(u"WMGrayLevel", XmlEscape(rule.WMGrayLevel)) +
         Line(u"WMFontSize", IntToText(rule.WMFontSize)) + Line(u"WMFontType", XmlEscape(rule.WMFontType)) +
         Line(u"WMBottomOffset", IntToText(rule.WMBottomOffset)) + Line(u"WMLeftOffset", IntToText(rule.WMLeftOffset)) +
         u"</TransfWatermark>\n";
}

std::u16string WriteRedirectInstruction(const TransfRedirect&, std::u16string_view printerName) {
  return u"<TransfRedirect>\n" + Line(u"Printer", XmlEscape(printerName)) + u"</TransfRedirect>\n";
}

std::u16string WriteImageInstruction(const TransfImage& rule) {
  return u"<TransfImage>\n" + Line(u"ImagesType", IntToText(rule.ImagesType)) +
         Line(u"ImagesSavePagesMaxCount", IntToText(rule.ImagesSavePagesMaxCount)) +
         Line(u"ImagesSaveLongPixelLength", IntToText(rule.ImagesSaveLongPixelLength)) + u"</TransfImage>\n";
}

std::u16string WriteGrayInstruction(const TransfItem&) { return u"<TransfGray>\n</TransfGray>\n"; }

std::u16string WriteSpoolerInstruction(const TransfItem&) { return u"<TransfSpooler>\n</TransfSpooler>\n"; }

template <typename Rule>
static const Rule* FirstMatch(const std::vector<Rule>& rules, const TransformJob& job, TransformDirectory& directory) {
  for (const Rule& r : rules)
    if (RuleMatchesJob(r.ObjectType, r.ObjectID, r.Relation, r.Value, job, directory)) return &r;
  return nullptr;
}

std::u16string BuildJobTransform(const TransformSettings& s, const TransformJob& job, TransformDirectory& directory,
                                 time_t now) {
  std::u16string out = u"<Transform>";
  if (s.WatermarkEnable) {
    if (const TransfWatermark* r = FirstMatch(s.TransfWatermarks, job, directory))
      out += WriteWatermarkInstruction(*r, ExpandWatermarkTokens(r->WMText, job, directory, now));
  }
  if (s.GrayEnable) {
    if (const TransfItem* r = FirstMatch(s.TransfGrays, job, directory)) out += WriteGrayInstruction(*r);
  }
  out += s.RedirectEnable ? u"<GlobalRedirectEnable>1</GlobalRedirectEnable>\n"
                          : u"<GlobalRedirectEnable>0</GlobalRedirectEnable>\n";
  if (s.RedirectEnable) {
    for (const TransfRedirect& r : s.TransfRedirects) {
      if (r.PrintServerID == 0 || r.PrinterFromID == 0 || r.PrinterToID == 0 || r.PrinterToID == r.PrinterFromID ||
          job.PrinterID != r.PrinterFromID || !RedirectMatchesJob(r, job, directory))
        continue;
      TransformObject target;
      if (!directory.QuickGetPrinter(r.PrinterToID, target)) continue;  // gone: the next rule may still apply
      out += WriteRedirectInstruction(r, target.Name);
      break;
    }
  }
  if (s.ImagesIsSave) {
    if (const TransfImage* r = FirstMatch(s.TransfImages, job, directory)) out += WriteImageInstruction(*r);
  }
  if (s.SpoolerIsSave) {
    if (const TransfItem* r = FirstMatch(s.TransfSpoolers, job, directory)) out += WriteSpoolerInstruction(*r);
  }
  if (directory.Failed()) return {};
  out += u"</Transform>";
  return out;
}
