#include "Kestrum/auth/RealmDomainMap.h"

#include "common/StringUtil.h"

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

CRealmDomainMap CRealmDomainMap::Parse(std::string_view text) {
  CRealmDomainMap map;
  std::vector<std::string> pieces;
  SplitTextA(std::string(text) + ";", ";", pieces, false);
  for (const std::string& piece : pieces) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string realm = TrimWhitespaceA(piece.substr(0, eq));
    std::string domain = TrimWhitespaceA(piece.substr(eq + 1));
    if (realm.empty() || domain.empty()) continue;
    std::string known;
    if (map.DomainOfRealm(realm, known) || map.RealmOfDomain(domain, known)) continue;
    map.pairs_.emplace_back(std::move(realm), std::move(domain));
  }
  return map;
}

bool CRealmDomainMap::DomainOfRealm(std::string_view realm, std::string& domain) const {
  for (const auto& [r, d] : pairs_)
    if (EqualsAsciiNoCase(r, realm)) {
      domain = d;
      return true;
    }
  return false;
}

bool CRealmDomainMap::RealmOfDomain(std::string_view domain, std::string& realm) const {
  for (const auto& [r, d] : pairs_)
    if (EqualsAsciiNoCase(d, domain)) {
      realm = r;
      return true;
    }
  return false;
}
