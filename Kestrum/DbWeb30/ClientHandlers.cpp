// Desktop client endpoints: "/clientinfo", "/clientinfoperiod", "/clientinfolog" and
// "/clientinfoactivatepaidcard", and the prepaid-card activation they share with
// "/activatepaidcard".
//
// The HTTP layer puts the client's own id and kind into `id` and `client`, so a client reaches
// only its own record. Names and texts from the records are escaped for the reply.
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "httpcore/AccessType.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

#include <list>
#include <vector>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// A translated text for a double-quoted attribute: apostrophes stand as they are.
std::u16string AttributeText(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : XmlSafeChars(text)) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

float CostToFloat(int64_t thousandths) {
  CAmount amount;
  amount.value = thousandths;
  return amount.ToFloat();
}

// The caller of a client path after the gates: its record, or the error reply.
struct ClientCaller {
  std::u16string error;  // the complete error reply; empty when the caller was found
  bool isComputer = false;
  uint32_t id = 0;
  UserComputerRecord record;
  int32_t FilterKind() const { return isComputer ? 3 : 2; }
};

std::u16string ClientError(CDbWeb30& web, std::u16string_view id, const char16_t* key, const char16_t* text) {
  std::u16string reply(kDeclaration);
  reply += u"<velmo30><error id=\"";
  reply += id;
  reply += u"\" explain=\"";
  reply += AttributeText(web.Translate(key, text, false));
  reply += u"\" details=\"\"></error></velmo30>";
  return reply;
}

ClientCaller FindClientCaller(CDbWeb30& web, const ApiParamMap& params) {
  ClientCaller caller;
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const std::u16string client = ApiParam(params, u"client");
  const bool user = client == u"user" || client == u"user_windows";
  const bool computer = client == u"computer";
  auto settings = web.Settings();
  if (settings->EnableClients == 0 && client == u"user") {
    caller.error = ClientError(web, u"CLIENTS_DISABLED", u"Clients_service_is_disabled", u"Clients service is disabled.");
    return caller;
  }
  if (settings->EnableClientsPlus == 0 && (user || computer)) {
    caller.error =
        ClientError(web, u"CLIENTS_DISABLED", u"Clients Plus service is disabled", u"Clients Plus service is disabled.");
    return caller;
  }
  if (computer) {
    auto computers = web.ComputerCache.Get();
    auto found = id >= 0 ? computers->find(static_cast<uint32_t>(id)) : computers->end();
    if (found == computers->end()) {
      caller.error = ClientError(web, u"COMPUTER_UNKNOWN", u"Computer_is_unknown", u"Computer is unknown.");
      return caller;
    }
    caller.isComputer = true;
    caller.id = found->first;
    caller.record = found->second;
    return caller;
  }
  if (user) {
    auto users = web.UserCache.Get();
    auto found = id >= 0 ? users->find(static_cast<uint32_t>(id)) : users->end();
    if (found != users->end()) {
      caller.id = found->first;
      caller.record = found->second;
      return caller;
    }
  }
  caller.error = ClientError(web, u"USER_UNKNOWN", u"User_is_unknown", u"User is unknown.");
  return caller;
}

// The from and to times of a period request: now unless the day texts say otherwise.
void PeriodBounds(CDbWeb30& web, const ApiParamMap& params, time_t& from, time_t& to) {
  from = to = web.Now();
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, to);
}

struct Totals {
  int32_t printedPages = 0, rejectedPages = 0;
  int64_t printedCost = 0, rejectedCost = 0;
};

Totals ReadTotals(CDbWeb30& web, int32_t kind, uint32_t id, int32_t period, time_t from, time_t to) {
  Totals t;
  int32_t allPrinted = 0, allRejected = 0;
  int64_t allPrintedCost = 0, allRejectedCost = 0;
  web.DbEngine.GetEntriesInfoReport(kind, static_cast<int32_t>(id), period, from, to, t.printedPages, t.rejectedPages,
                                    allPrinted, allRejected, t.printedCost, t.rejectedCost, allPrintedCost,
                                    allRejectedCost);
  return t;
}

std::u16string QuotaTexts(CDbWeb30& web, const UserComputerRecord& record, std::u16string& unlimited) {
  unlimited = u"no";
  auto quotas = web.QuotaCache.Get();
  auto quota = quotas->find(static_cast<uint32_t>(record.QuotaID));
  if (quota == quotas->end()) return {};
  if (quota->second.AccountType == 0) unlimited = u"yes";
  return FloatToText(quota->second.Account.ToFloat());
}

