#include "Kestrum/DbEngine30/WindowsGroups.h"

#include "common/CharsetConvert.h"
#include "common/ComputerName.h"
#include "platform/names/GroupSource.h"

#include <algorithm>

static char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

static bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::u16string GetDomainControllerName() {
  std::u16string domain;
  if (!GetDnsDomainName(domain) || domain.empty()) return u".";
  return domain;
}

bool EnumWindowsGroups(std::u16string server, std::vector<std::u16string>& groups, bool emptyFirst) {
  if (emptyFirst) groups.clear();
  (void)server;
  for (const GroupEntry& g : CurrentGroupSource().Groups()) {
    std::u16string name = Utf8ToWide(g.name);
    if (EqualIgnoringCase(name, u"None")) continue;
    if (std::find(groups.begin(), groups.end(), name) == groups.end()) groups.push_back(std::move(name));
  }
  return true;
}

std::u16string FindWindowsGroupOfAccount(const std::u16string& account) {
  if (account.empty()) return {};
  const std::vector<GroupEntry> entries = CurrentGroupSource().Groups();
  std::vector<std::u16string> order;
  EnumWindowsGroups(GetDomainControllerName(), order, true);
  for (const std::u16string& group : order) {
    for (const GroupEntry& g : entries) {
      if (Utf8ToWide(g.name) != group) continue;
      for (const std::string& member : g.members)
        if (SameAccountName(Utf8ToWide(member), account)) return group;
    }
  }
  return {};
}

bool SameAccountName(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) return false;
  if (a.size() == b.size()) return EqualIgnoringCase(a, b);
  const std::u16string& longer = a.size() > b.size() ? a : b;
  const std::u16string& shorter = a.size() > b.size() ? b : a;
  const size_t cut = longer.size() - shorter.size();
  const char16_t before = longer[cut - 1];
  return (before == u'\\' || before == u'.') && EqualIgnoringCase(std::u16string_view(longer).substr(cut), shorter);
}
