#include "Kestrum/DbEngine30/NotifyParams.h"

#include <cstdlib>

#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "common/TextCodec.h"
#include "xml/XmlDocument.h"

namespace {

// The C library's decimal reading: blanks, sign, leading digits; 0 when there are none.
int32_t ReadInt(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return static_cast<int32_t>(std::strtol(narrow.c_str(), nullptr, 10));
}

double ReadReal(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return std::strtod(narrow.c_str(), nullptr);
}

int32_t ReadSwitch(const CXmlDocument& doc) { return doc.GetAttribute(u"status") == u"on" ? 1 : 0; }

const char16_t* OnOff(int32_t value) { return value == 1 ? u"on" : u"off"; }

void Attr(std::u16string& out, std::u16string_view name, std::u16string_view value) {
  out += u' ';
  out += name;
  out += u"=\"";
  out += XmlEscape(value);
  out += u'"';
}

void Attr(std::u16string& out, std::u16string_view name, int32_t value) { Attr(out, name, IntToText(value)); }

bool OpenDocument(CXmlDocument& doc, std::u16string_view text) {
  if (!doc.ParseText(std::u16string(text)) || !doc.IsDocumentValid()) return false;
  if (!doc.FindNextElement()) return false;
  return doc.GetAttribute(u"version") == u"4.2";
}

}  // namespace

bool IsNotifiersDocument(std::u16string_view text) {
  CXmlDocument doc;
  return OpenDocument(doc, text);
}

void NotifyParamsFromXml(NotifyParams& p, std::u16string_view text) {
  CXmlDocument doc;
  if (!OpenDocument(doc, text)) return;
  p.PrintDailyWeeklyMonthly = 1;
  p.sent = time(nullptr);
  p.CheckRunLogService = p.CheckAddDeleteObject = p.CheckPrinterStatus = p.DatabaseError = p.SupplyLevel = 1;
  p.level = 10;
  p.printRules.clear();
  p.idleRules.clear();
  doc.EnterElement();
  while (doc.FindNextElement(u"Notify")) {
    const std::u16string type = doc.GetAttribute(u"type");
    auto a = [&](std::u16string_view name) { return doc.GetAttribute(name); };
    if (type == u"NotifyToSite") {
      p.NotifyToSite = ReadSwitch(doc);
      p.layout = a(u"layout");
      p.timeout = ReadInt(a(u"timeout"));
    } else if (type == u"NotifyToPush") {
      p.NotifyToPush = ReadSwitch(doc);
    } else if (type == u"NotifyToEmail") {
      p.NotifyToEmail = ReadSwitch(doc);
      p.SMTPServer = a(u"SMTPServer");
      p.SMTPServerPort = ReadInt(a(u"SMTPServerPort"));
      p.mailSenderMail = a(u"mailSenderMail");
      p.securityType = ReadInt(a(u"securityType"));
      p.mailLogin = a(u"mailLogin");
      // Only documents of the old form carry the password; without one the record keeps its own.
      if (std::u16string password = a(u"mailPassword"); !password.empty()) p.mailPassword = std::move(password);
      p.mailSubject = a(u"mailSubject");
      p.mailAddRecipient = a(u"mailAddRecipient");
      p.mailXPriority = ReadInt(a(u"mailXPriority"));
    } else if (type == u"CheckRunLogService") {
      p.CheckRunLogService = ReadSwitch(doc);
    } else if (type == u"PrintDailyWeeklyMonthly") {
      p.PrintDailyWeeklyMonthly = ReadSwitch(doc);
      time_t sent = 0;
      if (ParseDateTimeText(a(u"sent"), sent)) p.sent = sent;
    } else if (type == u"CheckAddDeleteObject") {
      p.CheckAddDeleteObject = ReadSwitch(doc);
    } else if (type == u"CheckPrinterStatus") {
      p.CheckPrinterStatus = ReadSwitch(doc);
    } else if (type == u"DatabaseError") {
      p.DatabaseError = ReadSwitch(doc);
    } else if (type == u"SupplyLevel") {
      p.SupplyLevel = ReadSwitch(doc);
      p.level = ReadInt(a(u"level"));
    } else if (type == u"Print") {
      NotifyPrintRule rule;
      rule.objectType = ReadInt(a(u"objectType"));
      rule.objectID = ReadInt(a(u"objectID"));
      rule.nType = ReadInt(a(u"nType"));
      rule.count = ReadInt(a(u"count"));
      rule.cost.FromDouble(ReadReal(a(u"cost")));
      p.printRules.push_back(rule);
    } else if (type == u"Idle") {
      NotifyIdleRule rule;
      rule.objectType = ReadInt(a(u"objectType"));
      rule.objectID = ReadInt(a(u"objectID"));
      rule.seconds = ReadInt(a(u"seconds"));
      p.idleRules.push_back(rule);
    }
  }
  doc.LeaveElement();
}

std::u16string NotifyParamsToXml(const NotifyParams& p) {
  std::u16string out = u"<Notifiers version=\"4.2\">\n";
  out += u"<Notify type=\"NotifyToSite\"";
  Attr(out, u"status", OnOff(p.NotifyToSite));
  Attr(out, u"layout", p.layout);
  Attr(out, u"timeout", p.timeout);
  out += u" />\n<Notify type=\"NotifyToPush\"";
  Attr(out, u"status", OnOff(p.NotifyToPush));
  out += u" />\n<Notify type=\"NotifyToEmail\"";
  Attr(out, u"status", OnOff(p.NotifyToEmail));
  Attr(out, u"SMTPServer", p.SMTPServer);
  Attr(out, u"SMTPServerPort", p.SMTPServerPort);
  Attr(out, u"mailSenderMail", p.mailSenderMail);
  Attr(out, u"securityType", p.securityType);
  Attr(out, u"mailLogin", p.mailLogin);
  Attr(out, u"mailSubject", p.mailSubject);
  Attr(out, u"mailAddRecipient", p.mailAddRecipient);
  Attr(out, u"mailXPriority", p.mailXPriority);
  out += u" />\n";
  auto simple = [&](std::u16string_view type, int32_t status) {
    out += u"<Notify type=\"";
    out += type;
    out += u'"';
    Attr(out, u"status", OnOff(status));
  };
  simple(u"CheckRunLogService", p.CheckRunLogService);
  out += u"/>\n";
  simple(u"PrintDailyWeeklyMonthly", p.PrintDailyWeeklyMonthly);
  std::u16string sent;
  TimeToTextMs(p.sent, sent);
  Attr(out, u"sent", sent);
  out += u"/>\n";
  simple(u"CheckAddDeleteObject", p.CheckAddDeleteObject);
  out += u"/>\n";
  simple(u"CheckPrinterStatus", p.CheckPrinterStatus);
  out += u"/>\n";
  simple(u"DatabaseError", p.DatabaseError);
  out += u"/>\n";
  simple(u"SupplyLevel", p.SupplyLevel);
  Attr(out, u"level", p.level);
  out += u"/>\n";
  for (const auto& r : p.printRules) {
    simple(u"Print", 1);
    Attr(out, u"objectType", r.objectType);
    Attr(out, u"objectID", r.objectID);
    Attr(out, u"nType", r.nType);
    Attr(out, u"count", r.count);
    Attr(out, u"cost", r.cost.Format());
    out += u"/>\n";
  }
  for (const auto& r : p.idleRules) {
    simple(u"Idle", 1);
    Attr(out, u"objectType", r.objectType);
    Attr(out, u"objectID", r.objectID);
    Attr(out, u"seconds", r.seconds);
    out += u"/>\n";
  }
  out += u"</Notifiers>";
  return out;
}