std::u16string GroupText(CDbWeb30& web, const UserComputerRecord& record) {
  if (record.GroupID == 0) return {};
  auto groups = web.GroupCache.Get();
  auto group = groups->find(static_cast<uint32_t>(record.GroupID));
  return group == groups->end() ? std::u16string() : group->second.Name;
}

// The entries of the caller's period, newest first.
std::vector<EntryRecord> NewestEntries(CDbWeb30& web, int32_t kind, uint32_t id, int32_t period, time_t from,
                                       time_t to) {
  std::list<EntryRecord> entries;
  web.DbEngine.GetEntries(kind, static_cast<int32_t>(id), period, entries, from, to);
  std::vector<EntryRecord> rows(entries.begin(), entries.end());
  web.SortLogRows(rows, 3, 0, 7);
  return rows;
}

}  // namespace

std::u16string CDbWeb30::ClientInfo(const ApiParamMap& params) {
  ClientCaller caller = FindClientCaller(*this, params);
  if (!caller.error.empty()) return caller.error;
  std::u16string unlimited;
  const std::u16string account = QuotaTexts(*this, caller.record, unlimited);
  const time_t now = Now();
  Totals today = ReadTotals(*this, caller.FilterKind(), caller.id, 0, now, now);

  std::u16string reply(kDeclaration);
  reply += u"<velmo30><clientinfo>";
  reply += Format(u"<name>%s</name><id>%s</id><group>%s</group><account>%s</account><unlimaccount>%s</unlimaccount>"
                  u"<enabled>%s</enabled>",
                  XmlCellText(caller.record.Name), XmlCellText(ApiParam(params, u"id")),
                  XmlCellText(GroupText(*this, caller.record)), account, unlimited,
                  caller.record.Enabled != 0 ? u"1" : u"0");
  reply += Format(u"<info>\t<today>\t<pages_printed>%u</pages_printed>\t<pages_rejected>%u</pages_rejected>\t"
                  u"<cost_printed>%.3f</cost_printed>\t<cost_rejected>%.3f</cost_rejected>\t</today>\t</info>",
                  static_cast<uint32_t>(today.printedPages), static_cast<uint32_t>(today.rejectedPages),
                  static_cast<double>(CostToFloat(today.printedCost)),
                  static_cast<double>(CostToFloat(today.rejectedCost)));
  reply += u"</clientinfo></velmo30>\r\n";
  return reply;
}

std::u16string CDbWeb30::ClientInfoPeriod(const ApiParamMap& params) {
  const int32_t period = WideTextToInt(ApiParam(params, u"logperiod_id"));
  time_t from = 0, to = 0;
  PeriodBounds(*this, params, from, to);
  ClientCaller caller = FindClientCaller(*this, params);
  if (!caller.error.empty()) return caller.error;
  Totals totals = ReadTotals(*this, caller.FilterKind(), caller.id, period, from, to);

  std::u16string reply(kDeclaration);
  reply += u"<velmo30><clientinfoperiod>";
  reply += Format(u"<info>\t<pages_printed>%u</pages_printed>\t<pages_rejected>%u</pages_rejected>\t"
                  u"<cost_printed>%.3f</cost_printed>\t<cost_rejected>%.3f</cost_rejected>\t</info>",
                  static_cast<uint32_t>(totals.printedPages), static_cast<uint32_t>(totals.rejectedPages),
                  static_cast<double>(CostToFloat(totals.printedCost)),
                  static_cast<double>(CostToFloat(totals.rejectedCost)));
  reply += u"</clientinfoperiod></velmo30>\r\n";
  return reply;
}

