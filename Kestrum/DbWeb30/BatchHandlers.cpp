// The batch edit of the console: one change applied to many selected printers, users,
// computers or groups, their quotas and restrictions, or their removal and creation
// ("/update_batch"). Each change goes through the single-object handler that owns it.
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kBatchDone = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30></velmo30>";

bool On(const ApiParamMap& params, const char16_t* name) { return ApiParam(params, name) == u"1"; }

// A request of the batch's own making. The caller's identity and access type go with it, so
// the called handler acts, and logs, as the caller.
class BatchCall {
 public:
  explicit BatchCall(const ApiParamMap& request) : request_(request) {
    for (const char16_t* name : {u"access_type", u"admin_id", u"secure_transport"}) {
      auto found = request.find(name);
      if (found != request.end()) map_[name] = found->second;
    }
  }
  void Set(const char16_t* name, std::u16string value) {
    map_[name] = std::move(value);
    used_ = true;
  }
  // Copies a value parameter of the request under the handler's name.
  void Copy(const char16_t* name, const char16_t* from) { Set(name, ApiParam(request_, from)); }
  bool Used() const { return used_; }
  ApiParamMap& Map() { return map_; }

 private:
  const ApiParamMap& request_;
  ApiParamMap map_;
  bool used_ = false;
};

}  // namespace

