// One group, computer or user: its detail read, its change (enabled switch, group, balance) and
// the grid's inline removal ("/querygroup", "/querycomputer", "/queryuser", "/updategroup",
// "/updatecomputer", "/updateuser", "/editgroup", "/editcomputer", "/edituser").
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/TextNumber.h"

namespace {

std::u16string Flag(int32_t value) { return value == 1 ? u"1" : u"0"; }

const char16_t* ElementOf(int32_t kind) {
  return kind == kGridGroups ? u"group" : kind == kGridComputers ? u"computer" : u"user";
}

}  // namespace

std::u16string CDbWeb30::CallerName(const ApiParamMap& params) const {
  const std::u16string& id = ApiParam(params, u"admin_id");
  if (id.empty()) return {};
  const int32_t caller = WideTextToInt(id);
  auto users = UserCache.Get();
  auto found = caller > 0 ? users->find(static_cast<uint32_t>(caller)) : users->end();
  return found != users->end() ? found->second.Name : IntToText(caller);
}

std::u16string CDbWeb30::CallerSuffix(const ApiParamMap& params) const {
  const std::u16string name = CallerName(params);
  return name.empty() ? std::u16string() : u" (" + name + u")";
}

bool CDbWeb30::SetQuotaBalance(uint32_t quotaId, CAmount amount, const ApiParamMap& params) {
  QuotaRecord seen;
  if (const QuotaRecord* cached = FindCached(QuotaCache.Get(), quotaId)) {
    seen = *cached;
  } else if (!DbEngine.QuickGetQuotaRecord(quotaId, seen)) {
    return false;
  }
  CDbEngine::QuotaChange change;
  change.account = true;
  change.accountDelta = static_cast<int64_t>(amount.value) - seen.Account.value;
  if (!DbEngine.ChangeQuotaColumns(quotaId, change)) return false;
  QuotaRecord stored;
  if (DbEngine.QuickGetQuotaRecord(quotaId, stored)) {
    QuotaCache.Update([&](QuotaMap& map) { map[quotaId] = stored; });
  }
  DbEngine.AppendToEvent(u"3", Translate(u"Balance changed", u"Balance changed", false) + u" " +
                                   IntToText(static_cast<int32_t>(quotaId)) + u": " + seen.Account.Format() + u" -> " +
                                   amount.Format() + CallerSuffix(params));
  return true;
}

std::u16string CDbWeb30::QueryGroup(const ApiParamMap& params) { return QueryDirectoryObject(params, kGridGroups); }
std::u16string CDbWeb30::QueryComputer(const ApiParamMap& params) {
  return QueryDirectoryObject(params, kGridComputers);
}
std::u16string CDbWeb30::QueryUser(const ApiParamMap& params) { return QueryDirectoryObject(params, kGridUsers); }
std::u16string CDbWeb30::UpdateGroup(const ApiParamMap& params) { return UpdateDirectoryObject(params, kGridGroups); }
std::u16string CDbWeb30::UpdateComputer(const ApiParamMap& params) {
  return UpdateDirectoryObject(params, kGridComputers);
}
std::u16string CDbWeb30::UpdateUser(const ApiParamMap& params) { return UpdateDirectoryObject(params, kGridUsers); }
std::u16string CDbWeb30::EditGroup(const ApiParamMap& params) { return EditDirectoryObject(params, kGridGroups); }
std::u16string CDbWeb30::EditComputer(const ApiParamMap& params) {
  return EditDirectoryObject(params, kGridComputers);
}
std::u16string CDbWeb30::EditUser(const ApiParamMap& params) { return EditDirectoryObject(params, kGridUsers); }

std::u16string CDbWeb30::QueryDirectoryObject(const ApiParamMap& params, int32_t kind) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>";
  if (kind == kGridGroups) {
    if (const GroupRecord* g = FindCached(GroupCache.Get(), id)) {
      reply += u"<group>" + AdminElement(u"name", XmlCellText(g->Name)) +
               AdminElement(u"quotaid", IntToText(g->QuotaID)) +
               AdminElement(u"restrictionid", IntToText(g->RestrictionID)) +
               AdminElement(u"enabled", Flag(g->Enabled)) + AdminElement(u"removed", Flag(g->Removed)) + u"</group>";
    }
  } else {
    const auto cache = kind == kGridUsers ? UserCache.Get() : ComputerCache.Get();
    if (const UserComputerRecord* r = FindCached(cache, id)) {
      const std::u16string element = ElementOf(kind);
      reply += u"<" + element + u">" + AdminElement(u"name", XmlCellText(r->Name)) +
               AdminElement(u"groupid", IntToText(r->GroupID)) + AdminElement(u"quotaid", IntToText(r->QuotaID)) +
               AdminElement(u"restrictionid", IntToText(r->RestrictionID)) +
               AdminElement(u"enabled", Flag(r->Enabled)) + AdminElement(u"removed", Flag(r->Removed)) + u"</" +
               element + u">";
    }
  }
  return reply + u"</velmo30>\r\n";
}

