// Which Kerberos realm stands for which Windows domain. Desktop clients are known to the rest of
// the server by their "DOMAIN\user" names, while Kerberos names them "user@REALM": this map is
// the one place that ties the two together, in both directions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CRealmDomainMap {
 public:
  CRealmDomainMap() = default;

  // Parses "REALM=DOMAIN" pairs separated by ";" (blanks around names ignored). Pairs without a
  // "=" or with an empty side are skipped; the first pair of a realm or of a domain wins.
  static CRealmDomainMap Parse(std::string_view text);

  // The domain of a realm, compared without regard to ASCII case; false when the realm is not
  // mapped (such a name is not accepted as a Windows account).
  bool DomainOfRealm(std::string_view realm, std::string& domain) const;
  // The realm of a domain, compared without regard to ASCII case; false when not mapped.
  bool RealmOfDomain(std::string_view domain, std::string& realm) const;

  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;  // realm, domain (UTF-8)
};

// Compares two UTF-8 names with only A-Z and a-z folded.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
