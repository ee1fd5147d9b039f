// Creating and removing groups, computers and users by name, and the name pickers that offer
// the names for both ("/creategroups", "/createcomputers", "/createusers", "/removegroups",
// "/removecomputers", "/removeusers", "/query*names_forcreate", "/query*names_forremove").
#include "Kestrum/DbEngine30/WindowsGroups.h"
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/ComputerName.h"
#include "common/StringUtil.h"

#include <algorithm>

namespace {

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::u16string WithoutBackslashes(std::u16string text) {
  text.erase(std::remove(text.begin(), text.end(), u'\\'), text.end());
  return text;
}

const char16_t* PluralOf(int32_t kind) {
  return kind == kGridGroups ? u"groups" : kind == kGridComputers ? u"computers" : u"users";
}
const char16_t* SingularOf(int32_t kind) {
  return kind == kGridGroups ? u"group" : kind == kGridComputers ? u"computer" : u"user";
}

// The picker reply: one item per name, with its id when ids is not null.
std::u16string NameListReply(int32_t kind, const std::vector<std::u16string>& names,
                             const std::vector<int32_t>* ids) {
  const std::u16string plural = PluralOf(kind), singular = SingularOf(kind);
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>\r\n\t<" + plural + u">\r\n";
  for (size_t i = 0; i < names.size(); ++i) {
    reply += u"\t\t<" + singular;
    if (ids) reply += u" id=\"" + IntToText((*ids)[i]) + u"\"";
    reply += u">" + XmlCellText(names[i]) + u"</" + singular + u">\r\n";
  }
  reply += u"\t</" + plural + u">\r\n</velmo30>";
  return reply;
}

// The group, computer or user of that name, as the store finds it.
CDbEngine::Lookup FindDirectoryObject(CDbEngine& engine, int32_t kind, const std::u16string& name, uint32_t& id) {
  if (kind == kGridGroups) {
    GroupRecord record;
    return engine.FindGroupByName(name, record, id);
  }
  UserComputerRecord record;
  return kind == kGridComputers ? engine.FindComputerByName(name, record, id)
                                : engine.FindUserByName(name, record, id);
}

CacheReloadFlags CreationReloads(int32_t kind, bool removal) {
  CacheReloadFlags flags;
  flags.ReloadAccessServers = 1;
  flags.ReloadQuotas = 1;
  flags.ReloadRestrictions = 1;
  if (kind == kGridGroups) flags.ReloadGroups = 1;
  if (kind == kGridComputers) {
    flags.ReloadComputers = 1;
    flags.ReloadPrintServers = 1;
  }
  if (kind == kGridUsers) {
    flags.ReloadAccessUsers = 1;
    flags.ReloadUsers = 1;
    if (!removal) {
      // The computer form may add a computer.
      flags.ReloadComputers = 1;
      flags.ReloadPrintServers = 1;
    }
  }
  return flags;
}

}  // namespace