std::u16string CDbWeb30::UpdateBatch(const ApiParamMap& params) {
  const std::u16string& type = ApiParam(params, u"type");
  const bool printers = type == u"printers", users = type == u"users", computers = type == u"computers",
             groups = type == u"groups";
  if (!printers && !users && !computers && !groups)
    return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30><error>Unknown batch type</error></velmo30>";

  std::vector<int32_t> ids;
  for (const std::u16string& piece : AdminListEntries(ApiParam(params, u"id"), u",")) {
    const int32_t id = WideTextToInt(piece);
    if (id > 0) ids.push_back(id);
  }
  const std::u16string plural(type);
  const bool create = ApiParam(params, u"is_" + plural) == u"1";
  if (ids.empty() && !create)
    return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30><error>List of objects is empty</error></velmo30>";

  std::vector<uint32_t> quotas, restrictions;
  for (int32_t id : ids) {
    int32_t quotaId = 0, restrictionId = 0;
    std::u16string name;
    if (printers) {
      const PrinterRecord* p = FindCached(PrinterCache.Get(), id);
      if (!p) continue;
      quotaId = p->QuotaID;
      restrictionId = p->RestrictionID;
      name = GetPrinterFullName(id);
    } else if (groups) {
      const GroupRecord* g = FindCached(GroupCache.Get(), id);
      if (!g) continue;
      quotaId = g->QuotaID;
      restrictionId = g->RestrictionID;
      name = g->Name;
    } else {
      const UserComputerRecord* r = FindCached(users ? UserCache.Get() : ComputerCache.Get(), id);
      if (!r) continue;
      quotaId = r->QuotaID;
      restrictionId = r->RestrictionID;
      name = r->Name;
    }
    quotas.push_back(static_cast<uint32_t>(quotaId));
    restrictions.push_back(static_cast<uint32_t>(restrictionId));

    BatchCall call(params);
    if (printers) {
      if (On(params, u"is_computer")) call.Copy(u"computerid", u"computer_id");
      if (On(params, u"is_group")) call.Copy(u"groupid", u"group_id");
      if (On(params, u"is_enable")) call.Copy(u"enabled", u"enable");
      if (On(params, u"is_BWPrinter")) call.Copy(u"bw", u"BWPrinter");
      if (On(params, u"is_HVPrinter")) call.Copy(u"hv", u"HVPrinter");
      if (On(params, u"is_monitored")) call.Copy(u"monitored", u"monitored");
      if (On(params, u"is_charging_standard")) call.Set(u"pct", u"0");
      if (On(params, u"is_charging_sheet")) {
        call.Set(u"pct", u"1");
        call.Copy(u"pcsgc", u"charging_sheet_gray");
        call.Copy(u"pcscc", u"charging_sheet_color");
        call.Copy(u"pcsdd", u"charging_sheet_duplex_discount");
      }
      if (On(params, u"is_charging_square")) {
        call.Set(u"pct", u"2");
        call.Copy(u"pcqgc", u"charging_square_gray");
        call.Copy(u"pcqcc", u"charging_square_color");
        call.Copy(u"pcqdd", u"charging_square_duplex_discount");
      }
      if (On(params, u"is_charging_length")) {
        call.Set(u"pct", u"3");
        call.Copy(u"pclgc", u"charging_length_gray");
        call.Copy(u"pclcc", u"charging_length_color");
        call.Copy(u"pcldd", u"charging_length_duplex_discount");
      }
      if (call.Used()) {
        call.Set(u"id", IntToText(id));
        UpdatePrinter(call.Map());
      }
    } else if (users) {
      if (On(params, u"is_group")) {
        BatchCall group(params);
        group.Copy(u"groupid", u"group_id");
        group.Set(u"id", IntToText(id));
        UpdateUser(group.Map());
      }
      if (On(params, u"is_panelaccess")) {
        BatchCall access(params);
        access.Copy(u"enabled", u"panelaccess");
        access.Copy(u"level", u"panelaccess_level");
        access.Set(u"userid", IntToText(id));
        UpdateUserAccess(access.Map());
      }
    } else {
      if (computers && On(params, u"is_group")) call.Copy(u"groupid", u"group_id");
      if (On(params, u"is_enable")) call.Copy(u"enabled", u"enable");
      if (call.Used()) {
        call.Set(u"id", IntToText(id));
        computers ? UpdateComputer(call.Map()) : UpdateGroup(call.Map());
      }
    }

    if (On(params, u"is_remove") && On(params, u"remove")) {
      BatchCall removal(params);
      removal.Set(plural.c_str(), name + u";");
      if (printers) RemovePrinters(removal.Map());
      if (users) RemoveUsers(removal.Map());
      if (computers) RemoveComputers(removal.Map());
      if (groups) RemoveGroups(removal.Map());
    }
  }

  if (create) {
    for (std::u16string line : AdminListEntries(ApiParam(params, plural), u"\n")) {
      line.erase(std::remove(line.begin(), line.end(), u'\r'), line.end());
      BatchCall creation(params);
      creation.Set(plural.c_str(), line + u";");
      if (printers) CreatePrinters(creation.Map());
      if (users) CreateUsers(creation.Map());
      if (computers) CreateComputers(creation.Map());
      if (groups) CreateGroups(creation.Map());
    }
  }

  for (uint32_t quotaId : quotas) {
    if (!FindCached(QuotaCache.Get(), quotaId)) continue;
    BatchCall call(params);
    if (On(params, u"is_unlimited") && On(params, u"unlimited")) call.Set(u"accounttype", u"0");
    if (On(params, u"is_limited") && On(params, u"limited")) call.Set(u"accounttype", u"1");
    if (On(params, u"is_account")) call.Copy(u"account", u"account");
    if (On(params, u"is_update")) call.Copy(u"isupdate", u"update");
    if (On(params, u"is_updatetype")) call.Copy(u"updatetype", u"updatetype_id");
    if (On(params, u"is_updatewhen")) {
      call.Copy(u"updatewhen", u"updatewhen_id");
      call.Copy(u"updatemuch", u"updatewhen_much");
    }
    if (!call.Used()) break;
    call.Set(u"id", IntToText(static_cast<int32_t>(quotaId)));
    UpdateQuota(call.Map());
  }
  for (uint32_t restrictionId : restrictions) {
    if (!FindCached(RestrictionCache.Get(), restrictionId)) continue;
    BatchCall call(params);
    if (On(params, u"is_colordetection")) call.Copy(u"iscolor", u"colordetection_id");
    if (On(params, u"is_duplexdetection")) call.Copy(u"isduplex", u"duplexdetection_id");
    if (On(params, u"is_documenttitle")) {
      call.Copy(u"isdoctitle", u"documenttitle");
      call.Copy(u"doctitle", u"documenttitle_text");
    }
    if (On(params, u"is_jobpages")) {
      call.Copy(u"ispagesover", u"jobpages");
      call.Copy(u"pagesover", u"jobpages_count");
    }
    if (On(params, u"is_jobsize")) {
      call.Copy(u"issizeover", u"jobsize");
      call.Copy(u"sizemegover", u"jobsize_size");
    }
    if (!call.Used()) break;
    call.Set(u"id", IntToText(static_cast<int32_t>(restrictionId)));
    UpdateRestriction(call.Map());
  }
  return std::u16string(kBatchDone);
}
