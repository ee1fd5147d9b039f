// Self-service endpoints of a web user: "/currentuserinfo", "/currentusersetsettings" and
// "/currentusersetpassword". For a web user the HTTP layer sets `id` to the caller's own id, so
// these act on the caller's own account only.
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <list>
#include <vector>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// The root-attribute error form; an empty text is the success reply of a password change.
std::u16string ErrorReply(std::u16string_view text) {
  std::u16string reply(kDeclaration);
  reply += u"<velmo30 error=\"";
  for (char16_t c : XmlSafeChars(text)) {
    switch (c) {
      case u'&': reply += u"&amp;"; break;
      case u'<': reply += u"&lt;"; break;
      case u'>': reply += u"&gt;"; break;
      case u'"': reply += u"&quot;"; break;
      default: reply += c;
    }
  }
  reply += u"\"></velmo30>";
  return reply;
}

bool ConstantTimeEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  char16_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<char16_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

float CostToFloat(int64_t thousandths) {
  CAmount amount;
  amount.value = thousandths;
  return amount.ToFloat();
}

}  // namespace

// Empty when both client services are on, else the gate's error reply.
std::u16string CDbWeb30::SelfServiceGate() {
  auto settings = Settings();
  if (settings->EnableClients == 0)
    return ErrorReply(Translate(u"Clients_service_is_disabled", u"Clients service is disabled.", false));
  if (settings->EnableClientsPlus == 0)
    return ErrorReply(Translate(u"Clients Plus service is disabled", u"Clients Plus service is disabled.", false));
  return {};
}

std::u16string CDbWeb30::CurrentUserSetSettings(const ApiParamMap& params) {
  if (std::u16string gate = SelfServiceGate(); !gate.empty()) return gate;
  const std::u16string empty(kEmptyEnvelope);
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  if (id < 0 || !UserCache.Get()->count(static_cast<uint32_t>(id))) return empty;
  const uint32_t userId = static_cast<uint32_t>(id);
  const std::u16string colorscheme = ApiParam(params, u"colorscheme");
  const std::u16string ismobile = ApiParam(params, u"ismobile");

  // The login check changes the same account and profile; one read-modify-write at a time.
  CGlobalMutexLock lock(u"AccessUsers");
  auto accounts = AccessUserCache.Get();
  auto found = accounts->find(userId);
  if (found == accounts->end()) return empty;
  AccessAccountRecord account = found->second;
  auto profiles = AccessProfileCache.Get();
  auto cached = profiles->find(userId);
  AccessProfile profile = cached != profiles->end() ? cached->second : AccessProfile{};
  bool applied = false;
  if (IsNumericText(colorscheme)) {
    const int32_t value = WideTextToInt(colorscheme);
    profile.colorscheme = value >= 0 && value <= 2 ? value : 0;
    applied = true;
  }
  if (IsNumericText(ismobile)) {
    const int32_t value = WideTextToInt(ismobile);
    if (value == 0 || value == 1) {
      profile.ismobile = value;
      applied = true;
    }
  }
  if (!applied) return empty;
  account.Info = AccessProfileToXml(profile, Now());
  if (!DbEngine.ChangeAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.LastLog, account.Info))
    return empty;
  AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
  AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = profile; });
  return empty;
}

std::u16string CDbWeb30::CurrentUserSetPassword(const ApiParamMap& params) {
  if (std::u16string gate = SelfServiceGate(); !gate.empty()) return gate;
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const std::u16string oldPass = ApiParam(params, u"oldpass");
  const std::u16string newPass = ApiParam(params, u"newpass");
  // The session the change is made from; every other session of the account ends, so a
  // password that leaked stops working everywhere once it is changed.
  const std::u16string currentToken = ApiParam(params, u"session_token");

  CGlobalMutexLock lock(u"AccessUsers");
  AccessAccountRecord account;
  if (id < 0 || !DbEngine.QuickGetAccessUsers(id, account))
    return ErrorReply(Translate(u"Unknown_user", u"Unknown user.", false));
  if (!ConstantTimeEqual(PasswordMd5Hex(oldPass), account.Pass))
    return ErrorReply(Translate(u"The_old_password_is_incorrect", u"The old password is incorrect.", false));

  const uint32_t userId = static_cast<uint32_t>(id);
  const time_t now = Now();
  AccessProfile profile = MakeAccessProfile(account.Info, now);
  {
    auto profiles = AccessProfileCache.Get();
    auto cached = profiles->find(userId);
    if (cached != profiles->end()) profile = cached->second;
  }
  AccessProfile kept = profile;
  kept.cookies.clear();
  if (!currentToken.empty()) {
    auto current = profile.cookies.find(AccessSessionDigest(currentToken));
    if (current != profile.cookies.end()) kept.cookies.insert(*current);
  }
  account.Pass = PasswordMd5Hex(newPass);
  account.LastLog = now;
  account.Info = AccessProfileToXml(kept, now);
  if (!DbEngine.ChangeAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.LastLog, account.Info))
    return ErrorReply(Translate(u"Cannot_change_password", u"Cannot change password.", false));
  AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
  AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = kept; });
  return ErrorReply(u"");
}

