#include "Pellamy/ClientInfoQuery.h"

#include <string_view>

#include "Pellamy/NegotiateClient.h"
#include "Pellamy/TrayInstance.h"
#include "platform/text/CharsetConvert.h"
#include "common/ErrorText.h"
#include "common/Format.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/TCPQuery.h"
#include "deskutil/UiLanguage.h"
#include "deskutil/UserName.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace {

constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";
constexpr std::u16string_view kClientKey = u"Software\\Brannoch\\VelmoraClient4";
// The server's port for clients known by Windows logon (Negotiate first), and its HTTPS port,
// where a client logs in by name and password.
constexpr int32_t kNegotiatePort = 1563;
constexpr int32_t kPasswordPort = 1562;
constexpr int32_t kDefaultWaitSeconds = 30;
constexpr size_t kAnswerBytes = 524288;

constexpr char16_t kInfoXml[] =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><velmoraclient></velmoraclient></velmo30>";

// The first of the keys that holds the number, else the default.
int32_t ReadDword(std::initializer_list<std::u16string_view> keys, std::u16string_view name, int32_t def) {
  for (std::u16string_view key : keys) {
    int value = 0;
    if (RegGetDword(HKEY_LOCAL_MACHINE, key, name, value, def)) return value;
  }
  return def;
}

bool ReadString(std::initializer_list<std::u16string_view> keys, std::u16string_view name, std::u16string& out) {
  for (std::u16string_view key : keys)
    if (RegGetString(HKEY_LOCAL_MACHINE, key, name, out, u"")) return true;
  return false;
}

}  // namespace

CClientInfoQuery::CClientInfoQuery(const ClientQueryOwner* owner) : owner_(owner) {}

std::u16string CClientInfoQuery::Text(const char16_t* key, const char16_t* defaultText) const {
  if (!owner_ || !owner_->translationFile) return defaultText;
  return GetTranslatedText(*owner_->translationFile, u"Messages", key, defaultText);
}

void CClientInfoQuery::LoadSettings() {
  userName = owner_ ? owner_->savedUserName : GetCurrentUserName();
  std::u16string server;
  if (!ReadString({kProductKey, kConnectorKey, kCloudKey}, u"Server", server)) server = GetComputerNameText();
  serverHost = WideToAnsiString(server);
  loginType = ReadDword({kClientKey, kConnectorKey, kCloudKey}, u"LoginType", 1);
  if (owner_) password = owner_->savedPassword;
  std::u16string certificate;
  certificateFile.clear();
  if (ReadString({kClientKey, kConnectorKey, kCloudKey}, u"ConnectorHostCert", certificate))
    certificateFile = WideToUtf8NoThrow(certificate);
}

std::string CClientInfoQuery::MakeCredentials() const {
  const std::string id = WideToUtf8NoThrow(InstanceIdentifier());
  switch (loginType) {
    case 2:
      return "CLIENT_USER-" + id + "-" + WideToUtf8NoThrow(userName) + ":" + WideToUtf8NoThrow(password);
    case 3:
      // The server knows the computer from the connection; there is no password to give.
      return "CLIENT_COMPUTER-" + id + "-:";
    default:
      // The Negotiate exchange names the Windows user; there is no password to give.
      return "CLIENT_USER_WINDOWS-" + id + "-:";
  }
}

std::string CClientInfoQuery::PeriodFields(int32_t periodId, time_t from, time_t to) {
  struct tm start = {}, end = {};
  bool haveStart = localtime_r(&from, &start) != nullptr;
  bool haveEnd = localtime_r(&to, &end) != nullptr;
  return FormatA("logperiod_id=%i&logperiod_from=%04d/%02d/%02d&logperiod_to=%04d/%02d/%02d&", periodId,
                 haveStart ? start.tm_year + 1900 : 0, haveStart ? start.tm_mon + 1 : 0, haveStart ? start.tm_mday : 0,
                 haveEnd ? end.tm_year + 1900 : 0, haveEnd ? end.tm_mon + 1 : 0, haveEnd ? end.tm_mday : 0);
}

bool CClientInfoQuery::GetClientInfo(std::u16string& answer) { return Request("clientinfo", {}, kInfoXml, answer); }

