#include "common/ComputerName.h"

#include <arpa/inet.h>

#include "platform/text/CharsetConvert.h"
#include "platform/names/NameSource.h"

namespace {

// The unprivileged "nobody" account lies inside some directory services' ranges.
const uint32_t kNobodyUid = 65534;
// GetDnsDomainName's limit, a terminating NUL included.
const size_t kDomainUnits = 100;
// What the host part and the looked-up name may hold.
const size_t kHostNameUnits = 256;

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsLetterOrDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c >= 0x80;
}

void ToUpperAscii(std::u16string& text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

// UTF-8 from the system to wide text; false for bytes that are not UTF-8.
bool FromSystem(const std::string& text, std::u16string& wide) {
  try {
    wide = Utf8ToWide(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void AppendAccounts(std::vector<std::u16string>& names, bool local) {
  NameSource& source = CurrentNameSource();
  UidRange range = source.UserUidRange();
  for (const AccountEntry& account : source.Accounts()) {
    if (account.local != local || account.uid < range.min || account.uid == kNobodyUid) continue;
    if (local && account.uid > range.max) continue;
    std::u16string name;
    if (FromSystem(account.name, name) && !name.empty()) names.push_back(name);
  }
}

}  // namespace

std::u16string GetLocalComputerName() {
  std::string host;
  if (!CurrentNameSource().HostName(host)) return {};
  std::u16string name;
  if (!FromSystem(host.substr(0, host.find('.')), name)) return {};
  ToUpperAscii(name);
  return name;
}

std::u16string GetComputerNameUpper() { return GetLocalComputerName(); }

std::u16string GetLocalComputerUncName() { return u"\\\\" + GetLocalComputerName(); }

std::u16string ToUncComputerName(std::u16string_view name) {
  std::u16string unc = u"\\\\";
  for (char16_t c : name)
    if (c != u'\\') unc += c;
  ToUpperAscii(unc);
  size_t first = 0, last = unc.size();
  while (first < last && IsSpace(unc[first])) ++first;
  while (last > first && IsSpace(unc[last - 1])) --last;
  return unc.substr(first, last - first);
}

std::u16string ResolveHostName(std::u16string_view name) {
  std::u16string unchanged(name);
  size_t start = 0;
  while (start < name.size() && !IsLetterOrDigit(name[start])) ++start;
  if (start == name.size()) return unchanged;
  std::u16string_view prefix = name.substr(0, start), host = name.substr(start);
  if (host.find(u'.') == std::u16string_view::npos || host.size() > kHostNameUnits) return unchanged;

  size_t digit = host.find_first_of(u"0123456789");
  if (digit == std::u16string_view::npos) return unchanged;
  std::u16string_view address = host.substr(digit);
  // Only a plain dotted quad counts; anything else in the text is no address.
  std::string dotted;
  for (char16_t c : address) {
    if (c >= 0x80) return unchanged;
    dotted += static_cast<char>(c);
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return unchanged;

  std::string found;
  if (!CurrentNameSource().ReverseLookupIPv4(dotted, found) || found.empty()) return unchanged;
  std::u16string hostName;
  if (!FromSystem(found, hostName) || hostName.size() > kHostNameUnits) return unchanged;
  return std::u16string(prefix) + hostName;
}

int EnumLocalUsers(std::vector<std::u16string>& names) {
  names.clear();
  AppendAccounts(names, true);
  return 1;
}

int GetDnsDomainName(std::u16string& domain) {
  NameSource& source = CurrentNameSource();
  std::string host;
  if (!source.HostName(host)) return 0;
  std::string full = host;
  if (full.find('.') == std::string::npos) {
    std::string canonical;
    if (source.CanonicalName(host, canonical)) full = canonical;
  }
  size_t dot = full.find('.');
  std::u16string name;
  if (dot != std::string::npos && !FromSystem(full.substr(dot + 1), name)) return 0;
  if (name.size() >= kDomainUnits) return 0;
  domain = name;
  return 1;
}

int EnumDomainUsers(std::vector<std::u16string>& names) {
  names.clear();
  std::u16string domain;
  if (!GetDnsDomainName(domain)) return 0;
  AppendAccounts(names, domain.empty());
  return 1;
}
