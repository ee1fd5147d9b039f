#include "Kestrum/DbWeb30/DbWeb30.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/Md5.h"

#include <gtest/gtest.h>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

class AccessAccountHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    withAccount_ = AddUser(u"Admin");
    AddAccount(withAccount_, u"secret", 1);
    without_ = AddUser(u"A<b>&\"c'");
    web_->Load();
  }
  std::u16string Call(const std::u16string& path, const ApiParamMap& params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  bool Stored(uint32_t id, AccessAccountRecord& record) {
    return Engine().QuickGetAccessUsers(static_cast<int32_t>(id), record);
  }
  bool CanLogIn(const std::u16string& name, const std::u16string& password) {
    LoginCheck check;
    check.name = name;
    check.password = password;
    return web_->CheckLogin(check);
  }
  static std::u16string Id(uint32_t id) { return Format(u"%u", id); }

  uint32_t withAccount_ = 0, without_ = 0;
};

TEST_F(AccessAccountHandlersTest, UpdateOfAnExistingAccount) {
  const std::u16string empty(kEmptyEnvelope);
  AccessAccountRecord before;
  ASSERT_TRUE(Stored(withAccount_, before));

  // The placeholder alone changes nothing, and nothing is written.
  now_ += 100;
  EXPECT_EQ(Call(u"/updateuseraccess", {{u"userid", Id(withAccount_)}, {u"pass", std::u16string(kPasswordPlaceholder)}}),
            empty);
  AccessAccountRecord after;
  ASSERT_TRUE(Stored(withAccount_, after));
  EXPECT_EQ(after.Pass, before.Pass);
  EXPECT_TRUE(CanLogIn(u"admin", u"secret"));

  // Level 2 is ignored; the colour scheme is bounded; a new password takes effect.
  EXPECT_EQ(Call(u"/updateuseraccess", {{u"userid", Id(withAccount_)}, {u"level", u"2"}, {u"colorscheme", u"7"},
                                        {u"pass", u"newpass"}}),
            empty);
  ASSERT_TRUE(Stored(withAccount_, after));
  EXPECT_EQ(after.Level, 1);
  EXPECT_EQ(after.Enabled, 1);
  EXPECT_EQ(after.Pass, PasswordMd5Hex(u"newpass"));
  EXPECT_EQ(MakeAccessProfile(after.Info).colorscheme, 0);
  EXPECT_FALSE(CanLogIn(u"admin", u"secret"));
  EXPECT_TRUE(CanLogIn(u"admin", u"newpass"));

  Call(u"/updateuseraccess", {{u"userid", Id(withAccount_)}, {u"colorscheme", u"2"}, {u"level", u"0"}});
  ASSERT_TRUE(Stored(withAccount_, after));
  EXPECT_EQ(after.Level, 0);
  EXPECT_EQ(MakeAccessProfile(after.Info).colorscheme, 2);
  EXPECT_EQ(web_->AccessProfileCache.Get()->at(withAccount_).colorscheme, 2);

  Call(u"/updateuseraccess", {{u"userid", Id(withAccount_)}, {u"enabled", u"0"}});
  ASSERT_TRUE(Stored(withAccount_, after));
  EXPECT_EQ(after.Enabled, 0);
  EXPECT_FALSE(CanLogIn(u"admin", u"newpass"));
}

TEST_F(AccessAccountHandlersTest, UpdateCreatesAMissingAccount) {
  struct Case {
    ApiParamMap extra;
    int32_t enabled, level, colorscheme;
    bool hasPassword;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, false},
      {{{u"enabled", u"1"}, {u"level", u"2"}, {u"colorscheme", u"-1"}}, 1, 0, 0, false},
      {{{u"enabled", u"1"}, {u"level", u"1"}, {u"colorscheme", u"1"}, {u"pass", u"pw"}}, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    uint32_t user = AddUser(Format(u"user%d", c.level * 10 + c.enabled + (c.hasPassword ? 100 : 0)));
    web_->ReloadChanged(CacheReloadFlags{.ReloadUsers = 1});
    ApiParamMap params = c.extra;
    params[u"userid"] = Id(user);
    EXPECT_EQ(Call(u"/updateuseraccess", params), kEmptyEnvelope);
    AccessAccountRecord stored;
    ASSERT_TRUE(Stored(user, stored));
    EXPECT_EQ(stored.Enabled, c.enabled);
    EXPECT_EQ(stored.Level, c.level);
    EXPECT_EQ(MakeAccessProfile(stored.Info).colorscheme, c.colorscheme);
    EXPECT_EQ(stored.Pass, c.hasPassword ? PasswordMd5Hex(u"pw") : u"");
    EXPECT_TRUE(web_->AccessUserCache.Get()->count(user));
  }
}

