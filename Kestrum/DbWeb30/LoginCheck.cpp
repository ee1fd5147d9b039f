// The login check of every request with credentials or a session token, and the desktop
// clients' session list.
//
// Names are compared with only the letters a to z folded, as the server has always done;
// every other character compares by its code unit. An empty password never authenticates.
#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "common/GlobalMutexLock.h"
#include "common/Guid.h"
#include "common/Md5.h"
#include "common/StringUtil.h"

#include <iterator>

namespace {

constexpr std::u16string_view kClientWindowsPrefix = u"CLIENT_USER_WINDOWS-";
constexpr std::u16string_view kClientUserPrefix = u"CLIENT_USER-";
constexpr std::u16string_view kClientComputerPrefix = u"CLIENT_COMPUTER-";
// A last-login time is written at most this often for token checks of one account.
constexpr time_t kLastLogWriteInterval = 5;
constexpr size_t kPasswordMd5CacheLimit = 2000;
// Only passwords that were right are kept, and never more than this many bytes of them.
constexpr size_t kPasswordMd5CacheBytes = 1024 * 1024;
constexpr size_t kPasswordMd5EntryOverhead = 96;
// Open sessions kept per console account. Clients that send their password with every request
// get a new session each time; without a bound the stored profile would grow all day.
constexpr size_t kMaxSessionsPerAccount = 64;

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

// text, upper-cased in ASCII, equals upper; without making a copy, as logins compare against
// every cached name.
bool EqualsUpperAscii(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::u16string WithoutChar(std::u16string_view text, char16_t drop) {
  std::u16string out;
  for (char16_t c : text)
    if (c != drop) out.push_back(c);
  return out;
}

// The first user, in ascending ID and not removed, whose name equals upperName.
bool FindUserByUpperName(const CDbWeb30::UserMap& users, const std::u16string& upperName, uint32_t& id) {
  for (const auto& [userId, user] : users) {
    if (user.Removed == 1) continue;
    if (EqualsUpperAscii(user.Name, upperName)) {
      id = userId;
      return true;
    }
  }
  return false;
}

// Splits what follows a client prefix into the client key and the account name.
void SplitClientName(const std::u16string& rest, std::u16string& key, std::u16string& account) {
  size_t hyphen = rest.find(u'-');
  if (hyphen == std::u16string::npos) {
    key.clear();
    account = rest;
  } else {
    key = rest.substr(0, hyphen);
    account = hyphen + 1 < rest.size() ? rest.substr(hyphen + 1) : rest;
  }
  if (key.empty() || account.empty()) {
    size_t first = account.find(u'-');
    if (first != std::u16string::npos && account.find(u'-', first + 1) == std::u16string::npos) {
      key = account.substr(0, first);
      account = account.substr(first + 1);
    }
  }
}

}  // namespace

std::u16string CDbWeb30::GetPasswordMd5(const std::u16string& password) {
  {
    std::lock_guard<std::mutex> lock(passwordMd5Mutex_);
    if (PasswordMd5Cache.size() > kPasswordMd5CacheLimit) {
      PasswordMd5Cache.clear();
      passwordMd5CacheBytes_ = 0;
    }
    auto found = PasswordMd5Cache.find(password);
    if (found != PasswordMd5Cache.end()) return found->second;
  }
  return PasswordMd5Hex(password);
}

void CDbWeb30::RememberPasswordMd5(const std::u16string& password) {
  std::u16string digest = PasswordMd5Hex(password);
  size_t bytes = (password.size() + digest.size()) * sizeof(char16_t) + kPasswordMd5EntryOverhead;
  if (bytes > kPasswordMd5CacheBytes) return;
  std::lock_guard<std::mutex> lock(passwordMd5Mutex_);
  if (PasswordMd5Cache.count(password)) return;
  if (PasswordMd5Cache.size() > kPasswordMd5CacheLimit || passwordMd5CacheBytes_ + bytes > kPasswordMd5CacheBytes) {
    PasswordMd5Cache.clear();
    passwordMd5CacheBytes_ = 0;
  }
  PasswordMd5Cache.emplace(password, std::move(digest));
  passwordMd5CacheBytes_ += bytes;
}

bool CDbWeb30::PasswordMatches(const std::u16string& password, const std::u16string& storedDigest) {
  if (password.empty() || !DigestTextEquals(GetPasswordMd5(password), storedDigest)) return false;
  RememberPasswordMd5(password);
  return true;
}

size_t CDbWeb30::PasswordMd5CacheSize() {
  std::lock_guard<std::mutex> lock(passwordMd5Mutex_);
  return PasswordMd5Cache.size();
}

void CDbWeb30::RegisterClientSession(int32_t accessType, const std::u16string& windowsAccount,
                                     const std::u16string& peerHost, const AccessAccountRecord& account, int32_t id,
                                     const std::u16string& clientKey) {
  CGlobalMutexLock lock(u"ClientLogin");
  time_t now = Now();
  for (auto it = ClientSessions.begin(); it != ClientSessions.end(); ++it) {
    if (it->clientKey != clientKey) continue;
    if (it->accessType == accessType && it->id == id) {
      it->lastSeen = now;
      return;
    }
    // The key now names another user or computer: the old entry must not lead the job
    // pipeline to this caller's computer, nor this caller's jobs to the old one.
    ClientSessions.erase(it);
    break;
  }
  ClientSession session;
  session.accessType = accessType;
  session.id = id;
  session.windowsAccount = windowsAccount;
  session.peerHost = peerHost;
  session.clientKey = clientKey;
  session.account = account;
  session.lastSeen = now;
  ClientSessions.push_back(std::move(session));
}

bool CDbWeb30::CheckLogin(LoginCheck& check) {
  auto settings = Settings();
  check.isConnector = false;
  check.printReleaseMode = settings->PrsMode;
  if (check.name.empty() && check.sessionToken.empty()) return false;

  std::u16string upperName = UpperAscii(check.name);
  const std::u16string prefix = UpperAscii(kConnectorLoginPrefix);
  if (StartsWith(upperName, prefix)) {
    check.isConnector = true;
    ReplaceAll(upperName, prefix, u"");
  }
  int32_t clientKind = 0;
  const std::pair<std::u16string_view, int32_t> clientPrefixes[] = {
      {kClientWindowsPrefix, kAccessClientWindowsUser},
      {kClientUserPrefix, kAccessClientUser},
      {kClientComputerPrefix, kAccessClientComputer}};
  for (const auto& [clientPrefix, kind] : clientPrefixes) {
    if (!StartsWith(upperName, clientPrefix)) continue;
    check.isClient = true;
    ReplaceAll(upperName, clientPrefix, u"");
    clientKind = kind;
  }
  if (check.isConnector) return CheckConnectorLogin(check, upperName);
  if (check.isClient) return CheckClientLogin(check, upperName, clientKind);
  return CheckConsoleLogin(check, upperName);
}

std::u16string CDbWeb30::LoginThrottleAccount(const std::u16string& name) {
  std::u16string upperName = UpperAscii(name);
  const std::u16string prefix = UpperAscii(kConnectorLoginPrefix);
  if (StartsWith(upperName, prefix)) {
    // A print server by any spelling of its name, with or without backslashes.
    ReplaceAll(upperName, prefix, u"");
    const std::u16string bare = WithoutChar(upperName, u'\\');
    auto names = ComputerNames(ComputerCache.Get());
    for (const std::u16string& each : {bare, u"\\\\" + bare, u"\\" + bare}) {
      auto it = names->ids.find(each);
      if (it != names->ids.end()) return u"ps:" + IntToText(static_cast<int32_t>(it->second.front()));
    }
    return u"ps?" + bare;
  }
  // A user's password is checked under the console name and under "CLIENT_USER-<key>-<name>"
  // with any key: all of them count as that user.
  if (StartsWith(upperName, kClientUserPrefix) && !StartsWith(upperName, kClientWindowsPrefix)) {
    std::u16string key, account;
    SplitClientName(upperName.substr(kClientUserPrefix.size()), key, account);
    upperName = account;
  }
  uint32_t userId = 0;
  if (FindUserByUpperName(*UserCache.Get(), upperName, userId)) return u"user:" + IntToText(static_cast<int32_t>(userId));
  return u"user?" + upperName;
}

std::shared_ptr<const CDbWeb30::ComputerNameIndex> CDbWeb30::ComputerNames(
    const std::shared_ptr<const ComputerMap>& computers) {
  std::lock_guard<std::mutex> lock(computerNamesMutex_);
  if (computerNames_ && computerNames_->of == computers) return computerNames_;
  auto index = std::make_shared<ComputerNameIndex>();
  index->of = computers;
  for (const auto& [id, computer] : *computers)
    if (computer.Removed != 1) index->ids[UpperAscii(computer.Name)].push_back(id);
  computerNames_ = index;
  return index;
}

bool CDbWeb30::CheckConnectorLogin(LoginCheck& check, const std::u16string& serverName) {
  auto findServer = [&](uint32_t& id, AccessAccountRecord& account, bool& refused) {
    auto computers = ComputerCache.Get();
    auto servers = AccessServerCache.Get();
    auto names = ComputerNames(computers);
    // The first computer, by id, named as the connector says, with or without its backslashes.
    bool found = false;
    uint32_t first = 0;
    for (const std::u16string& name : {serverName, u"\\\\" + serverName, u"\\" + serverName}) {
      auto it = names->ids.find(name);
      if (it != names->ids.end() && (!found || it->second.front() < first)) {
        first = it->second.front();
        found = true;
      }
    }
    if (!found) return false;
    auto server = servers->find(first);
    if (server == servers->end()) {
      refused = true;
      return false;
    }
    id = first;
    account = server->second;
    return true;
  };

  uint32_t serverId = 0;
  AccessAccountRecord account;
  bool refused = false;
  bool found = findServer(serverId, account, refused);
  if (refused) return false;
  // A name of nothing but backslashes names no computer: a connector that sends one could not
  // read its own settings, and must not rename the print server to nothing.
  const std::u16string givenName =
      check.name.size() > kConnectorLoginPrefix.size() ? check.name.substr(kConnectorLoginPrefix.size()) : u"";
  const bool named = givenName.find_first_not_of(u'\\') != std::u16string::npos;
  if (!found && named && !check.password.empty()) {
    // A print server that was renamed: its account is known by the connector password, and
    // its computer takes the name the connector now gives.
    std::u16string digest = GetPasswordMd5(check.password);
    auto servers = AccessServerCache.Get();
    for (const auto& [computerId, server] : *servers) {
      if (!DigestTextEquals(digest, server.Pass)) continue;
      auto computers = ComputerCache.Get();
      auto computer = computers->find(computerId);
      if (computer == computers->end()) continue;
      const UserComputerRecord& old = computer->second;
      if (!DbEngine.ChangeComputer(computerId, old.GroupID, old.QuotaID, old.RestrictionID, givenName, old.Enabled))
        continue;
      UserComputerRecord renamed = old;
      if (!DbEngine.QuickGetComputer(static_cast<int32_t>(computerId), renamed)) renamed.Name = givenName;
      ComputerCache.Update([&](ComputerMap& map) { map[computerId] = renamed; });
      found = findServer(serverId, account, refused);
      break;
    }
  }
  if (!found) return false;
  {
    auto computers = ComputerCache.Get();
    auto computer = computers->find(serverId);
    if (computer == computers->end() || computer->second.Removed == 1) return false;
  }
  if (account.Enabled == 0) return false;
  // An account without a password does not let a connector in without one either.
  if (!PasswordMatches(check.password, account.Pass)) return false;
  check.printServerId = static_cast<int32_t>(serverId);
  check.accessType = account.Level;
  ConnectorCameBack(check.printServerId);
  return true;
}

bool CDbWeb30::CheckClientLogin(LoginCheck& check, std::u16string rest, int32_t kind) {
  std::u16string clientKey, accountName;
  SplitClientName(rest, clientKey, accountName);
  AccessAccountRecord clientAccount;
  clientAccount.Level = kind;
  uint32_t clientId = 0;

  if (kind == kAccessClientUser) {
    auto users = UserCache.Get();
    uint32_t userId = 0;
    if (!FindUserByUpperName(*users, accountName, userId)) return false;
    auto accounts = AccessUserCache.Get();
    auto found = accounts->find(userId);
    if (found == accounts->end()) return false;
    clientAccount = found->second;
    clientAccount.Level = kind;
    if (clientAccount.Enabled == 0) return false;
    if (!PasswordMatches(check.password, clientAccount.Pass)) return false;
    clientId = userId;
  } else if (kind == kAccessClientWindowsUser) {
    // The Windows account the Negotiate exchange proved; nothing else names the user.
    if (check.windowsAccount.empty()) return false;
    std::u16string windowsName = UpperAscii(check.windowsAccount);
    auto users = UserCache.Get();
    if (!FindUserByUpperName(*users, windowsName, clientId) &&
        !FindUserByUpperName(*users, u"\\\\" + windowsName, clientId))
      return false;
  } else {
    std::u16string host = WithoutChar(UpperAscii(check.peerHostName), u'\\');
    if (host.empty()) return false;
    auto computers = ComputerCache.Get();
    bool found = false;
    for (const auto& [computerId, computer] : *computers) {
      if (computer.Removed == 1) continue;
      if (WithoutChar(UpperAscii(computer.Name), u'\\') == host) {
        clientId = computerId;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  RegisterClientSession(kind, check.windowsAccount, check.peerHostName, clientAccount, static_cast<int32_t>(clientId),
                        clientKey);
  check.clientId = static_cast<int32_t>(clientId);
  check.accessType = kind;
  return true;
}

void CDbWeb30::IssueSessionToken(AccessProfile& profile, int32_t remember, std::u16string& token, time_t& expiry) {
  expiry = Now() + (remember == 1 ? 365 : 1) * 24 * 60 * 60;
  token = NewGuidTextDashed();
  if (token.empty()) return;
  while (profile.cookies.size() >= kMaxSessionsPerAccount) {
    auto oldest = profile.cookies.begin();
    for (auto it = profile.cookies.begin(); it != profile.cookies.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    profile.cookies.erase(oldest);
  }
  AddAccessSession(profile, token, expiry);
}

bool CDbWeb30::CheckConsoleLogin(LoginCheck& check, const std::u16string& upperName) {
  auto settings = Settings();
  const time_t now = Now();

  if (settings->DisableLogin) {
    auto users = UserCache.Get();
    auto accounts = AccessUserCache.Get();
    auto account = accounts->find(1);
    if (users->count(1) && account != accounts->end()) {
      AccessProfile profile = MakeAccessProfile(account->second.Info, now);
      check.userId = 1;
      check.accessType = account->second.Level;
      check.colourScheme = profile.colorscheme;
      return true;
    }
  }

  // Logout: the token's session ends; the request goes on without a token.
  if (check.sessionToken.find(u"_remove") != std::u16string::npos) {
    ReplaceAll(check.sessionToken, u"_remove", u"");
    const std::u16string digest = AccessSessionDigest(check.sessionToken);
    CGlobalMutexLock lock(u"AccessUsers");
    auto profiles = AccessProfileCache.Get();
    auto users = UserCache.Get();
    auto accounts = AccessUserCache.Get();
    for (const auto& [userId, profile] : *profiles) {
      if (!profile.cookies.count(digest) || !users->count(userId) || !accounts->count(userId)) continue;
      AccessProfile changed = profile;
      RemoveAccessSession(changed, check.sessionToken);
      AccessAccountRecord account = accounts->at(userId);
      account.Info = AccessProfileToXml(changed, now);
      AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = changed; });
      AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
      DbEngine.ChangeAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.LastLog, account.Info);
      break;
    }
    check.sessionToken.clear();
  }

  if (!check.sessionToken.empty()) {
    const std::u16string digest = AccessSessionDigest(check.sessionToken);
    auto profiles = AccessProfileCache.Get();
    for (const auto& [userId, profile] : *profiles) {
      auto cookie = profile.cookies.find(digest);
      if (cookie == profile.cookies.end()) continue;
      check.sessionExpiry = cookie->second;
      if (cookie->second <= now) continue;
      auto users = UserCache.Get();
      auto accounts = AccessUserCache.Get();
      auto user = users->find(userId);
      auto account = accounts->find(userId);
      if (user == users->end() || account == accounts->end()) continue;
      if (account->second.Enabled == 0 || user->second.Enabled != 1 || user->second.Removed == 1) continue;

      CGlobalMutexLock lock(u"AccessUsers");
      AccessAccountRecord current = account->second;
      {
        auto latest = AccessUserCache.Get();
        auto again = latest->find(userId);
        if (again != latest->end()) current = again->second;
      }
      const bool writeLastLog = current.LastLog + kLastLogWriteInterval < now;
      current.LastLog = now;
      AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = current; });
      check.userId = static_cast<int32_t>(userId);
      check.accessType = current.Level;
      check.colourScheme = profile.colorscheme;
      if (writeLastLog)
        DbEngine.ChangeAccessUsers(userId, current.Pass, current.Enabled, current.Level, now, current.Info);
      return true;
    }
  }

