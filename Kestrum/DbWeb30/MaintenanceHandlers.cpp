// The console's maintenance page: the syntax check of the print-event script, and the clean-up
// of the stored page images and of the old print log.
#include <string>

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "httpcore/AccessType.h"
#include "Kestrum/jobs/PrintEventScript.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

bool IsAdministratorCall(const ApiParamMap& params) {
  return ApiParam(params, u"access_type") == IntToText(kAccessAdministrator);
}

std::u16string AccessDeniedReply(CDbWeb30& web) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>" +
         XmlCellText(web.Translate(u"Access_denied", u"Access denied", false)) + u"</error></velmo30>\r\n";
}

// Removes every CDATA opening and closing, also those that a removal brings together.
std::u16string WithoutCData(std::u16string text) {
  for (;;) {
    const size_t before = text.size();
    ReplaceAll(text, u"<![CDATA[", u"");
    ReplaceAll(text, u"]]>", u"");
    if (text.size() == before) return text;
  }
}

// The reply of a clean-up: the empty envelope, or the translated failure in its error element.
std::u16string CleanReply(CDbWeb30& web, bool cleaned) {
  if (cleaned) return std::u16string(kEmptyEnvelope);
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>" +
         XmlCellText(web.Translate(u"Log_clean_failed", u"The log could not be cleaned", false)) +
         u"</error></velmo30>\r\n";
}

}  // namespace

std::u16string CDbWeb30::CheckScriptCode(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  const std::u16string script = WithoutCData(ApiParam(params, u"ScriptCode"));
  std::u16string message;
  try {
    TestScriptCode site;
    const int32_t status = site.ParseScript(script);
    if (status == kScriptOk)
      message = u"No script errors.";
    else if (status == kScriptErrorReported)
      message = site.ErrorText();
    else
      message = Format(u"Script engine error: %x\r\n", static_cast<uint32_t>(status));
  } catch (...) {
    message = Format(u"Script engine error: %x\r\n", static_cast<uint32_t>(kScriptFailed));
  }
  // The engine's own texts may quote the script: a "]]>" in them is split so the section holds.
  ReplaceAll(message, u"]]>", u"]]]]><![CDATA[>");
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<result><![CDATA[" + message +
         u"]]></result>\r\n</velmo30>\r\n";
}

std::u16string CDbWeb30::CleanImages(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  const bool cleaned = DbEngine.CleanImages();
  // A clean that failed is answered as such and not logged as done.
  if (cleaned) DbEngine.AppendToEvent(u"10", Translate(u"Log cleaned", u"Log cleaned", true) + u" ");
  return CleanReply(*this, cleaned);
}

std::u16string CDbWeb30::CleanLog(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  const auto settings = Settings();
  const bool cleaned =
      DbEngine.CleanLogFiles(settings->DefLogMaxReached, settings->DefLogMaxSize, settings->DefLogMaxDay);
  if (cleaned) DbEngine.AppendToEvent(u"10", Translate(u"Log cleaned", u"Log cleaned", true) + u" ");
  return CleanReply(*this, cleaned);
}