uint32_t CDbWeb30::AddDirectoryObject(int32_t kind, const std::u16string& name, bool* lookupFailed) {
  const auto settings = Settings();
  // The group a name stands for; false when it could not be looked up.
  auto detectGroup = [&](int32_t& group) {
    uint32_t found = 0;
    if (DbEngine.FindGroupIdByObjectName(name, found) == CDbEngine::Lookup::kFailed) {
      if (lookupFailed) *lookupFailed = true;
      return false;
    }
    if (found != 0) group = static_cast<int32_t>(found);
    return true;
  };
  const ServerSettings& s = *settings;
  int32_t group = 0;
  uint32_t restriction = 0, quota = 0;
  if (kind == kGridGroups) {
    restriction = DbEngine.AddNewRestriction(s.DefGroupRestrictionIsPagesOver, s.DefGroupRestrictionPagesOver,
                                             s.DefGroupRestrictionIsSizeOver, s.DefGroupRestrictionSizeMegOver,
                                             s.DefGroupRestrictionIsDocTitle, s.DefGroupRestrictionDocTitle,
                                             s.DefGroupRestrictionIsColor, s.DefGroupRestrictionDuplex);
    quota = DbEngine.AddNewQuota(s.DefGroupQuotaAccount, static_cast<uint32_t>(s.DefGroupQuotaAccountType),
                                 static_cast<uint32_t>(s.DefGroupQuotaIsUpdate),
                                 static_cast<uint32_t>(s.DefGroupQuotaUpdateType), s.DefGroupQuotaUpdateMuch,
                                 static_cast<uint32_t>(s.DefGroupQuotaUpdateWhen));
  } else if (kind == kGridComputers) {
    group = s.DefComputerGroupID;
    if (s.DefComputerGroupAutodetect != 0 && !detectGroup(group)) return 0;
    restriction = DbEngine.AddNewRestriction(
        s.DefComputerRestrictionIsPagesOver, s.DefComputerRestrictionPagesOver, s.DefComputerRestrictionIsSizeOver,
        s.DefComputerRestrictionSizeMegOver, s.DefComputerRestrictionIsDocTitle, s.DefComputerRestrictionDocTitle,
        s.DefComputerRestrictionIsColor, s.DefComputerRestrictionDuplex);
    quota = DbEngine.AddNewQuota(s.DefComputerQuotaAccount, static_cast<uint32_t>(s.DefComputerQuotaAccountType),
                                 static_cast<uint32_t>(s.DefComputerQuotaIsUpdate),
                                 static_cast<uint32_t>(s.DefComputerQuotaUpdateType), s.DefComputerQuotaUpdateMuch,
                                 static_cast<uint32_t>(s.DefComputerQuotaUpdateWhen));
  } else {
    group = s.DefUserGroupID;
    if (s.DefUserGroupAutodetect != 0 && !detectGroup(group)) return 0;
    restriction = DbEngine.AddNewRestriction(s.DefUserRestrictionIsPagesOver, s.DefUserRestrictionPagesOver,
                                             s.DefUserRestrictionIsSizeOver, s.DefUserRestrictionSizeMegOver,
                                             s.DefUserRestrictionIsDocTitle, s.DefUserRestrictionDocTitle,
                                             s.DefUserRestrictionIsColor, s.DefUserRestrictionDuplex);
    quota = DbEngine.AddNewQuota(s.DefUserQuotaAccount, static_cast<uint32_t>(s.DefUserQuotaAccountType),
                                 static_cast<uint32_t>(s.DefUserQuotaIsUpdate),
                                 static_cast<uint32_t>(s.DefUserQuotaUpdateType), s.DefUserQuotaUpdateMuch,
                                 static_cast<uint32_t>(s.DefUserQuotaUpdateWhen));
  }
  uint32_t id = 0;
  if (restriction != 0 && quota != 0) {
    if (kind == kGridGroups) {
      id = DbEngine.AddNewGroup(quota, restriction, name, 1);
    } else if (kind == kGridComputers) {
      id = DbEngine.AddNewComputer(group, static_cast<int32_t>(quota), static_cast<int32_t>(restriction), name, 1);
    } else {
      id = DbEngine.AddNewUser(group, static_cast<int32_t>(quota), static_cast<int32_t>(restriction), name, 1);
    }
  }
  if (id == 0) {
    // No object names these rows; they would only pile up.
    if (quota != 0) DbEngine.RemoveQuota(quota);
    if (restriction != 0) DbEngine.RemoveRestriction(restriction);
  }
  return id;
}

std::u16string CDbWeb30::CreateGroups(const ApiParamMap& params) { return CreateDirectoryObjects(params, kGridGroups); }
std::u16string CDbWeb30::CreateComputers(const ApiParamMap& params) {
  return CreateDirectoryObjects(params, kGridComputers);
}
std::u16string CDbWeb30::CreateUsers(const ApiParamMap& params) { return CreateDirectoryObjects(params, kGridUsers); }
std::u16string CDbWeb30::RemoveGroups(const ApiParamMap& params) { return RemoveDirectoryObjects(params, kGridGroups); }
std::u16string CDbWeb30::RemoveComputers(const ApiParamMap& params) {
  return RemoveDirectoryObjects(params, kGridComputers);
}
std::u16string CDbWeb30::RemoveUsers(const ApiParamMap& params) { return RemoveDirectoryObjects(params, kGridUsers); }

