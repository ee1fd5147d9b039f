#include "Grisholt/CommandHandlers.h"

#include <cerrno>
#include <vector>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/JobRoadSteps.h"
#include "Grisholt/JobStateChange.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "platform/spooler/Spooler.h"
#include "xml/XmlDocument.h"

namespace {

constexpr char16_t kReplyHead[] = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

std::u16string ErrorAttributeReply(std::u16string_view error) {
  return kReplyHead + std::u16string(u"<velmo30 error=\"") + std::u16string(error) + u"\"></velmo30>";
}

std::u16string FailedReply(int code) {
  return kReplyHead +
         std::u16string(u"<velmo30><error>Failed to send data to the printer</error><error_details>Error: ") +
         IntToText(code) + u"</error_details></velmo30>";
}

// The field named like the command: URL-decoded, well-formed UTF-8, then the "\u" escapes back
// to the document. A missing or undecodable field is the empty text.
std::u16string CommandDocument(const HttpTextMap& form, const std::string& field) {
  auto it = form.find(field);
  if (it == form.end()) return {};
  const std::u16string wide = Utf8ToWideOrEmpty(UrlDecode(it->second));
  return UnescapeUnicode(WideToUtf8OrEmpty(wide));
}

bool ParseDocument(const std::u16string& text, CXmlDocument& doc) {
  return !text.empty() && doc.ParseText(text) && doc.IsDocumentValid();
}

std::u16string ApplySettingsPush(const HttpTextMap& form, CGrisholt& service) {
  CXmlDocument doc;
  if (!ParseDocument(CommandDocument(form, "updateconnectorsettings"), doc)) return u"not a valid settings document";
  std::vector<std::u16string> refused;
  ApplyPushedSettings(doc, service.RecalcEnable, refused);
  service.ShareRecalcEnable();
  if (refused.empty()) return u"settings applied";
  std::u16string names;
  for (const std::u16string& name : refused) names += (names.empty() ? u"" : u", ") + name;
  return u"settings applied; out of range and not written: " + names;
}

std::u16string Reprint(const HttpTextMap& form, CGrisholt& service, std::u16string& outcome) {
  CXmlDocument doc;
  if (!ParseDocument(CommandDocument(form, "reprintjob"), doc)) {
    outcome = u"Wrong XML file";
    return ErrorAttributeReply(outcome);
  }
  std::u16string printer, user, source, document;
  struct Test {
    const char16_t* element;
    std::u16string* value;
    const char16_t* error;
  } tests[] = {
      {u"printer", &printer, u"Unknown printer"},
      {u"user", &user, u"Unknown user"},
      {u"source", &source, u"No spooler file"},
      {nullptr, nullptr, u"Spooler file is empty"},
      {u"document", &document, u"Unknown document name"},
  };
  for (const Test& t : tests) {
    const bool failed = t.element ? !XmlGetElementText(doc, t.element, *t.value) : source.empty();
    if (!failed) continue;
    outcome = t.error;
    return ErrorAttributeReply(outcome);
  }
  // Only the queues this connector watches take reprints, and only up to the size limit. The
  // reprint is the document's user's job, not the connector's own.
  int code = 0;
  if (!service.WatchesPrinter(printer)) {
    code = EACCES;
  } else if (source.size() / 4 * 3 > service.ReprintMaxBytes + 3) {
    code = EFBIG;
  } else {
    const std::string data = Base64Decode(WideToAnsiString(source));
    if (data.size() > service.ReprintMaxBytes) code = EFBIG;
    else if (ReprintForUser(printer, document, data, user, code)) code = -1;
  }
  if (code == -1) {
    outcome = u"Data sent to printer " + printer;
    return kReplyHead + std::u16string(u"<velmo30><error>Data sent to printer</error></velmo30>");
  }
  outcome = u"Failed to send data to the printer " + printer + u". Error: " + IntToText(code);
  return FailedReply(code);
}

}  // namespace

std::string HandleConnectorCommand(const std::string& path, const HttpTextMap& form, CGrisholt& service,
                                   std::u16string& outcome) {
  std::u16string reply = kEmptyCommandReply;
  if (path == "/updateconnectorsettings") {
    CGlobalMutexLock lock(u"VelmoraConnectorPrintInfo");
    outcome = ApplySettingsPush(form, service);
  } else if (path == "/reprintjob") {
    CGlobalMutexLock lock(u"VelmoraConnectorPrintInfo");
    reply = Reprint(form, service, outcome);
  }
  return WideToUtf8NoThrow(reply);
}

int ReprintToPrinter(const std::u16string& printer, const std::u16string& document, const std::string& data,
                     int& error) {
  uint32_t jobId = 0;
  error = PrintRawJob(printer, document, data, jobId);
  return error == 0 ? 1 : 0;
}