bool CClientInfoQuery::GetClientInfoPeriod(int32_t periodId, time_t from, time_t to, std::u16string& answer) {
  return Request("clientinfoperiod", PeriodFields(periodId, from, to), kInfoXml, answer);
}

bool CClientInfoQuery::GetClientInfoLog(int32_t periodId, time_t from, time_t to, std::u16string& answer) {
  return Request("clientinfolog", PeriodFields(periodId, from, to), kInfoXml, answer);
}

bool CClientInfoQuery::ActivatePaidCard(const std::u16string& cardCode, std::u16string& answer) {
  const std::u16string xml =
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><velmoraclient><activatepaidcard>" +
      XmlEscape(cardCode) + u"</activatepaidcard></velmoraclient></velmo30>";
  return Request("clientinfoactivatepaidcard", {}, xml, answer);
}

bool CClientInfoQuery::Request(const std::string& path, const std::string& formFields, const std::u16string& xml,
                               std::u16string& answer) {
  errorId.clear();
  errorExplain.clear();
  errorDetails.clear();

  CTCPQuery query;
  query.hostName = serverHost;
  const bool byPassword = loginType == 2;
  query.port = ReadDword({kClientKey, kConnectorKey, kCloudKey}, u"ConnectorHostPort",
                         byPassword ? kPasswordPort : kNegotiatePort);
  query.receiveTimeoutMs = ReadDword({kClientKey, kConnectorKey, kCloudKey}, u"ConnectorWait", kDefaultWaitSeconds) * 1000;
  query.certificateFile = certificateFile;
  query.verifyHostName = true;
  query.fieldSuffix = "30";
  query.formFields = formFields;
  query.readWholeReply = true;
  query.replyLimit = kAnswerBytes;
  query.unauthorizedText = Text(u"Unauthorized_access", u"Unauthorized access");
  query.trace = [](std::string_view, std::string_view) {};
  query.translate = [this](std::u16string_view key, std::u16string_view text) {
    return Text(std::u16string(key).c_str(), std::u16string(text).c_str());
  };
  // A client that logs in by password has no Windows logon to prove: it speaks TLS at once.
  if (!byPassword) {
    const std::string server = serverHost;
    query.beforeTls = [this, server](int fd) -> std::u16string {
      NegotiateFailure failure;
      if (NegotiateWithServer(fd, server, failure)) return {};
      return MakeErrorXml(failure.code, Text(failure.key.c_str(), failure.text.c_str()));
    };
  }

  answer = query.Query(xml, MakeCredentials(), path);
  if (!CheckAnswer(answer)) return false;
  const size_t blank = answer.find(u"\r\n\r\n");
  answer = blank == std::u16string::npos ? std::u16string() : answer.substr(blank + 4);
  return true;
}

bool CClientInfoQuery::CheckAnswer(const std::u16string& answer) {
  const size_t blank = answer.find(u"\r\n\r\n");
  const std::u16string head = blank == std::u16string::npos ? std::u16string() : answer.substr(0, blank);
  const std::u16string body = blank == std::u16string::npos ? answer : answer.substr(blank + 4);
  if (head.size() >= 16 && head.find(u"401 Unauthorized") != std::u16string::npos) {
    errorId = u"Unknown_user_or_password_incorrect";
    errorExplain = Text(u"Unknown_user", u"Unknown user or password incorrect");
    errorDetails = head;
    return false;
  }
  CXmlDocument doc;
  doc.ParseText(body);
  if (!doc.IsDocumentValid()) {
    errorId = u"XML_ERROR";
    errorExplain = Text(u"XML_wrong", u"XML answer is not well formed");
    errorDetails = body;
    return false;
  }
  doc.ResetPosition();
  if (doc.FindNextElement() && doc.GetName() == u"velmo30") {
    std::u16string error = doc.GetAttribute(u"error");
    if (!error.empty()) {
      errorExplain = error;
      return false;
    }
  }
  // The first error element's attributes, an absent one as empty text; without one the fields
  // stay as they are.
  FindElementAttribute(doc, u"error", u"id", errorId);
  FindElementAttribute(doc, u"error", u"explain", errorExplain);
  FindElementAttribute(doc, u"error", u"details", errorDetails);
  if (!errorExplain.empty() || !errorDetails.empty()) return false;
  return errorId.empty();
}