// A write the database refuses is answered with the error form, and the caches keep what is
// stored.
TEST_F(AccessAccountHandlersTest, AFailedWriteIsAnsweredAsAFailure) {
  {
    auto db = Engine().LeaseDbLiteWrite();
    db->execute(u"CREATE TRIGGER refuse BEFORE UPDATE ON AccessUsers BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db->execute(u"CREATE TRIGGER refuseNew BEFORE INSERT ON AccessUsers BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  for (uint32_t user : {withAccount_, without_}) {
    const std::u16string reply = Call(u"/updateuseraccess", {{u"userid", Id(user)}, {u"enabled", u"0"}});
    EXPECT_EQ(reply.rfind(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"29\" ", 0), 0u)
        << WideToUtf8NoThrow(reply);
  }
  EXPECT_EQ(web_->AccessUserCache.Get()->at(withAccount_).Enabled, 1);
  EXPECT_EQ(web_->AccessUserCache.Get()->count(without_), 0u);
}

TEST_F(AccessAccountHandlersTest, UnknownUserChangesNothing) {
  for (const char16_t* id : {u"999", u"-1", u"", u"abc"}) {
    EXPECT_EQ(Call(u"/updateuseraccess", {{u"userid", id}, {u"pass", u"x"}}), kEmptyEnvelope);
    EXPECT_EQ(Call(u"/queryuseraccess", {{u"userid", id}}), kEmptyEnvelope);
  }
  EXPECT_EQ(web_->AccessUserCache.Get()->size(), 1u);
}

TEST_F(AccessAccountHandlersTest, QueryShowsThePlaceholderNeverTheDigest) {
  std::u16string reply = Call(u"/queryuseraccess", {{u"userid", Id(withAccount_)}});
  AccessAccountRecord stored;
  ASSERT_TRUE(Stored(withAccount_, stored));
  std::u16string lastLog;
  TimeToText(stored.LastLog, lastLog, 0);
  EXPECT_EQ(reply, kDeclaration + u"<velmo30><access><pass>vemlorthing_quiblanx47_9361</pass><enabled>1</enabled>"
                                   u"<level>1</level><lastlog>" +
                       lastLog + u"</lastlog><colorscheme>0</colorscheme></access></velmo30>\r\n");
  EXPECT_EQ(reply.find(stored.Pass), std::u16string::npos);
}

TEST_F(AccessAccountHandlersTest, ViewingCreatesAnAccountThatAcceptsNoPassword) {
  std::u16string reply = Call(u"/queryuseraccess", {{u"userid", Id(without_)}});
  EXPECT_NE(reply.find(u"<enabled>1</enabled><level>0</level>"), std::u16string::npos);
  AccessAccountRecord stored;
  ASSERT_TRUE(Stored(without_, stored));
  EXPECT_EQ(stored.Enabled, 1);
  EXPECT_EQ(stored.Level, 0);
  EXPECT_TRUE(stored.Pass.empty());
  for (const char16_t* password : {u"", u" ", u"x"}) EXPECT_FALSE(CanLogIn(u"A<b>&\"c'", password));
  // Viewing again reports the same account.
  EXPECT_EQ(Call(u"/queryuseraccess", {{u"userid", Id(without_)}}), reply);
}

TEST_F(AccessAccountHandlersTest, CurrentUserWithItsNameEscaped) {
  EXPECT_EQ(Call(u"/querycurrentuser", {{u"admin_id", Id(without_)}, {u"access_type", u"1"}}),
            kDeclaration + u"<velmo30><user><name>A&lt;b&gt;&amp;&quot;c&apos;</name><access_type>1</access_type>"
                           u"<groupid>0</groupid><quotaid>0</quotaid><restrictionid>0</restrictionid>"
                           u"<enabled>1</enabled><removed>0</removed></user></velmo30>\r\n");
  EXPECT_EQ(Call(u"/querycurrentuser", {{u"admin_id", u"77"}, {u"access_type", u"1"}}), kEmptyEnvelope);
}

TEST_F(AccessAccountHandlersTest, CurrentUserAsJson) {
  EXPECT_EQ(Call(u"/querycurrentuser_json", {{u"admin_id", Id(without_)}, {u"access_type", u"1"}}),
            u"{\"velmo30\":{\"user\":{\"name\":\"A<b>&\\\"c'\",\"access_type\":\"1\",\"groupid\":\"0\","
            u"\"quotaid\":\"0\",\"restrictionid\":\"0\",\"enabled\":\"1\",\"removed\":\"0\"}}}");
  EXPECT_EQ(Call(u"/querycurrentuser_json", {{u"admin_id", u"77"}, {u"access_type", u"1"}}), u"{\"velmo30\":null}");
}

}  // namespace
