#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/Registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr time_t kDay = 24 * 60 * 60;

class LoginCheckTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    admin_ = AddUser(u"Admin");
    AddAccount(admin_, u"secret", 1);
    clerk_ = AddUser(u"Clerk7");
    AddAccount(clerk_, u"clerkpass", 0);
    printServer_ = Engine().AddNewComputer(0, 0, 0, u"PS01", 1);
    ASSERT_TRUE(Engine().AddNewAccessServers(printServer_, PasswordMd5Hex(u"connpass"), 1, 2));
    workstation_ = Engine().AddNewComputer(0, 0, 0, u"WS1", 1);
    web_->Load();
  }
  LoginCheck Login(const std::u16string& name, const std::u16string& password) {
    LoginCheck check;
    check.name = name;
    check.password = password;
    return check;
  }
  LoginCheck Token(const std::u16string& token) {
    LoginCheck check;
    check.sessionToken = token;
    return check;
  }
  std::vector<ClientSession> Sessions() {
    CGlobalMutexLock lock(u"ClientLogin");
    return {web_->ClientSessions.begin(), web_->ClientSessions.end()};
  }
  AccessAccountRecord StoredAccount(uint32_t id) {
    AccessAccountRecord record;
    EXPECT_TRUE(Engine().QuickGetAccessUsers(static_cast<int32_t>(id), record));
    return record;
  }

  uint32_t admin_ = 0, clerk_ = 0, printServer_ = 0, workstation_ = 0;
};

TEST_F(LoginCheckTest, Connectors) {
  struct Case {
    std::u16string name;
    std::u16string password;
    bool accepted;
  };
  const std::u16string prefix(kConnectorLoginPrefix);
  const Case cases[] = {
      {prefix + u"PS01", u"connpass", true},
      {u"velmora_connector-ps01", u"connpass", true},
      {prefix + u"\\\\PS01", u"connpass", true},
      {prefix + u"PS01", u"wrong", false},
      {prefix + u"PS01", u"", false},
      {prefix + u"WS1", u"connpass", false},  // a computer without a connector account
  };
  for (const Case& c : cases) {
    LoginCheck check = Login(c.name, c.password);
    EXPECT_EQ(web_->CheckLogin(check), c.accepted) << std::string(c.name.begin(), c.name.end());
    EXPECT_TRUE(check.isConnector);
    if (c.accepted) {
      EXPECT_EQ(check.printServerId, static_cast<int32_t>(printServer_));
      EXPECT_EQ(check.accessType, kAccessConnector);
    }
  }
}

TEST_F(LoginCheckTest, ConnectorOfARenamedPrintServerRenamesItsComputer) {
  LoginCheck check = Login(std::u16string(kConnectorLoginPrefix) + u"PS-NEW", u"connpass");
  ASSERT_TRUE(web_->CheckLogin(check));
  EXPECT_EQ(check.printServerId, static_cast<int32_t>(printServer_));
  UserComputerRecord computer;
  ASSERT_TRUE(Engine().QuickGetComputer(static_cast<int32_t>(printServer_), computer));
  EXPECT_NE(computer.Name.find(u"PS-NEW"), std::u16string::npos);
  EXPECT_NE(web_->ComputerCache.Get()->at(printServer_).Name.find(u"PS-NEW"), std::u16string::npos);
}

TEST_F(LoginCheckTest, AnEmptyPrintServerNameRenamesNothing) {
  for (const char16_t* name : {u"", u"\\\\"}) {
    LoginCheck check = Login(std::u16string(kConnectorLoginPrefix) + name, u"connpass");
    EXPECT_FALSE(web_->CheckLogin(check));
  }
  UserComputerRecord computer;
  ASSERT_TRUE(Engine().QuickGetComputer(static_cast<int32_t>(printServer_), computer));
  EXPECT_NE(computer.Name.find(u"PS01"), std::u16string::npos);
  LoginCheck again = Login(std::u16string(kConnectorLoginPrefix) + u"PS01", u"connpass");
  EXPECT_TRUE(web_->CheckLogin(again));
}