  if (check.name.empty()) return false;

  auto users = UserCache.Get();
  uint32_t userId = 0;
  if (!FindUserByUpperName(*users, upperName, userId)) return CreateWindowsUser(check);
  // A disabled user's sessions are refused; so is a new login.
  if (users->at(userId).Enabled != 1) return false;

  auto accounts = AccessUserCache.Get();
  auto found = accounts->find(userId);
  if (found == accounts->end()) {
    int32_t isAdmin = 0;
    if (!settings->DefEnableWindowsUsersLogon || !WindowsLogon(check.name, check.password, isAdmin, check.busy)) return false;
    return CreateWindowsAccount(userId, check, isAdmin);
  }

  AccessAccountRecord account = found->second;
  AccessProfile profile = MakeAccessProfile(account.Info, now);
  check.colourScheme = profile.colorscheme;
  if (account.Enabled == 0) return false;

  bool passwordMatches = PasswordMatches(check.password, account.Pass);
  int32_t isAdmin = 0;
  if (!passwordMatches) {
    // With Windows logons on, the Windows password becomes the console password.
    if (!settings->DefEnableWindowsUsersLogon || !WindowsLogon(check.name, check.password, isAdmin, check.busy)) return false;
    account.Pass = PasswordMd5Hex(check.password);
  }