std::u16string CDbWeb30::CreateDirectoryObjects(const ApiParamMap& params, int32_t kind) {
  const CDbEngine::AddedEventCaller caller(CallerSuffix(params));
  const std::u16string exists = u" " + Translate(u"already_exist", u"already exist.", false);
  uint32_t lastId = 0;
  std::u16string info;
  // A look-up that failed ends the list: the object may well be there, so nothing more is made.
  bool lookupFailed = false, attempted = false;
  for (const std::u16string& entry : AdminListEntries(ApiParam(params, PluralOf(kind)), u";")) {
    uint32_t knownId = 0;
    const CDbEngine::Lookup known = FindDirectoryObject(DbEngine, kind, entry, knownId);
    if (known == CDbEngine::Lookup::kFailed) {
      lookupFailed = true;
      break;
    }
    if (known == CDbEngine::Lookup::kFound) {
      info += entry + exists;
      continue;
    }
    std::u16string name = entry;
    if (kind == kGridUsers && name.compare(0, 2, u"\\\\") == 0) {
      // "\\pc7\anna": a user of one computer; the computer is made when unknown.
      std::u16string copy = name;
      ReplaceAll(copy, u"\\\\", u"");
      const size_t at = copy.find(u'\\');
      if (at != std::u16string::npos && copy.find(u'\\', at + 1) == std::u16string::npos && at > 0) {
        if (at + 1 == copy.size()) continue;  // no user part: nothing to create
        const std::u16string computer = UpperAscii(copy.substr(0, at));
        uint32_t computerId = 0;
        const CDbEngine::Lookup host = FindDirectoryObject(DbEngine, kGridComputers, computer, computerId);
        if (host == CDbEngine::Lookup::kFailed) {
          lookupFailed = true;
          break;
        }
        if (host == CDbEngine::Lookup::kMissing) {
          AddDirectoryObject(kGridComputers, computer, &lookupFailed);
          if (lookupFailed) break;
          attempted = true;
        }
        name = u"\\\\" + computer + u"\\" + copy.substr(at + 1);
      }
    }
    lastId = AddDirectoryObject(kind, name, &lookupFailed);
    if (lookupFailed) break;
    attempted = true;
  }
  // What was made before a failure still is.
  return ChangedReply(lookupFailed, attempted, CreationReloads(kind, false),
                      std::u16string(kAdminDeclaration) + u"<velmo30><results id = \"" +
                          IntToText(static_cast<int32_t>(lastId)) + u"\" info = \"" + XmlCellText(info) +
                          u"\"/></velmo30>");
}

std::u16string CDbWeb30::RemoveDirectoryObjects(const ApiParamMap& params, int32_t kind) {
  bool lookupFailed = false, attempted = false;
  for (const std::u16string& entry : AdminListEntries(ApiParam(params, PluralOf(kind)), u";")) {
    uint32_t id = 0;
    const CDbEngine::Lookup found = FindDirectoryObject(DbEngine, kind, entry, id);
    if (found == CDbEngine::Lookup::kFailed) {
      lookupFailed = true;
      break;
    }
    if (found == CDbEngine::Lookup::kMissing) continue;
    attempted = true;
    const int32_t key = static_cast<int32_t>(id);
    const std::u16string name = kind == kGridGroups      ? GetGroupNameById(key)
                                : kind == kGridComputers ? GetComputerNameById(key)
                                                         : GetUserNameById(key);
    RemoveDirectoryObjectLogged(kind, key, name, params);
  }
  return ChangedReply(lookupFailed, attempted, CreationReloads(kind, true),
                      std::u16string(kAdminDeclaration) + u"<velmo30><results id = \"\" info = \"\"/></velmo30>");
}