std::u16string CDbWeb30::UpdateDirectoryObject(const ApiParamMap& params, int32_t kind) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const auto groups = GroupCache.Get();
  // Groups and users/computers share the fields this change touches.
  UserComputerRecord object;
  if (kind == kGridGroups) {
    const GroupRecord* g = FindCached(groups, id);
    if (!g) return std::u16string(kEmptyEnvelope);
    object.QuotaID = g->QuotaID;
    object.RestrictionID = g->RestrictionID;
    object.Name = g->Name;
    object.Enabled = g->Enabled;
    object.Removed = g->Removed;
  } else {
    const UserComputerRecord* r = FindCached(kind == kGridUsers ? UserCache.Get() : ComputerCache.Get(), id);
    if (!r) return std::u16string(kEmptyEnvelope);
    object = *r;
  }

  bool objectChanged = false;
  const std::u16string& enabled = ApiParam(params, u"enabled");
  if (!enabled.empty()) {
    object.Enabled = IsOnWord(enabled) ? 1 : 0;
    objectChanged = true;
  }
  int32_t group = 0;
  if (kind != kGridGroups && AdminNumericInt(params, u"groupid", group) &&
      (group == 0 || FindCached(groups, group))) {
    object.GroupID = group;
    objectChanged = true;
  }
  bool balanceChanged = false;
  CAmount balance;
  double amount = 0;
  for (const char16_t* name : {u"Balance", u"account"}) {
    if (AdminNumericDouble(params, name, amount)) {
      balance.FromDouble(amount);
      balanceChanged = true;
    }
  }

  bool failed = false;
  if (balanceChanged && !SetQuotaBalance(static_cast<uint32_t>(object.QuotaID), balance, params)) failed = true;
  if (objectChanged) {
    const uint32_t key = static_cast<uint32_t>(id);
    bool stored = false;
    if (kind == kGridGroups) {
      stored = DbEngine.ChangeGroup(key, static_cast<uint32_t>(object.QuotaID),
                                    static_cast<uint32_t>(object.RestrictionID), object.Name, object.Enabled);
      if (stored) {
        GroupCache.Update([&](GroupMap& map) {
          map[key].Enabled = object.Enabled;
        });
      }
    } else if (kind == kGridComputers) {
      stored = DbEngine.ChangeComputer(key, object.GroupID, object.QuotaID, object.RestrictionID, object.Name,
                                       object.Enabled);
      if (stored) ComputerCache.Update([&](ComputerMap& map) { map[key] = object; });
    } else {
      stored = DbEngine.ChangeUser(key, object.GroupID, object.QuotaID, object.RestrictionID, object.Name,
                                   object.Enabled);
      if (stored) UserCache.Update([&](UserMap& map) { map[key] = object; });
    }
    if (!stored) failed = true;
  }
  return failed ? StoreFailedReply() : std::u16string(kEmptyEnvelope);
}

bool CDbWeb30::RemoveDirectoryObjectLogged(int32_t kind, int32_t id, const std::u16string& name,
                                           const ApiParamMap& params) {
  if (id <= 0) return false;
  const uint32_t key = static_cast<uint32_t>(id);
  const bool removed = kind == kGridGroups      ? DbEngine.RemoveGroup(key)
                       : kind == kGridComputers ? DbEngine.RemoveComputer(key)
                                                : DbEngine.RemoveUser(key);
  if (!removed) return false;
  const std::u16string what = kind == kGridGroups      ? Translate(u"Group removed", u"Group removed", false)
                             : kind == kGridComputers ? Translate(u"Computer removed", u"Computer removed", false)
                                                      : Translate(u"User removed", u"User removed", false);
  DbEngine.AppendToEvent(u"4", what + u" " + name + CallerSuffix(params));
  return true;
}

std::u16string CDbWeb30::EditDirectoryObject(const ApiParamMap& params, int32_t kind) {
  if (ApiParam(params, u"oper") != u"del") return std::u16string(kEmptyEnvelope);
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  // The event names the object as it was called before the store renamed it.
  const std::u16string name = kind == kGridGroups      ? GetGroupNameById(id)
                              : kind == kGridComputers ? GetComputerNameById(id)
                                                       : GetUserNameById(id);
  if (RemoveDirectoryObjectLogged(kind, id, name, params)) {
    CacheReloadFlags flags;
    if (kind == kGridGroups) flags.ReloadGroups = 1;
    if (kind == kGridComputers) {
      flags.ReloadComputers = 1;
      flags.ReloadPrintServers = 1;
    }
    if (kind == kGridUsers) flags.ReloadUsers = 1;
    ReloadChanged(flags);
  }
  return std::u16string(kEmptyEnvelope);
}
