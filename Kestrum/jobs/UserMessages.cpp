#include "Kestrum/jobs/UserMessages.h"

#include "Kestrum/http/TCPQuery.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "platform/message/SessionMessage.h"
#include "xml/XmlDocument.h"

#include <algorithm>

static constexpr size_t kNetMessageChars = 259;
static constexpr double kBytesPerMegabyte = 1048576.0;

// Upper case of a-z and of the Latin-1 letters; names compare equal whatever case they were
// typed in.
static std::u16string UpperName(std::u16string text) {
  for (char16_t& c : text) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
  }
  return text;
}

static std::u16string WithoutBackslashes(std::u16string text) {
  text.erase(std::remove(text.begin(), text.end(), u'\\'), text.end());
  return text;
}

std::u16string TlsClientMessageChannel::Query(const std::string& host, const std::string& credentials,
                                              const std::string& command, const std::u16string& message) {
  CTCPQuery query;
  query.hostName = host;
  query.port = port;
  query.certificateFile = certificateFile;
  query.verifyHostName = verifyHostName;
  query.receiveTimeoutMs = receiveTimeoutMs;
  // The answer may come in several records after the head; a cut one would read as no answer.
  query.readWholeReply = true;
  query.replyLimit = kClientReplyLimit;
  return query.Query(message, credentials, command);
}

bool FindUserClient(ClientSessionList& clients, const std::u16string& userName, const std::u16string& computerName,
                    int32_t userId, time_t now, ClientSession& found) {
  {
    CGlobalMutexLock lock(u"ClientLogin");
    clients.remove_if([now](const ClientSession& s) { return (now - s.lastSeen) / 60 > kClientSessionMaxIdle / 60; });
  }
  const std::u16string computer = UpperName(WithoutBackslashes(computerName));
  const std::u16string user = UpperName(userName);
  CGlobalMutexLock lock(u"ClientLogin");
  const ClientSession* match = nullptr;
  for (const auto& s : clients) {
    if (UpperName(WithoutBackslashes(s.peerHost)) != computer) continue;
    if (s.accessType == 4 && s.id != userId) continue;
    if (s.accessType == 3 && UpperName(s.windowsAccount) != user) continue;
    match = &s;
  }
  if (!match) return false;
  found = *match;
  return true;
}

std::string ClientHostName(const ClientSession& session) {
  return WideToAnsiString(WithoutBackslashes(session.peerHost));
}

std::string ClientCredentials(const ClientSession& session) {
  const std::string key = WideToAnsiString(session.clientKey);
  return key + ":" + key;
}

static std::u16string DateText(time_t when) {
  std::u16string text;
  TimeToText(when, text, 0);
  return text;
}

static std::u16string YesNo(int32_t flag) { return flag == 1 ? u"Yes" : u"No"; }

static double SizeInMegabytes(const EntryRecord& entry) {
  return static_cast<double>(static_cast<uint32_t>(entry.JobSize)) / kBytesPerMegabyte;
}

static std::u16string DocumentText(const EntryRecord& entry) { return XmlEscape(ShortenFileName(entry.Document, 100)); }

std::u16string ComposeAskClientPrint(const EntryRecord& entry, const std::u16string& paperName,
                                     const ChargedObject (&o)[6]) {
  return Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><askclientprint><row>\t\t\t <date>%s</date>\t\t\t "
      u"<paper>%s</paper>\t\t\t <pages>%i</pages>\t\t\t <cost>%s</cost>\t\t\t <document>%s</document>\t\t\t "
      u"<color>%s</color>\t\t\t <duplex>%s</duplex>\t\t\t <size>%.2f</size>\t\t\t "
      u"<user>%s</user><cuser>%s</cuser>\t\t\t <computer>%s</computer><ccomputer>%s</ccomputer>\t\t\t "
      u"<printer>%s</printer><cprinter>%s</cprinter>\t\t\t <gruser>%s</gruser><cgruser>%s</cgruser>\t\t\t "
      u"<grcomputer>%s</grcomputer><cgrcomputer>%s</cgrcomputer>\t\t\t "
      u"<grprinter>%s</grprinter><cgrprinter>%s</cgrprinter>\t\t\t </row></askclientprint></velmo30>",
      DateText(entry.DTime), XmlEscape(paperName), entry.TotalPages, entry.Cost.Format(), DocumentText(entry),
      YesNo(entry.Color), YesNo(entry.Duplex), SizeInMegabytes(entry), XmlEscape(o[0].name), o[0].amount.Format(),
      XmlEscape(o[1].name), o[1].amount.Format(), XmlEscape(o[2].name), o[2].amount.Format(), XmlEscape(o[3].name),
      o[3].amount.Format(), XmlEscape(o[4].name), o[4].amount.Format(), XmlEscape(o[5].name), o[5].amount.Format());
}

std::u16string ComposeClientInfoPrint(const EntryRecord& entry, const std::u16string& printerName,
                                      const std::u16string& paperName) {
  return Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><clientinfoprint><row>\t\t\t <date>%s</date>"
      u"<printer>%s</printer>\t\t\t <paper>%s</paper>\t\t\t <printed>%i</printed>\t\t\t "
      u"<rejected>%i</rejected>\t\t\t <cost>%s</cost>\t\t\t <document>%s</document>\t\t\t <color>%s</color>\t\t\t "
      u"<duplex>%s</duplex>\t\t\t <size>%.2f</size>\t\t\t <result>%i</result></row></clientinfoprint></velmo30>",
      DateText(entry.DTime), XmlEscape(printerName), XmlEscape(paperName), entry.Status == 1 ? entry.TotalPages : 0,
      entry.Status == 0 ? entry.TotalPages : 0, entry.Cost.Format(), DocumentText(entry), YesNo(entry.Color),
      YesNo(entry.Duplex), SizeInMegabytes(entry), entry.Reason);
}

bool ReadAskClientPrintAnswer(const std::u16string& reply, bool& allowed) {
  CXmlDocument document;
  document.ParseText(reply);
  if (!document.IsDocumentValid()) return false;
  document.ResetPosition();
  if (!document.FindNextElement(u"velmo30") || !document.EnterElement()) return false;
  if (!document.FindNextElement(u"askclientprint")) return false;
  allowed = document.GetAttribute(u"result") == u"yes";
  return true;
}

std::u16string NetMessageTarget(const std::u16string& computerName) {
  if (computerName.size() > 2 && computerName[0] == u'\\' && computerName[1] == u'\\') return computerName.substr(2);
  return computerName;
}

bool SendNetMessage(std::u16string computerName, std::u16string text) {
  // The messenger takes at most 259 characters: a longer text is cut.
  if (text.size() > kNetMessageChars) text.resize(kNetMessageChars);
  return SendMessengerMessage(NetMessageTarget(computerName), text);
}
