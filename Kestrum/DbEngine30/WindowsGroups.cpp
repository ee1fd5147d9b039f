#include "Kestrum/DbEngine30/WindowsGroups.h"

#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "platform/names/GroupSource.h"

#include "common/Registry.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

// Groups with an id below this bound are the system's own (root, daemon, adm, wheel and the
// like) and never stand for a directory group; the setting "GroupMinimumId" moves the bound.
static uint32_t FirstAccountGroupId() {
  uint32_t bound = kDefaultGroupMinimumId;
  RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"GroupMinimumId", bound, kDefaultGroupMinimumId);
  return bound;
}

// The account groups, each name once in the order of its first entry, with every entry of
// that name: one pass over the group database.
struct NamedGroups {
  std::vector<std::u16string> names;
  std::vector<size_t> nameOfEntry;  // index into names, per account group entry
  std::vector<const GroupEntry*> entries;
};

static NamedGroups AccountGroups(const std::vector<GroupEntry>& all) {
  NamedGroups groups;
  std::unordered_map<std::u16string, size_t> index;
  const uint32_t bound = FirstAccountGroupId();
  for (const GroupEntry& g : all) {
    if (g.gid < bound) continue;
    std::u16string name = Utf8ToWide(g.name);
    if (EqualIgnoringCase(name, u"None")) continue;
    auto [it, added] = index.emplace(name, groups.names.size());
    if (added) groups.names.push_back(std::move(name));
    groups.nameOfEntry.push_back(it->second);
    groups.entries.push_back(&g);
  }
  return groups;
}

bool EnumWindowsGroups(std::u16string server, std::vector<std::u16string>& groups, bool emptyFirst) {
  if (emptyFirst) groups.clear();
  (void)server;
  std::unordered_set<std::u16string> listed(groups.begin(), groups.end());
  for (std::u16string& name : AccountGroups(CurrentGroupSource().Groups()).names)
    if (listed.insert(name).second) groups.push_back(std::move(name));
  return true;
}

std::u16string FindWindowsGroupOfAccount(const std::u16string& account) {
  if (account.empty()) return {};
  const std::vector<GroupEntry> all = CurrentGroupSource().Groups();
  const NamedGroups groups = AccountGroups(all);
  // The first group in list order with the account among the members of any of its entries.
  size_t best = groups.names.size();
  for (size_t i = 0; i < groups.entries.size(); ++i) {
    if (groups.nameOfEntry[i] >= best) continue;
    for (const std::string& member : groups.entries[i]->members) {
      if (SameAccountName(Utf8ToWide(member), account)) {
        best = groups.nameOfEntry[i];
        break;
      }
    }
  }
  return best < groups.names.size() ? groups.names[best] : std::u16string();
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