TEST_F(LoginCheckTest, ConnectorRefusedWhenDisabledOrWithoutPassword) {
  ASSERT_TRUE(Engine().ChangeAccessServers(printServer_, PasswordMd5Hex(u"connpass"), 0, 2, now_));
  web_->ReloadChanged(CacheReloadFlags{.ReloadAccessServers = 1});
  LoginCheck disabled = Login(std::u16string(kConnectorLoginPrefix) + u"PS01", u"connpass");
  EXPECT_FALSE(web_->CheckLogin(disabled));

  // An account without a password lets no connector in without one.
  ASSERT_TRUE(Engine().ChangeAccessServers(printServer_, u"", 1, 2, now_));
  web_->ReloadChanged(CacheReloadFlags{.ReloadAccessServers = 1});
  LoginCheck empty = Login(std::u16string(kConnectorLoginPrefix) + u"PS01", u"");
  EXPECT_FALSE(web_->CheckLogin(empty));
}

TEST_F(LoginCheckTest, DesktopClientsOfTheThreeKinds) {
  struct Case {
    std::u16string name;
    std::u16string password;
    std::u16string windowsAccount;
    std::u16string peerHost;
    bool accepted;
    int32_t kind;
    uint32_t id;
    std::u16string key;
  };
  const Case cases[] = {
      {u"CLIENT_USER-ABC-clerk7", u"clerkpass", u"", u"", true, 4, clerk_, u"ABC"},
      {u"client_user--ABC-CLERK7", u"clerkpass", u"", u"", true, 4, clerk_, u"ABC"},
      {u"CLIENT_USER-CLERK7", u"clerkpass", u"", u"", true, 4, clerk_, u""},
      {u"CLIENT_USER-ABC-CLERK7", u"wrong", u"", u"", false, 4, 0, u""},
      {u"CLIENT_USER-ABC-CLERK7", u"", u"", u"", false, 4, 0, u""},
      {u"CLIENT_USER-ABC-NOBODY", u"clerkpass", u"", u"", false, 4, 0, u""},
      {u"CLIENT_USER_WINDOWS-K1-x", u"", u"DOM\\clerk7", u"", false, 3, 0, u""},
      {u"CLIENT_USER_WINDOWS-K1-x", u"", u"clerk7", u"", true, 3, clerk_, u"K1"},
      {u"CLIENT_USER_WINDOWS-K1-x", u"", u"", u"", false, 3, 0, u""},
      {u"CLIENT_COMPUTER-K2-x", u"", u"", u"\\\\ws1", true, 5, workstation_, u"K2"},
      {u"CLIENT_COMPUTER-K2-x", u"", u"", u"", false, 5, 0, u""},
      {u"CLIENT_COMPUTER-K2-x", u"", u"", u"\\\\WS9", false, 5, 0, u""},
  };
  for (const Case& c : cases) {
    {
      CGlobalMutexLock lock(u"ClientLogin");
      web_->ClientSessions.clear();
    }
    LoginCheck check = Login(c.name, c.password);
    check.windowsAccount = c.windowsAccount;
    check.peerHostName = c.peerHost;
    EXPECT_EQ(web_->CheckLogin(check), c.accepted) << std::string(c.name.begin(), c.name.end());
    EXPECT_TRUE(check.isClient);
    EXPECT_FALSE(check.isConnector);
    auto sessions = Sessions();
    if (!c.accepted) {
      EXPECT_TRUE(sessions.empty());
      continue;
    }
    EXPECT_EQ(check.accessType, c.kind);
    EXPECT_EQ(check.clientId, static_cast<int32_t>(c.id));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].clientKey, c.key);
    EXPECT_EQ(sessions[0].accessType, c.kind);
    EXPECT_EQ(sessions[0].id, static_cast<int32_t>(c.id));
    EXPECT_EQ(sessions[0].account.Level, c.kind);
  }
}