std::u16string CDbWeb30::ClientInfoLog(const ApiParamMap& params) {
  const int32_t period = WideTextToInt(ApiParam(params, u"logperiod_id"));
  time_t from = 0, to = 0;
  PeriodBounds(*this, params, from, to);
  ClientCaller caller = FindClientCaller(*this, params);
  if (!caller.error.empty()) return caller.error;
  std::vector<EntryRecord> rows = NewestEntries(*this, caller.FilterKind(), caller.id, period, from, to);

  // A user's client shows the latest jobs only; a computer's shows the whole period.
  const size_t count = caller.isComputer ? rows.size() : std::min<size_t>(rows.size(), 10);
  const std::u16string yes = Translate(u"Yes", u"Yes", true);
  const std::u16string no = Translate(u"No", u"No", true);
  std::u16string reply(kDeclaration);
  reply += Format(u"<velmo30><clientinfo><name>%s</name><id>%s</id><clientlogs>", XmlCellText(caller.record.Name),
                  XmlCellText(ApiParam(params, u"id")));
  for (size_t i = 0; i < count; ++i) {
    const EntryRecord& e = rows[i];
    std::u16string when;
    TimeToText(e.DTime, when, 0);
    ReplaceAll(when, u".000", u"");
    reply += Format(u"<row><pos>%i</pos><dt>%s</dt><pr>%s</pr><pp>%s</pp><pd>%i</pd><rj>%i</rj><cs>%s</cs>"
                    u"<dc>%s</dc><cl>%s</cl><dp>%s</dp><sz>%.2f</sz><cd>%s</cd></row>",
                    static_cast<int32_t>(i + 1), when, XmlCellText(GetPrinterFullName(e.PrinterID)),
                    XmlCellText(GetPaperTypeName(e.PaperTypeID)), e.Status == 1 ? e.TotalPages : 0,
                    e.Status == 0 ? e.TotalPages : 0, e.Cost.Format(), XmlCellText(ShortenFileName(e.Document, 100)),
                    XmlCellText(e.Color == 1 ? yes : no), XmlCellText(e.Duplex == 1 ? yes : no),
                    static_cast<double>(static_cast<float>(e.JobSize) / 1048576.0f),
                    XmlCellText(GetReasonName(e.Reason)));
  }
  reply += u"</clientlogs></clientinfo></velmo30>\r\n";
  return reply;
}

std::u16string CDbWeb30::ClientInfoActivatePaidCard(const ApiParamMap& params) {
  std::u16string code;
  {
    CXmlDocument document;
    try {
      document.ParseText(UnescapeUnicode(WideToUtf8(ApiParam(params, u"clientinfoactivatepaidcard30"))));
    } catch (const std::exception&) {
      // Not convertible: no code.
    }
    if (!FindElementText(document, u"activatepaidcard", code)) code.clear();
  }
  ClientCaller caller = FindClientCaller(*this, params);
  if (!caller.error.empty()) return caller.error;
  // The card goes to the caller found above and nowhere else: no name or id from the form.
  PaidCardTarget target;
  target.isComputer = caller.isComputer;
  target.id = caller.id;
  target.record = caller.record;
  target.caller = caller.record.Name;
  return ActivatePaidCardFor(code, target);
}

std::u16string CDbWeb30::ActivatePaidCard(const ApiParamMap& params) {
  const int32_t accessType = WideTextToInt(ApiParam(params, u"access_type"));
  const std::u16string code = ApiParam(params, u"code");
  auto fail = [this](const char16_t* key, const char16_t* text) {
    return PaidCardReply(Translate(key, text, false));
  };
  if (!PaidCardsEnabled()) return fail(u"Clients_PaidCards_disabled", u"Clients or PaidCards services are disabled.");

  PaidCardTarget target;
  const std::u16string computerName = ApiParam(params, u"computer");
  const std::u16string userName = ApiParam(params, u"user");
  // A web user credits only their own quota: the id the login put in, never a name.
  const bool administrator = accessType == kAccessAdministrator;
  // Names are looked up in the store, case-blind, as every other look-up of an account name.
  // A name not read is not an unknown name: the caller gets what a failed credit answers.
  if (administrator && !computerName.empty()) {
    const CDbEngine::Lookup found = DbEngine.FindComputerByName(computerName, target.record, target.id);
    if (found == CDbEngine::Lookup::kFailed) return fail(u"Unknown_quota", u"Unknown quota.");
    if (found == CDbEngine::Lookup::kMissing) return fail(u"Unknown_Computer", u"Unknown Computer.");
    target.isComputer = true;
  } else {
    auto users = UserCache.Get();
    bool found = false;
    if (administrator && !userName.empty()) {
      const CDbEngine::Lookup stored = DbEngine.FindUserByName(userName, target.record, target.id);
      if (stored == CDbEngine::Lookup::kFailed) return fail(u"Unknown_quota", u"Unknown Quota.");
      found = stored == CDbEngine::Lookup::kFound;
    } else {
      const int32_t id = WideTextToInt(ApiParam(params, u"id"));
      auto user = id >= 0 ? users->find(static_cast<uint32_t>(id)) : users->end();
      if (user != users->end()) {
        target.id = user->first;
        target.record = user->second;
        found = true;
      }
    }
    if (!found) return fail(u"Unknown_User", u"Unknown User.");
  }
  // The event names who asked: an administrator acts for others, anyone else for themselves.
  target.caller = administrator ? CallerName(params) : target.record.Name;
  return ActivatePaidCardFor(code, target);
}