std::u16string CDbWeb30::QueryGroupsNamesForCreate(const ApiParamMap&) {
  std::vector<std::u16string> windows;
  // The group database answers for the directory and the server alike; no server is named.
  EnumWindowsGroups(u"", windows, true);
  std::vector<std::u16string> known;
  for (const auto& [id, group] : *GroupCache.Get()) known.push_back(LowerAscii(group.Name));
  std::vector<std::u16string> names;
  for (const std::u16string& name : windows) {
    const std::u16string lower = LowerAscii(name);
    if (std::any_of(known.begin(), known.end(), [&](const std::u16string& k) { return SameAccountName(lower, k); }))
      continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return NameListReply(kGridGroups, names, nullptr);
}

std::u16string CDbWeb30::QueryComputersNamesForCreate(const ApiParamMap&) {
  // There is no network neighbourhood to browse here: the server itself is the one candidate.
  std::vector<std::u16string> names;
  const std::u16string self = GetLocalComputerUncName();
  const std::u16string bare = UpperAscii(WithoutBackslashes(self));
  bool known = bare.empty();
  for (const auto& [id, computer] : *ComputerCache.Get()) {
    if (SameAccountName(bare, UpperAscii(WithoutBackslashes(computer.Name)))) known = true;
  }
  if (!known) names.push_back(self);
  return NameListReply(kGridComputers, names, nullptr);
}

std::u16string CDbWeb30::QueryUsersNamesForCreate(const ApiParamMap&) {
  std::vector<std::u16string> candidates;
  std::vector<std::u16string> accounts;
  EnumLocalUsers(accounts);
  const std::u16string computer = UpperAscii(WithoutBackslashes(GetLocalComputerName()));
  for (const std::u16string& account : accounts) {
    if (!account.empty()) candidates.push_back(u"\\\\" + computer + u"\\" + account);
  }
  std::u16string domain;
  if (GetDnsDomainName(domain) && !domain.empty() && UpperAscii(domain) != GetComputerNameUpper()) {
    accounts.clear();
    EnumDomainUsers(accounts);
    for (const std::u16string& account : accounts) {
      if (!account.empty()) candidates.push_back(domain + u"\\" + account);
    }
  }
  std::vector<std::u16string> known;
  for (const auto& [id, user] : *UserCache.Get()) known.push_back(LowerAscii(user.Name));
  std::vector<std::u16string> names;
  for (const std::u16string& name : candidates) {
    const std::u16string lower = LowerAscii(name);
    if (std::none_of(known.begin(), known.end(), [&](const std::u16string& k) { return SameAccountName(lower, k); }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return NameListReply(kGridUsers, names, nullptr);
}

std::u16string CDbWeb30::QueryGroupsNamesForRemove(const ApiParamMap&) {
  std::vector<std::u16string> names;
  for (const auto& [id, group] : *GroupCache.Get()) {
    if (group.Removed == 0) names.push_back(group.Name);
  }
  std::sort(names.begin(), names.end());
  return NameListReply(kGridGroups, names, nullptr);
}

namespace {

// The live names in code-unit order, each with the lowest id (removed ones included) that
// bears exactly that name.
std::u16string NamesWithIdsReply(int32_t kind, const std::map<uint32_t, UserComputerRecord>& cache) {
  std::map<std::u16string, int32_t> firstIds;
  for (const auto& [id, record] : cache) firstIds.emplace(record.Name, static_cast<int32_t>(id));
  std::vector<std::u16string> names;
  for (const auto& [id, record] : cache) {
    if (record.Removed == 0) names.push_back(record.Name);
  }
  std::sort(names.begin(), names.end());
  std::vector<int32_t> ids;
  for (const std::u16string& name : names) ids.push_back(firstIds[name]);
  return NameListReply(kind, names, &ids);
}

}  // namespace

std::u16string CDbWeb30::QueryComputersNamesForRemove(const ApiParamMap&) {
  return NamesWithIdsReply(kGridComputers, *ComputerCache.Get());
}

std::u16string CDbWeb30::QueryUsersNamesForRemove(const ApiParamMap&) {
  return NamesWithIdsReply(kGridUsers, *UserCache.Get());
}
