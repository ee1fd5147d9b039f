#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace {

// The start of a run of test jobs that all fall on today, in the past: an hour ago, or
// midnight when the day is younger than that (the tests also run just after midnight).
time_t TodayBase() {
  const time_t now = time(nullptr);
  struct tm day {};
  localtime_r(&now, &day);
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return std::max(now - 3600, mktime(&day));
}

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

class SelfServiceTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    CAmount balance;
    balance.value = 12345;
    quota_ = Engine().AddNewQuota(balance, 1, 0, 0, CAmount{}, 0);
    group_ = Engine().AddNewGroup(0, 0, u"R&D", 1);
    alice_ = Engine().AddNewUser(static_cast<int32_t>(group_), static_cast<int32_t>(quota_), 0, u"alice", 1);
    bob_ = AddUser(u"bob");
    AddAccount(alice_, u"old-secret", 0);
    AddAccount(bob_, u"bob-secret", 0);
    web_->Load();
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    params.emplace(u"access_type", u"0");
    std::u16string download;
    return web_->Query(path, params, download);
  }
  std::u16string Id(uint32_t id) { return IntToText(static_cast<int32_t>(id)); }
  // Logs in by name and password; the session token, or empty when refused.
  std::u16string Login(const std::u16string& name, const std::u16string& password) {
    LoginCheck check;
    check.name = name;
    check.password = password;
    if (!web_->CheckLogin(check)) return {};
    return check.sessionToken;
  }
  bool TokenValid(const std::u16string& token) {
    LoginCheck check;
    check.sessionToken = token;
    return web_->CheckLogin(check);
  }
  void LogJob(uint32_t user, int32_t status, int32_t pages, time_t when, const std::u16string& document) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = static_cast<int32_t>(user);
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = pages * 100;
    e.Document = document;
    e.Datatype = u"RAW";
    ASSERT_GT(Engine().AppendToLogDbLite(e), 0);
  }

  uint32_t quota_ = 0, group_ = 0, alice_ = 0, bob_ = 0;
};

TEST_F(SelfServiceTest, GatesNameTheFirstServiceOff) {
  ChangeSettings([](ServerSettings& s) {
    s.EnableClients = 0;
    s.EnableClientsPlus = 0;
  });
  const std::u16string reply = kDeclaration + u"<velmo30 error=\"Clients service is disabled.\"></velmo30>";
  EXPECT_EQ(Call(u"/currentuserinfo", {{u"id", Id(alice_)}}), reply);
  EXPECT_EQ(Call(u"/currentusersetsettings", {{u"id", Id(alice_)}, {u"colorscheme", u"1"}}), reply);
  EXPECT_EQ(Call(u"/currentusersetpassword", {{u"id", Id(alice_)}, {u"oldpass", u"old-secret"}}), reply);
  ChangeSettings([](ServerSettings& s) { s.EnableClients = 1; });
  EXPECT_EQ(Call(u"/currentuserinfo", {{u"id", Id(alice_)}}),
            kDeclaration + u"<velmo30 error=\"Clients Plus service is disabled.\"></velmo30>");
  EXPECT_EQ(web_->AccessProfileCache.Get()->at(alice_).colorscheme, 0);
}

// The old password is required; a change ends every other session of the account.
TEST_F(SelfServiceTest, PasswordChangeNeedsOldPasswordAndEndsOtherSessions) {
  const std::u16string current = Login(u"alice", u"old-secret");
  const std::u16string other = Login(u"alice", u"old-secret");
  const std::u16string bobSession = Login(u"bob", u"bob-secret");
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(bobSession.empty());

  EXPECT_EQ(Call(u"/currentusersetpassword", {{u"id", Id(alice_)}, {u"oldpass", u"wrong"}, {u"newpass", u"x"}}),
            kDeclaration + u"<velmo30 error=\"The old password is incorrect.\"></velmo30>");
  EXPECT_EQ(Call(u"/currentusersetpassword", {{u"id", u"4711"}, {u"oldpass", u""}, {u"newpass", u"x"}}),
            kDeclaration + u"<velmo30 error=\"Unknown user.\"></velmo30>");
  EXPECT_TRUE(TokenValid(other));
  EXPECT_FALSE(Login(u"alice", u"old-secret").empty());

  EXPECT_EQ(Call(u"/currentusersetpassword", {{u"id", Id(alice_)},
                                               {u"oldpass", u"old-secret"},
                                               {u"newpass", u"new-secret"},
                                               {u"session_token", current}}),
            kDeclaration + u"<velmo30 error=\"\"></velmo30>");
  EXPECT_TRUE(Login(u"alice", u"old-secret").empty());
  EXPECT_TRUE(TokenValid(current));
  EXPECT_FALSE(TokenValid(other));
  EXPECT_TRUE(TokenValid(bobSession));
  AccessAccountRecord stored;
  ASSERT_TRUE(Engine().QuickGetAccessUsers(static_cast<int32_t>(alice_), stored));
  EXPECT_EQ(stored.Pass, PasswordMd5Hex(u"new-secret"));
  EXPECT_FALSE(Login(u"alice", u"new-secret").empty());
  EXPECT_TRUE(Login(u"bob", u"new-secret").empty());
}