TEST_F(LoginCheckTest, AClientKeyTakenOverByAnotherUserIsReplaced) {
  LoginCheck first = Login(u"CLIENT_USER-ABC-CLERK7", u"clerkpass");
  ASSERT_TRUE(web_->CheckLogin(first));
  now_ += 10;
  LoginCheck again = Login(u"CLIENT_USER-ABC-CLERK7", u"clerkpass");
  ASSERT_TRUE(web_->CheckLogin(again));
  auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].lastSeen, now_.load());

  LoginCheck other = Login(u"CLIENT_USER-ABC-ADMIN", u"secret");
  ASSERT_TRUE(web_->CheckLogin(other));
  sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, static_cast<int32_t>(admin_));
}

TEST_F(LoginCheckTest, ConsolePasswordTokenLogoutAndExpiry) {
  LoginCheck login = Login(u"admin", u"secret");
  ASSERT_TRUE(web_->CheckLogin(login));
  EXPECT_EQ(login.userId, static_cast<int32_t>(admin_));
  EXPECT_EQ(login.accessType, kAccessAdministrator);
  ASSERT_EQ(login.sessionToken.size(), 36u);
  EXPECT_EQ(login.sessionExpiry, now_ + kDay);
  // The stored profile holds the session by its digest only.
  std::u16string info = StoredAccount(admin_).Info;
  EXPECT_EQ(info.find(login.sessionToken), std::u16string::npos);
  EXPECT_NE(info.find(AccessSessionDigest(login.sessionToken)), std::u16string::npos);

  now_ += kDay - 1;
  LoginCheck token = Token(login.sessionToken);
  ASSERT_TRUE(web_->CheckLogin(token));
  EXPECT_EQ(token.userId, static_cast<int32_t>(admin_));
  EXPECT_EQ(token.accessType, kAccessAdministrator);

  now_ += 1;
  LoginCheck expired = Token(login.sessionToken);
  EXPECT_FALSE(web_->CheckLogin(expired));
  EXPECT_EQ(expired.sessionExpiry, login.sessionExpiry);

  now_ -= 10;
  LoginCheck logout = Token(login.sessionToken + u"_remove");
  EXPECT_FALSE(web_->CheckLogin(logout));
  EXPECT_TRUE(logout.sessionToken.empty());
  LoginCheck after = Token(login.sessionToken);
  EXPECT_FALSE(web_->CheckLogin(after));
  EXPECT_EQ(StoredAccount(admin_).Info.find(AccessSessionDigest(login.sessionToken)), std::u16string::npos);

  // A logout that also carries the password logs in anew.
  LoginCheck relogin = Login(u"Admin", u"secret");
  relogin.sessionToken = login.sessionToken + u"_remove";
  relogin.remember = 1;
  ASSERT_TRUE(web_->CheckLogin(relogin));
  EXPECT_EQ(relogin.sessionExpiry, now_ + 365 * kDay);
  EXPECT_NE(relogin.sessionToken, login.sessionToken);
}

TEST_F(LoginCheckTest, ConsoleRefusals) {
  struct Case {
    std::u16string name;
    std::u16string password;
  };
  const Case cases[] = {
      {u"", u""},          {u"admin", u"Secret"}, {u"admin", u""},   {u"nobody", u"secret"},
      {u"admin ", u"secret"}, {u"ADMİN", u"secret"},
  };
  for (const Case& c : cases) {
    LoginCheck check = Login(c.name, c.password);
    EXPECT_FALSE(web_->CheckLogin(check)) << std::string(c.name.begin(), c.name.end());
    EXPECT_FALSE(check.isClient);
    EXPECT_FALSE(check.isConnector);
  }
}

TEST_F(LoginCheckTest, OnlyAsciiLettersFoldInNames) {
  uint32_t accented = AddUser(u"\u00e4rzte");
  AddAccount(accented, u"pw", 0);
  web_->ReloadChanged(CacheReloadFlags{.ReloadUsers = 1, .ReloadAccessUsers = 1});
  LoginCheck same = Login(u"\u00e4RZTE", u"pw");
  EXPECT_TRUE(web_->CheckLogin(same));
  LoginCheck otherCase = Login(u"\u00c4rzte", u"pw");
  EXPECT_FALSE(web_->CheckLogin(otherCase));
}