  // One read-modify-write of the account's profile at a time, so that two logins at once
  // both keep their session.
  CGlobalMutexLock lock(u"AccessUsers");
  auto profiles = AccessProfileCache.Get();
  auto cached = profiles->find(userId);
  AccessProfile changed = cached != profiles->end() ? cached->second : AccessProfile{};
  std::u16string token;
  time_t expiry = 0;
  IssueSessionToken(changed, check.remember, token, expiry);
  account.Info = AccessProfileToXml(changed, now);
  account.LastLog = now;
  if (!DbEngine.ChangeAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.LastLog, account.Info))
    return false;
  AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = changed; });
  AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
  check.userId = static_cast<int32_t>(userId);
  check.accessType = account.Level;
  check.colourScheme = changed.colorscheme;
  check.sessionToken = token;
  check.sessionExpiry = expiry;
  return true;
}

bool CDbWeb30::CreateWindowsAccount(uint32_t userId, LoginCheck& check, int32_t isAdmin) {
  AccessProfile profile;
  std::u16string token;
  time_t expiry = 0;
  IssueSessionToken(profile, check.remember, token, expiry);
  AccessAccountRecord account;
  account.Pass = PasswordMd5Hex(check.password);
  account.Enabled = 1;
  account.Level = isAdmin ? kAccessAdministrator : kAccessWebUser;
  account.LastLog = Now();
  account.Info = AccessProfileToXml(profile, account.LastLog);
  if (!DbEngine.AddNewAccessUsers(userId, account.Pass, account.Enabled, account.Level, account.Info)) return false;
  {
    CGlobalMutexLock lock(u"AccessUsers");
    AccessUserCache.Update([&](AccessAccountMap& map) { map[userId] = account; });
    AccessProfileCache.Update([&](AccessProfileMap& map) { map[userId] = profile; });
  }
  check.userId = static_cast<int32_t>(userId);
  check.accessType = account.Level;
  check.colourScheme = profile.colorscheme;
  check.sessionToken = token;
  check.sessionExpiry = expiry;
  return true;
}