std::u16string CDbWeb30::CurrentUserInfo(const ApiParamMap& params) {
  if (std::u16string gate = SelfServiceGate(); !gate.empty()) return gate;
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>";
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  auto users = UserCache.Get();
  auto found = id >= 0 ? users->find(static_cast<uint32_t>(id)) : users->end();
  if (found == users->end()) return reply + u"</velmo30>\r\n";
  const uint32_t userId = found->first;
  const UserComputerRecord& user = found->second;

  std::u16string group;
  if (user.GroupID != 0) {
    auto groups = GroupCache.Get();
    auto g = groups->find(static_cast<uint32_t>(user.GroupID));
    if (g != groups->end()) group = g->second.Name;
  }
  std::u16string account;
  {
    auto quotas = QuotaCache.Get();
    auto q = quotas->find(static_cast<uint32_t>(user.QuotaID));
    if (q != quotas->end()) account = q->second.Account.Format();
  }
  int32_t colorscheme = 0, mobile = 0;
  if (AccessUserCache.Get()->count(userId)) {
    auto profiles = AccessProfileCache.Get();
    auto p = profiles->find(userId);
    if (p != profiles->end()) {
      colorscheme = p->second.colorscheme;
      mobile = p->second.ismobile;
    }
  }

  const time_t now = Now();
  std::u16string totals = u"<info>";
  const char16_t* const periods[] = {u"today", u"week", u"month"};
  for (int32_t period = 0; period < 3; ++period) {
    int32_t printed = 0, rejected = 0, allPrinted = 0, allRejected = 0;
    int64_t printedCost = 0, rejectedCost = 0, allPrintedCost = 0, allRejectedCost = 0;
    DbEngine.GetEntriesInfoReport(2, static_cast<int32_t>(userId), period, now, now, printed, rejected, allPrinted,
                                  allRejected, printedCost, rejectedCost, allPrintedCost, allRejectedCost);
    totals += Format(u"<%s><pages_printed>%u</pages_printed><pages_rejected>%u</pages_rejected>"
                     u"<cost_printed>%.3f</cost_printed><cost_rejected>%.3f</cost_rejected></%s>",
                     periods[period], static_cast<uint32_t>(printed), static_cast<uint32_t>(rejected),
                     static_cast<double>(CostToFloat(printedCost)), static_cast<double>(CostToFloat(rejectedCost)),
                     periods[period]);
  }
  totals += u"</info>";

  // The rows of the 31 days before today up to now, newest first.
  time_t from = now - 31 * 24 * 3600;
  {
    struct tm day {};
    localtime_r(&from, &day);
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    from = mktime(&day);
  }
  std::list<EntryRecord> entries;
  DbEngine.GetEntries(2, static_cast<int32_t>(userId), 3, entries, from, now);
  std::vector<EntryRecord> rows(entries.begin(), entries.end());
  SortLogRows(rows, 3, 0, 7);
  const std::u16string yes = Translate(u"Yes", u"Yes", true);
  const std::u16string no = Translate(u"No", u"No", true);
  std::u16string logRows;
  for (size_t i = 0; i < rows.size() && i < 10; ++i) {
    const EntryRecord& e = rows[i];
    struct tm t {};
    localtime_r(&e.DTime, &t);
    logRows += Format(u"<r><c>%i</c><c>%04d-%02d-%02d %02d:%02d:%02d</c><c>%s</c><c>%s</c><c>%i</c><c>%i</c>"
                      u"<c>%s</c><c>%s</c><c>%s</c><c>%s</c><c>%.2f</c><c>%s</c></r>",
                      static_cast<int32_t>(i + 1), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                      t.tm_sec, XmlCellText(GetPrinterFullName(e.PrinterID)),
                      XmlCellText(GetPaperTypeName(e.PaperTypeID)), e.Status == 1 ? e.TotalPages : 0,
                      e.Status == 0 ? e.TotalPages : 0, e.Cost.Format(), XmlCellText(ShortenFileName(e.Document, 100)),
                      XmlCellText(e.Color == 1 ? yes : no), XmlCellText(e.Duplex == 1 ? yes : no),
                      static_cast<double>(static_cast<float>(e.JobSize) / 1048576.0f),
                      XmlCellText(GetReasonName(e.Reason)));
  }

  reply += Format(u"<currentuser><name>%s</name><id>%s</id><group>%s</group><account>%s</account>"
                  u"<enabled>%s</enabled><colorscheme>%d</colorscheme><mobileaccess>%d</mobileaccess>",
                  XmlCellText(user.Name), XmlCellText(ApiParam(params, u"id")), XmlCellText(group), account,
                  user.Enabled != 0 ? u"1" : u"0", colorscheme, mobile);
  reply += totals;
  reply += u"<userlogs>" + logRows + u"</userlogs></currentuser></velmo30>\r\n";
  return reply;
}
