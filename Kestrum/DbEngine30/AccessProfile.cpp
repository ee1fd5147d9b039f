#include "Kestrum/DbEngine30/AccessProfile.h"

#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

#include <openssl/evp.h>

#include <vector>

std::u16string AccessProfileToXml(const AccessProfile& profile, time_t now) {
  std::u16string cookies;
  for (const auto& [token, expires] : profile.cookies) {
    if (expires <= now) continue;
    std::u16string when;
    TimeToText(expires, when, 0);
    cookies += XmlEscape(token) + u"=" + when + u";";
  }
  std::u16string pushes;
  for (const auto& push : profile.pushes) pushes += u"<push>" + XmlEscape(AnsiStringToWide(push)) + u"</push>";
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookies>" + cookies + u"</cookies><ismobile>" +
         (profile.ismobile == 1 ? u"true" : u"false") + u"</ismobile><colorscheme>" +
         Utf8ToWide(std::to_string(profile.colorscheme)) + u"</colorscheme><lastreports>" +
         XmlEscape(profile.lastreports) + u"</lastreports><pushes>" + pushes + u"</pushes></access>";
}

static void ReadSessions(const std::u16string& text, time_t now, std::map<std::u16string, time_t>& cookies) {
  std::vector<std::u16string> pieces;
  SplitText(text, u";", pieces, false);
  for (const auto& piece : pieces) {
    const size_t eq = piece.find(u'=');
    if (eq == std::u16string::npos || eq + 1 == piece.size()) continue;
    std::u16string token = TrimWhitespace(std::u16string_view(piece).substr(0, eq));
    if (token.size() <= 10) continue;
    time_t expires = 0;
    if (!ParseDateTimeText(TrimWhitespace(std::u16string_view(piece).substr(eq + 1)), expires)) continue;
    if (expires <= now) continue;
    cookies[token] = expires;
  }
}

bool AccessProfileFromXml(AccessProfile& profile, const std::u16string& text, time_t now) {
  CXmlDocument doc;
  if (!doc.ParseText(text) || !doc.IsDocumentValid()) return true;
  profile.cookies.clear();
  std::u16string value;
  if (FindElementText(doc, u"cookies", value)) ReadSessions(value, now, profile.cookies);
  if (FindElementText(doc, u"ismobile", value)) profile.ismobile = value == u"true" ? 1 : 0;
  if (FindElementText(doc, u"colorscheme", value)) profile.colorscheme = WideTextToInt(value);
  if (FindElementText(doc, u"lastreports", value)) profile.lastreports = value;

  profile.pushes.clear();
  doc.ResetPosition();
  if (doc.FindNextElement() && doc.GetName() == u"access" && doc.EnterElement() && doc.FindNextElement(u"pushes") &&
      doc.EnterElement()) {
    while (doc.FindNextElement(u"push")) {
      std::u16string push = TrimWhitespace(doc.GetText());
      if (!push.empty()) profile.pushes.push_back(WideToAnsiString(push));
    }
  }
  return true;
}

AccessProfile MakeAccessProfile(const std::u16string& text, time_t now) {
  AccessProfile profile;
  AccessProfileFromXml(profile, text, now);
  return profile;
}

bool BuildAccessProfileMap(const std::map<uint32_t, AccessAccountRecord>& accounts,
                           std::map<uint32_t, AccessProfile>& profiles) {
  profiles.clear();
  const time_t now = time(nullptr);
  for (const auto& [id, account] : accounts) profiles[id] = MakeAccessProfile(account.Info, now);
  return true;
}

std::u16string AccessSessionDigest(std::u16string_view token) {
  const std::string bytes = WideToUtf8NoThrow(std::u16string(token));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) return {};
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

void AddAccessSession(AccessProfile& profile, std::u16string_view token, time_t expires) {
  profile.cookies[AccessSessionDigest(token)] = expires;
}

bool HasAccessSession(const AccessProfile& profile, std::u16string_view token, time_t now) {
  if (token.empty()) return false;
  const std::u16string digest = AccessSessionDigest(token);
  bool found = false;
  // Every stored session is compared, so the time taken does not tell which one matched.
  for (const auto& [stored, expires] : profile.cookies)
    if (DigestTextEquals(stored, digest) && expires > now) found = true;
  return found;
}

bool RemoveAccessSession(AccessProfile& profile, std::u16string_view token) {
  return profile.cookies.erase(AccessSessionDigest(token)) > 0;
}