TEST_F(LoginCheckTest, DisabledUserOrAccountIsRefused) {
  LoginCheck login = Login(u"Clerk7", u"clerkpass");
  ASSERT_TRUE(web_->CheckLogin(login));
  ASSERT_TRUE(Engine().ChangeUser(clerk_, 0, 0, 0, u"Clerk7", 0));
  web_->ReloadChanged(CacheReloadFlags{.ReloadUsers = 1});
  LoginCheck token = Token(login.sessionToken);
  EXPECT_FALSE(web_->CheckLogin(token));
  LoginCheck again = Login(u"Clerk7", u"clerkpass");
  EXPECT_FALSE(web_->CheckLogin(again));

  ASSERT_TRUE(Engine().ChangeAccessUsers(admin_, PasswordMd5Hex(u"secret"), 0, 1, now_, u""));
  web_->ReloadChanged(CacheReloadFlags{.ReloadAccessUsers = 1});
  LoginCheck admin = Login(u"admin", u"secret");
  EXPECT_FALSE(web_->CheckLogin(admin));
}

TEST_F(LoginCheckTest, TokenChecksWriteTheLastLoginAtMostEveryFiveSeconds) {
  LoginCheck login = Login(u"admin", u"secret");
  ASSERT_TRUE(web_->CheckLogin(login));
  const time_t loggedIn = now_;
  now_ += 3;
  LoginCheck first = Token(login.sessionToken);
  ASSERT_TRUE(web_->CheckLogin(first));
  EXPECT_EQ(StoredAccount(admin_).LastLog, loggedIn);
  now_ += 3;  // 3 seconds after the previous check
  LoginCheck second = Token(login.sessionToken);
  ASSERT_TRUE(web_->CheckLogin(second));
  EXPECT_EQ(StoredAccount(admin_).LastLog, loggedIn);
  now_ += 6;
  LoginCheck third = Token(login.sessionToken);
  ASSERT_TRUE(web_->CheckLogin(third));
  EXPECT_EQ(StoredAccount(admin_).LastLog, now_.load());
}

TEST_F(LoginCheckTest, DisableLoginServesUserOne) {
  LoginCheck none;
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", 1), 1);
  Engine().LoadSettings();
  EXPECT_FALSE(web_->CheckLogin(none));
  LoginCheck anyone = Login(u"whoever", u"x");
  ASSERT_TRUE(web_->CheckLogin(anyone));
  EXPECT_EQ(anyone.userId, 1);
  EXPECT_EQ(anyone.accessType, kAccessAdministrator);
}

TEST_F(LoginCheckTest, WindowsPasswordBecomesTheConsolePassword) {
  ChangeSettings([](ServerSettings& s) { s.DefEnableWindowsUsersLogon = 1; });
  windowsUser_ = u"admin";
  windowsPassword_ = u"winpass";
  LoginCheck login = Login(u"admin", u"winpass");
  ASSERT_TRUE(web_->CheckLogin(login));
  EXPECT_EQ(StoredAccount(admin_).Pass, PasswordMd5Hex(u"winpass"));
  LoginCheck old = Login(u"admin", u"secret");
  EXPECT_FALSE(web_->CheckLogin(old));

  // Without the setting the Windows password is not asked.
  ChangeSettings([](ServerSettings& s) { s.DefEnableWindowsUsersLogon = 0; });
  windowsPassword_ = u"other";
  LoginCheck refused = Login(u"admin", u"other");
  EXPECT_FALSE(web_->CheckLogin(refused));
}