TEST_F(SelfServiceTest, EmptyOldPasswordMatchesAnEmptyDigestOnly) {
  uint32_t carol = AddUser(u"carol");
  ASSERT_TRUE(Engine().AddNewAccessUsers(carol, PasswordMd5Hex(u""), 1, 0, std::u16string(kDefaultAccessInfo)));
  web_->Load();
  EXPECT_TRUE(Contains(Call(u"/currentusersetpassword", {{u"id", Id(alice_)}, {u"newpass", u"x"}}),
                       u"The old password is incorrect."));
  EXPECT_EQ(Call(u"/currentusersetpassword", {{u"id", Id(carol)}, {u"newpass", u"first"}}),
            kDeclaration + u"<velmo30 error=\"\"></velmo30>");
  EXPECT_FALSE(Login(u"carol", u"first").empty());
}

TEST_F(SelfServiceTest, SettingsChangeKeepsValidValuesOnly) {
  const std::u16string empty(kEmptyEnvelope);
  struct Case {
    const char16_t* colorscheme;
    const char16_t* ismobile;
    int32_t wantScheme;
    int32_t wantMobile;
  } cases[] = {
      {u"2", u"1", 2, 1},  {u"5", u"3", 0, 1},   {u"1.7", u"", 1, 1},
      {u"abc", u"0", 1, 0}, {u"-1", u"x", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(u"/currentusersetsettings",
                   {{u"id", Id(alice_)}, {u"colorscheme", c.colorscheme}, {u"ismobile", c.ismobile}}),
              empty);
    const AccessProfile& profile = web_->AccessProfileCache.Get()->at(alice_);
    EXPECT_EQ(profile.colorscheme, c.wantScheme) << WideToUtf8NoThrow(c.colorscheme);
    EXPECT_EQ(profile.ismobile, c.wantMobile) << WideToUtf8NoThrow(c.ismobile);
  }
  // Stored, not only cached; the other account is untouched.
  AccessAccountRecord stored;
  ASSERT_TRUE(Engine().QuickGetAccessUsers(static_cast<int32_t>(alice_), stored));
  EXPECT_EQ(MakeAccessProfile(stored.Info).colorscheme, 0);
  EXPECT_EQ(web_->AccessProfileCache.Get()->at(bob_).colorscheme, 0);
  // A user without an account changes nothing.
  uint32_t dave = AddUser(u"dave");
  web_->Load();
  EXPECT_EQ(Call(u"/currentusersetsettings", {{u"id", Id(dave)}, {u"colorscheme", u"1"}}), empty);
  EXPECT_FALSE(web_->AccessUserCache.Get()->count(dave));
}

TEST_F(SelfServiceTest, InfoShowsOwnAccountTotalsAndLatestRows) {
  const time_t base = TodayBase();
  for (int i = 0; i < 25; ++i) LogJob(alice_, 1, 2, base + i, u"alice" + IntToText(i) + u".txt");
  LogJob(alice_, 0, 4, base + 100, u"<rejected>.pdf");
  LogJob(bob_, 1, 9, base + 110, u"bob-only.pdf");
  ASSERT_EQ(Call(u"/currentusersetsettings", {{u"id", Id(alice_)}, {u"colorscheme", u"2"}, {u"ismobile", u"1"}}),
            std::u16string(kEmptyEnvelope));

  std::u16string reply = Call(u"/currentuserinfo", {{u"id", Id(alice_)}});
  EXPECT_TRUE(Contains(reply, u"<currentuser><name>alice</name><id>" + Id(alice_) +
                                  u"</id><group>R&amp;D</group><account>12.345</account><enabled>1</enabled>"
                                  u"<colorscheme>2</colorscheme><mobileaccess>1</mobileaccess>"))
      << WideToUtf8NoThrow(reply);
  EXPECT_TRUE(Contains(reply, u"<today><pages_printed>50</pages_printed><pages_rejected>4</pages_rejected>"
                              u"<cost_printed>5.000</cost_printed><cost_rejected>0.400</cost_rejected></today>"));
  EXPECT_TRUE(Contains(reply, u"<c>1</c>"));
  EXPECT_TRUE(Contains(reply, u"<c>10</c>"));
  EXPECT_FALSE(Contains(reply, u"<r><c>11</c>"));
  EXPECT_TRUE(Contains(reply, u"&lt;rejected&gt;.pdf"));
  EXPECT_FALSE(Contains(reply, u"bob-only"));
  EXPECT_FALSE(Contains(reply, u"alice14.txt"));

  uint32_t loner = AddUser(u"loner");
  web_->Load();
  reply = Call(u"/currentuserinfo", {{u"id", Id(loner)}});
  EXPECT_TRUE(Contains(reply, u"<group></group><account></account>"));
  EXPECT_TRUE(Contains(reply, u"<colorscheme>0</colorscheme><mobileaccess>0</mobileaccess>"));
  EXPECT_EQ(Call(u"/currentuserinfo", {{u"id", u"4711"}}), std::u16string(kEmptyEnvelope));
}

}  // namespace
