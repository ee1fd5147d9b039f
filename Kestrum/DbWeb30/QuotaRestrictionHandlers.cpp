// One quota or restriction: read and change ("/queryquota", "/updatequota", "/queryrestriction",
// "/updaterestriction").
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

namespace {

// Three decimals, exact at any size (the same text single precision gave below 16,777.216).
std::u16string AmountText(CAmount amount) { return amount.Format(); }

std::u16string Flag(int32_t value) { return value == 1 ? u"1" : u"0"; }

}  // namespace

std::u16string CDbWeb30::QueryQuota(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>";
  if (const QuotaRecord* q = FindCached(QuotaCache.Get(), id)) {
    reply += u"<quota>" + AdminElement(u"account", AmountText(q->Account)) +
             AdminElement(u"accounttype", IntToText(q->AccountType)) + AdminElement(u"isupdate", Flag(q->IsUpdate)) +
             AdminElement(u"updatetype", IntToText(q->UpdateType)) +
             AdminElement(u"updatemuch", AmountText(q->UpdateMuch)) +
             AdminElement(u"updatewhen", IntToText(q->UpdateWhen)) + u"</quota>";
  }
  return reply + u"</velmo30>\r\n";
}

std::u16string CDbWeb30::UpdateQuota(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const QuotaRecord* cached = FindCached(QuotaCache.Get(), id);
  if (!cached) return std::u16string(kEmptyEnvelope);
  const QuotaRecord seen = *cached;

  // Only what the request names is written; the balance as a difference to what was seen.
  CDbEngine::QuotaChange change;
  CAmount account;
  int32_t number = 0;
  double amount = 0;
  if (AdminNumericDouble(params, u"account", amount)) {
    account.FromFloat(static_cast<float>(amount));
    change.account = true;
    change.accountDelta = static_cast<int64_t>(account.value) - seen.Account.value;
  }
  if (AdminNumericInt(params, u"accounttype", number) && (number == 0 || number == 1)) {
    change.accountType = true;
    change.accountTypeValue = number;
  }
  if (AdminNumericInt(params, u"isupdate", number)) {
    change.isUpdate = true;
    change.isUpdateValue = number == 1 ? 1 : 0;
  }
  if (AdminNumericInt(params, u"updatetype", number) && (number == 0 || number == 1)) {
    change.updateType = true;
    change.updateTypeValue = number;
  }
  if (AdminNumericDouble(params, u"updatemuch", amount) && amount >= 0.0) {
    change.updateMuch = true;
    change.updateMuchValue.FromFloat(static_cast<float>(amount));
  }
  if (AdminNumericInt(params, u"updatewhen", number) && number >= 0 && number <= 2) {
    change.updateWhen = true;
    change.updateWhenValue = number;
  }
  if (!change.Any()) return std::u16string(kEmptyEnvelope);

  const uint32_t key = static_cast<uint32_t>(id);
  if (!DbEngine.ChangeQuotaColumns(key, change)) return StoreFailedReply();
  // The cache takes the row as stored, charges made meanwhile included.
  QuotaRecord stored;
  if (DbEngine.QuickGetQuotaRecord(key, stored)) QuotaCache.Update([&](QuotaMap& map) { map[key] = stored; });
  if (change.account) {
    DbEngine.AppendToEvent(u"3", Translate(u"Balance changed", u"Balance changed", false) + u" " + IntToText(id) +
                                     u": " + seen.Account.Format() + u" -> " + account.Format() +
                                     CallerSuffix(params));
  }
  return std::u16string(kEmptyEnvelope);
}

std::u16string CDbWeb30::QueryRestriction(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>";
  if (const RestrictionRecord* r = FindCached(RestrictionCache.Get(), id)) {
    reply += u"<restriction>" + AdminElement(u"ispagesover", Flag(r->IsPagesOver)) +
             AdminElement(u"pagesover", IntToText(r->PagesOver)) + AdminElement(u"issizeover", Flag(r->IsSizeOver)) +
             AdminElement(u"sizemegover", Format(u"%.3f", static_cast<double>(r->SizeMegOver))) +
             AdminElement(u"isdoctitle", Flag(r->IsDocTitle)) +
             AdminElement(u"doctitle", XmlEscapeSingleLine(XmlSafeChars(r->DocTitle))) +
             AdminElement(u"iscolor", IntToText(r->IsColor)) + AdminElement(u"isduplex", IntToText(r->IsDuplex)) +
             u"</restriction>";
  }
  return reply + u"</velmo30>\r\n";
}

std::u16string CDbWeb30::UpdateRestriction(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const RestrictionRecord* cached = FindCached(RestrictionCache.Get(), id);
  if (!cached) return std::u16string(kEmptyEnvelope);
  RestrictionRecord r = *cached;
  bool changed = false;
  int32_t number = 0;
  double amount = 0;
  if (AdminNumericInt(params, u"ispagesover", number)) {
    r.IsPagesOver = number == 1 ? 1 : 0;
    changed = true;
  }
  if (AdminNumericInt(params, u"pagesover", number) && number >= 0) {
    r.PagesOver = number;
    changed = true;
  }
  if (AdminNumericInt(params, u"issizeover", number)) {
    r.IsSizeOver = number == 1 ? 1 : 0;
    changed = true;
  }
  if (AdminNumericDouble(params, u"sizemegover", amount) && amount >= 0.0) {
    r.SizeMegOver = static_cast<float>(amount);
    changed = true;
  }
  if (AdminNumericInt(params, u"isdoctitle", number)) {
    r.IsDocTitle = number == 1 ? 1 : 0;
    changed = true;
  }
  if (const std::u16string& title = ApiParam(params, u"doctitle"); !title.empty()) {
    r.DocTitle = TrimWhitespace(XmlUnescape(title));
    changed = true;
  }
  if (AdminNumericInt(params, u"iscolor", number) && number >= 0 && number <= 2) {
    r.IsColor = number;
    changed = true;
  }
  if (AdminNumericInt(params, u"isduplex", number) && number >= 0 && number <= 2) {
    r.IsDuplex = number;
    changed = true;
  }
  if (!changed) return std::u16string(kEmptyEnvelope);
  const uint32_t key = static_cast<uint32_t>(id);
  if (!DbEngine.ChangeRestriction(key, r.IsPagesOver, r.PagesOver, r.IsSizeOver, r.SizeMegOver, r.IsDocTitle,
                                  r.DocTitle, r.IsColor, r.IsDuplex)) {
    return StoreFailedReply();
  }
  RestrictionCache.Update([&](RestrictionMap& map) { map[key] = r; });
  return std::u16string(kEmptyEnvelope);
}