bool CDbWeb30::PaidCardsEnabled() const {
  auto settings = Settings();
  return settings->EnableClients != 0 && settings->EnableClientsPlus != 0 && settings->EnablePrepaid != 0;
}

std::u16string CDbWeb30::PaidCardReply(const std::u16string& error) {
  std::u16string reply(kDeclaration);
  reply += u"<velmo30 error=\"";
  reply += AttributeText(error);
  reply += u"\"></velmo30>";
  return reply;
}

std::u16string CDbWeb30::ActivatePaidCardFor(const std::u16string& code, const PaidCardTarget& target) {
  auto fail = [this](const char16_t* key, const char16_t* text) {
    return PaidCardReply(Translate(key, text, false));
  };
  if (!PaidCardsEnabled()) return fail(u"Clients_PaidCards_disabled", u"Clients or PaidCards services are disabled.");
  // What a credit that could not be made answers.
  auto failedCredit = [&] {
    return target.isComputer ? fail(u"Unknown_quota", u"Unknown quota.") : fail(u"Unknown_quota", u"Unknown Quota.");
  };
  const std::u16string trimmed = TrimWhitespace(code);
  PaidCardRecord card;
  uint32_t cardId = 0;
  // Each refused code is logged with the caller, so guessing shows in the event log.
  auto logRefusal = [&](std::u16string_view why) {
    DbEngine.AppendToEvent(u"10", Translate(u"Prepaid card refused", u"Prepaid card refused", false) + u" " +
                                      target.caller + u": " + std::u16string(why));
  };
  const CDbEngine::Lookup found = DbEngine.FindPaidCard(trimmed, card, cardId);
  // A code not read is not a refused code: no guess to log, and the caller gets what a failed
  // credit answers, so a good card is not taken for a bad one.
  if (found == CDbEngine::Lookup::kFailed) return failedCredit();
  if (found == CDbEngine::Lookup::kMissing || card.IsUsed != 0) {
    logRefusal(u"Unknown PaidCard Code.");
    return fail(u"Unknown_PaidCard_Code", u"Unknown PaidCard Code.");
  }
  const time_t now = Now();
  time_t lastSecond = card.Expired;
  {
    struct tm day {};
    localtime_r(&card.Expired, &day);
    day.tm_hour = 23;
    day.tm_min = 59;
    day.tm_sec = 59;
    day.tm_isdst = -1;
    lastSecond = mktime(&day);
  }
  if (lastSecond < now) {
    logRefusal(u"PaidCard is expired.");
    return fail(u"PaidCard_is_expired", u"PaidCard is expired.");
  }

  const uint32_t quotaId = static_cast<uint32_t>(target.record.QuotaID);
  {
    auto quotas = QuotaCache.Get();
    auto quota = quotas->find(quotaId);
    if (target.record.QuotaID == 0 || quota == quotas->end()) return failedCredit();
    if (quota->second.AccountType == 0)
      return target.isComputer ? fail(u"Quota_unlimited", u"Quota for computer is unlimited.")
                               : fail(u"Quota_for_user_is_unlimited", u"Quota for user is unlimited.");
  }
  // Marks the card used and credits it in one transaction; of concurrent uses one wins.
  const int32_t id = static_cast<int32_t>(target.id);
  const bool used = DbEngine.UsePaidCard(cardId, target.isComputer ? 0 : id, target.isComputer ? id : 0, quotaId, now);

  ReloadCache(kCachePaidCards);
  ReloadCache(kCacheQuotas);
  if (!used) {
    // Lost to a concurrent use, or the quota went away.
    PaidCardRecord again;
    uint32_t againId = 0;
    if (DbEngine.QuickGetPaidCard(trimmed, again, againId) && again.IsUsed != 0)
      return fail(u"Unknown_PaidCard_Code", u"Unknown PaidCard Code.");
    return failedCredit();
  }
  return PaidCardReply(u"");
}
