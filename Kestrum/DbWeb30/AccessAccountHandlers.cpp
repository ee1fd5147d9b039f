// Console access accounts: "/updateuseraccess", "/queryuseraccess", "/querycurrentuser".
//
// Replies never carry a password digest, only kPasswordPlaceholder; an update that sends the
// placeholder back keeps the stored password.
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/XmlToJson.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/ErrorText.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

namespace {

constexpr std::u16string_view kConsoleDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
// The profile of an account made by viewing it.
constexpr std::u16string_view kViewedAccountInfo =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookie></cookie><cookieexpired>2011-01-01 "
    u"00:00:00.000</cookieexpired><ismobile>false</ismobile><colorscheme>0</colorscheme><lastreports></lastreports>"
    u"</access>";

// The error form the console reads as a failure: the account was not written.
std::u16string NotSavedReply() { return MakeErrorXml(kErrorWriteFault, u"The access account was not saved"); }

int32_t ColourSchemeOf(std::u16string_view text) {
  int32_t value = WideTextToInt(text);
  return value >= 0 && value <= 2 ? value : 0;
}

}  // namespace

std::u16string CDbWeb30::UpdateUserAccess(const ApiParamMap& params) {
  const std::u16string empty(kEmptyEnvelope);
  int32_t id = WideTextToInt(ApiParam(params, u"userid"));
  if (id < 0 || !UserCache.Get()->count(static_cast<uint32_t>(id))) return empty;
  const uint32_t userId = static_cast<uint32_t>(id);

  const std::u16string pass = ApiParam(params, u"pass");
  const bool newPassword = !pass.empty() && pass != kPasswordPlaceholder;
  const std::u16string enabled = ApiParam(params, u"enabled");
  const std::u16string level = ApiParam(params, u"level");
  const std::u16string colorscheme = ApiParam(params, u"colorscheme");

  // The login check changes the same account and profile; one read-modify-write at a time.
  CGlobalMutexLock lock(u"AccessUsers");
  auto accounts = AccessUserCache.Get();
  auto found = accounts->find(userId);
  if (found != accounts->end()) {
    AccessAccountRecord account = found->second;
    auto profiles = AccessProfileCache.Get();
    auto cached = profiles->find(userId);
    AccessProfile profile = cached != profiles->end() ? cached->second : AccessProfile{};
    bool applied = false;
    if (newPassword) {
      account.Pass = PasswordMd5Hex(pass);
      applied = true;
    }
    if (IsNumericText(enabled)) {
      account.Enabled = WideTextToInt(enabled) == 1 ? 1 : 0;
      applied = true;
    }
    if (IsNumericText(level)) {
      int32_t value = WideTextToInt(level);
      if (value == kAccessWebUser || value == kAccessAdministrator) {
        account.Level = value;
        applied = true;
      }
    }
    if (IsNumericText(colorscheme)) {
      profile.colorscheme = ColourSchemeOf(colorscheme);
      account.Info = AccessProfileToXml(profile, Now());
      applied = true;
    }
    if (!applied) return empty;
    if (!DbEngine.ChangeAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.LastLog,
                                    account.Info))
      return NotSavedReply();
    AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
    AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = profile; });
    return empty;
  }

  AccessAccountRecord account;
  account.Pass = newPassword ? PasswordMd5Hex(pass) : std::u16string();
  account.Enabled = WideTextToInt(enabled) == 1 ? 1 : 0;
  int32_t levelValue = WideTextToInt(level);
  account.Level = levelValue == kAccessAdministrator ? kAccessAdministrator : kAccessWebUser;
  AccessProfile profile;
  profile.colorscheme = ColourSchemeOf(colorscheme);
  account.LastLog = Now();
  account.Info = AccessProfileToXml(profile, account.LastLog);
  if (!DbEngine.AddNewAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.Info))
    return NotSavedReply();
  AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
  AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = profile; });
  return empty;
}

std::u16string CDbWeb30::QueryUserAccess(const ApiParamMap& params) {
  std::u16string reply(kConsoleDeclaration);
  reply += u"<velmo30>";
  int32_t id = WideTextToInt(ApiParam(params, u"userid"));
  if (id < 0 || !UserCache.Get()->count(static_cast<uint32_t>(id))) return reply + u"</velmo30>\r\n";
  const uint32_t userId = static_cast<uint32_t>(id);

  AccessAccountRecord account;
  AccessProfile profile;
  {
    CGlobalMutexLock lock(u"LogAccess");
    auto accounts = AccessUserCache.Get();
    auto found = accounts->find(userId);
    if (found != accounts->end()) {
      account = found->second;
    } else {
      // Viewing a user makes its account, enabled as a web user; without a password it lets
      // no one in until one is set.
      account.Pass.clear();
      account.Enabled = 1;
      account.Level = kAccessWebUser;
      account.Info = std::u16string(kViewedAccountInfo);
      account.LastLog = Now();
      if (!DbEngine.AddNewAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.Info))
        return reply + u"</velmo30>\r\n";
      CGlobalMutexLock accessUsers(u"AccessUsers");
      AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
      AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = AccessProfile{}; });
    }
    auto profiles = AccessProfileCache.Get();
    auto cached = profiles->find(userId);
    if (cached != profiles->end()) profile = cached->second;
  }

  std::u16string lastLog;
  TimeToText(account.LastLog, lastLog, 0);
  reply += Format(u"<access><pass>%s</pass><enabled>%d</enabled><level>%d</level><lastlog>%s</lastlog>"
                  u"<colorscheme>%d</colorscheme></access></velmo30>\r\n",
                  kPasswordPlaceholder, account.Enabled == 1 ? 1 : 0, account.Level, lastLog, profile.colorscheme);
  return reply;
}

std::u16string CDbWeb30::QueryCurrentUser(const ApiParamMap& params, bool json) {
  std::u16string reply(kConsoleDeclaration);
  reply += u"<velmo30>";
  int32_t id = WideTextToInt(ApiParam(params, u"admin_id"));
  int32_t accessType = WideTextToInt(ApiParam(params, u"access_type"));
  auto users = UserCache.Get();
  auto found = id >= 0 ? users->find(static_cast<uint32_t>(id)) : users->end();
  if (found != users->end()) {
    const UserComputerRecord& user = found->second;
    reply += Format(u"<user><name>%s</name><access_type>%d</access_type><groupid>%d</groupid><quotaid>%d</quotaid>"
                    u"<restrictionid>%d</restrictionid><enabled>%d</enabled><removed>%d</removed></user>",
                    XmlCellText(user.Name), accessType, user.GroupID, user.QuotaID, user.RestrictionID,
                    user.Enabled == 1 ? 1 : 0, user.Removed == 1 ? 1 : 0);
  }
  reply += u"</velmo30>\r\n";
  if (!json) return reply;
  // UTF-8 both ways, so that every character of the name survives.
  return XmlReplyToJson(reply);
}