TEST_F(LoginCheckTest, AWindowsLogonCreatesTheUserAndItsAccount) {
  ChangeSettings([](ServerSettings& s) { s.DefEnableWindowsUsersLogon = 1; });
  windowsUser_ = u"newbie";
  windowsPassword_ = u"winpass";
  windowsAdmin_ = 1;
  LoginCheck login = Login(u"newbie", u"winpass");
  ASSERT_TRUE(web_->CheckLogin(login));
  EXPECT_EQ(login.accessType, kAccessAdministrator);
  auto users = web_->UserCache.Get();
  ASSERT_TRUE(users->count(static_cast<uint32_t>(login.userId)));
  EXPECT_EQ(users->at(static_cast<uint32_t>(login.userId)).Name, u"newbie");
  EXPECT_EQ(StoredAccount(static_cast<uint32_t>(login.userId)).Pass, PasswordMd5Hex(u"winpass"));
  LoginCheck token = Token(login.sessionToken);
  EXPECT_TRUE(web_->CheckLogin(token));
}

TEST_F(LoginCheckTest, PasswordDigestCacheEmptiesPastItsLimit) {
  for (int i = 0; i <= 2000; ++i) web_->RememberPasswordMd5(u"pw" + std::u16string(1, u'a' + i % 26) + std::u16string(i / 26 + 1, u'x'));
  EXPECT_EQ(web_->PasswordMd5CacheSize(), 2001u);
  EXPECT_EQ(web_->GetPasswordMd5(u"another"), PasswordMd5Hex(u"another"));
  EXPECT_EQ(web_->PasswordMd5CacheSize(), 0u);
}

TEST_F(LoginCheckTest, OnlyRightPasswordsAreCachedWithinABoundInBytes) {
  LoginCheck wrong = Login(u"admin", u"not the secret");
  EXPECT_FALSE(web_->CheckLogin(wrong));
  EXPECT_EQ(web_->PasswordMd5CacheSize(), 0u);
  LoginCheck right = Login(u"admin", u"secret");
  ASSERT_TRUE(web_->CheckLogin(right));
  EXPECT_EQ(web_->PasswordMd5CacheSize(), 1u);
  // Long passwords fill the byte bound long before the entry count: the cache starts over.
  for (int i = 0; i < 200; ++i)
    web_->RememberPasswordMd5(std::u16string(10000, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(i / 26 + 1, u'x'));
  EXPECT_LT(web_->PasswordMd5CacheSize(), 60u);
  const std::u16string huge(600000, u'p');  // above the bound alone: never kept
  web_->RememberPasswordMd5(huge);
  EXPECT_EQ(web_->GetPasswordMd5(huge), PasswordMd5Hex(huge));
  EXPECT_LT(web_->PasswordMd5CacheSize(), 60u);
}

TEST_F(LoginCheckTest, SessionsPerAccountAreBounded) {
  std::vector<std::u16string> tokens;
  for (int i = 0; i < 70; ++i) {
    now_ += 1;  // later logins expire later
    LoginCheck login = Login(u"admin", u"secret");
    ASSERT_TRUE(web_->CheckLogin(login));
    tokens.push_back(login.sessionToken);
  }
  EXPECT_EQ(web_->AccessProfileCache.Get()->at(admin_).cookies.size(), 64u);
  EXPECT_EQ(MakeAccessProfile(StoredAccount(admin_).Info, now_).cookies.size(), 64u);
  LoginCheck newest = Token(tokens.back());
  EXPECT_TRUE(web_->CheckLogin(newest));
  LoginCheck oldest = Token(tokens.front());
  EXPECT_FALSE(web_->CheckLogin(oldest));
}

TEST_F(LoginCheckTest, LoginsAtOnceAllKeepTheirSession) {
  std::vector<std::u16string> tokens(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      LoginCheck login = Login(u"admin", u"secret");
      if (web_->CheckLogin(login)) tokens[i] = login.sessionToken;
    });
  }
  for (auto& thread : threads) thread.join();
  AccessProfile stored = MakeAccessProfile(StoredAccount(admin_).Info, now_);
  for (const auto& token : tokens) {
    ASSERT_FALSE(token.empty());
    LoginCheck check = Token(token);
    EXPECT_TRUE(web_->CheckLogin(check));
    EXPECT_TRUE(HasAccessSession(stored, token, now_));
  }
}

}  // namespace