bool CDbWeb30::CreateWindowsUser(LoginCheck& check) {
  auto settings = Settings();
  int32_t isAdmin = 0;
  if (!settings->DefEnableWindowsUsersLogon || !WindowsLogon(check.name, check.password, isAdmin, check.busy)) return false;

  int32_t groupId = settings->DefUserGroupID;
  if (settings->DefUserGroupAutodetect) {
    uint32_t found = 0;
    // A group look-up that failed makes no user: it would land in the wrong group.
    if (DbEngine.FindGroupIdByObjectName(check.name, found) == CDbEngine::Lookup::kFailed) return false;
    if (found != 0) groupId = static_cast<int32_t>(found);
  }
  uint32_t restrictionId = DbEngine.AddNewRestriction(
      settings->DefUserRestrictionIsPagesOver, settings->DefUserRestrictionPagesOver,
      settings->DefUserRestrictionIsSizeOver, settings->DefUserRestrictionSizeMegOver,
      settings->DefUserRestrictionIsDocTitle, settings->DefUserRestrictionDocTitle, settings->DefUserRestrictionIsColor,
      settings->DefUserRestrictionDuplex);
  uint32_t quotaId = DbEngine.AddNewQuota(settings->DefUserQuotaAccount, settings->DefUserQuotaAccountType,
                                          settings->DefUserQuotaIsUpdate, settings->DefUserQuotaUpdateType,
                                          settings->DefUserQuotaUpdateMuch, settings->DefUserQuotaUpdateWhen);
  uint32_t userId = DbEngine.AddNewUser(groupId, static_cast<int32_t>(quotaId), static_cast<int32_t>(restrictionId),
                                        check.name, 1);
  if (userId == 0) return false;
  if (!CreateWindowsAccount(userId, check, isAdmin)) return false;

  CacheReloadFlags reload;
  reload.ReloadAccessUsers = reload.ReloadAccessServers = reload.ReloadQuotas = reload.ReloadRestrictions =
      reload.ReloadUsers = 1;
  ReloadChanged(reload);
  return true;
}
