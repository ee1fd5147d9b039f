#include "Kestrum/DbEngine30/AccessProfile.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

namespace {

// A fixed "now" so that expiry decisions do not depend on the wall clock.
const time_t kNow = [] {
  time_t t = 0;
  ParseDateTimeText(u"2026-06-15 12:00:00", t);
  return t;
}();

std::u16string Doc(const std::u16string& cookies, const std::u16string& rest = u"") {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookies>" + cookies + u"</cookies>" + rest +
         u"</access>";
}

}  // namespace

TEST(AccessProfileTest, WritesTheOneLineDocumentWithoutExpiredSessions) {
  AccessProfile p;
  p.cookies[u"BBBBBBBBBBBB"] = kNow + 86400;
  p.cookies[u"AAAAAAAAAAAA"] = kNow - 86400;
  p.ismobile = 1;
  p.colorscheme = -3;
  p.pushes = {"{\"endpoint\":\"https://push.example/1\"}"};
  std::u16string when;
  TimeToText(kNow + 86400, when, 0);
  EXPECT_EQ(AccessProfileToXml(p, kNow),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookies>BBBBBBBBBBBB=" + when +
                u";</cookies><ismobile>true</ismobile><colorscheme>-3</colorscheme><lastreports></lastreports>"
                u"<pushes><push>{&quot;endpoint&quot;:&quot;https://push.example/1&quot;}</push></pushes></access>");
}

TEST(AccessProfileTest, RoundTripKeepsHostileValuesAsText) {
  AccessProfile p;
  AddAccessSession(p, u"6F9619FF-8B86-D011-B42D-00C04FC964FF", kNow + 3600);
  p.lastreports = u"</lastreports><ismobile>true</ismobile>&amp; <x>";
  p.colorscheme = 2;
  p.pushes = {"{\"a\":\"<push>&\"}", "second"};
  const AccessProfile back = MakeAccessProfile(AccessProfileToXml(p, kNow), kNow);
  EXPECT_EQ(back.cookies, p.cookies);
  EXPECT_EQ(back.ismobile, 0);
  EXPECT_EQ(back.colorscheme, 2);
  EXPECT_EQ(back.lastreports, p.lastreports);
  EXPECT_EQ(back.pushes, p.pushes);
}

TEST(AccessProfileTest, SessionsAreStoredAsDigestsAndFoundByToken) {
  AccessProfile p;
  const std::u16string token = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";
  AddAccessSession(p, token, kNow + 60);
  ASSERT_EQ(p.cookies.size(), 1u);
  EXPECT_EQ(p.cookies.begin()->first.size(), 64u);
  EXPECT_EQ(AccessProfileToXml(p, kNow).find(token), std::u16string::npos);
  const AccessProfile back = MakeAccessProfile(AccessProfileToXml(p, kNow), kNow);
  EXPECT_TRUE(HasAccessSession(back, token, kNow));
  EXPECT_FALSE(HasAccessSession(back, token, kNow + 60)) << "expired";
  EXPECT_FALSE(HasAccessSession(back, back.cookies.begin()->first, kNow)) << "the digest is no token";
  EXPECT_FALSE(HasAccessSession(back, u"", kNow));
  AccessProfile removed = back;
  EXPECT_TRUE(RemoveAccessSession(removed, token));
  EXPECT_TRUE(removed.cookies.empty());
}

TEST(AccessProfileTest, SessionPiecesAreCheckedOneByOne) {
  std::u16string later, earlier;
  TimeToText(kNow + 86400, later, 0);
  TimeToText(kNow - 86400, earlier, 0);
  struct Case {
    std::u16string cookies;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"KEEPKEEPKEEP=" + later, {}},  // no ";" at all: nothing read
      {u"KEEPKEEPKEEP=" + later + u";", {u"KEEPKEEPKEEP"}},
      {u"OLDOLDOLDOLD=" + earlier + u";KEEPKEEPKEEP=" + later + u";", {u"KEEPKEEPKEEP"}},
      {u"TENCHARSXX=" + later + u";NOEQUALSIGNHERE;ENDSWITHEQUALS=;SHORTDATEXX=2030-12-31 23:59:5;"
       u" KEEPKEEPKEEP \n= " + later + u" ;",
       {u"KEEPKEEPKEEP"}},
      {u"KEEPKEEPKEEP=2030-13-01 00:00:00;KEEPKEEPKEE2=not a date at all;", {}},
  };
  for (const auto& c : cases) {
    const AccessProfile p = MakeAccessProfile(Doc(c.cookies), kNow);
    std::vector<std::u16string> tokens;
    for (const auto& entry : p.cookies) tokens.push_back(entry.first);
    EXPECT_EQ(tokens, c.tokens) << std::string(c.cookies.begin(), c.cookies.end());
  }
}

TEST(AccessProfileTest, FieldsAndOlderForm) {
  struct Case {
    std::u16string rest;
    int32_t ismobile, colorscheme;
  } cases[] = {
      {u"<ismobile>TRUE</ismobile><colorscheme>2abc</colorscheme>", 0, 2},
      {u"<ismobile>true</ismobile><colorscheme>x</colorscheme>", 1, 0},
  };
  for (const auto& c : cases) {
    const AccessProfile p = MakeAccessProfile(Doc(u"", c.rest), kNow);
    EXPECT_EQ(p.ismobile, c.ismobile);
    EXPECT_EQ(p.colorscheme, c.colorscheme);
  }
  const AccessProfile older = MakeAccessProfile(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookie></cookie><cookieexpired>2011-01-01 00:00:00.000"
      u"</cookieexpired><ismobile>false</ismobile><colorscheme>0</colorscheme><lastreports></lastreports></access>",
      kNow);
  EXPECT_TRUE(older.cookies.empty());
  EXPECT_TRUE(older.pushes.empty());
  EXPECT_EQ(older.ismobile, 0);
  EXPECT_EQ(older.lastreports, u"");
}

TEST(AccessProfileTest, PushesAreTrimmedAndEmptyOnesSkipped) {
  const AccessProfile p =
      MakeAccessProfile(Doc(u"", u"<pushes><push>\n  {\"e\":1} \r\n</push><push>  </push><push>two</push></pushes>"), kNow);
  EXPECT_EQ(p.pushes, (std::list<std::string>{"{\"e\":1}", "two"}));
}

TEST(AccessProfileTest, InvalidTextLeavesTheProfileAsItIs) {
  AccessProfile p;
  p.colorscheme = 7;
  p.cookies[u"KEEPKEEPKEEP"] = kNow + 10;
  for (const std::u16string text : {u"", u"<access>", u"<a/><b/>", u"not xml"}) {
    EXPECT_TRUE(AccessProfileFromXml(p, text, kNow));
    EXPECT_EQ(p.colorscheme, 7);
    EXPECT_EQ(p.cookies.size(), 1u);
  }
}

TEST(AccessProfileTest, BuildsOneProfilePerAccount) {
  std::map<uint32_t, AccessProfile> profiles{{9, AccessProfile{}}};
  EXPECT_TRUE(BuildAccessProfileMap({}, profiles));
  EXPECT_TRUE(profiles.empty());
  std::map<uint32_t, AccessAccountRecord> accounts;
  accounts[3].Info = Doc(u"", u"<colorscheme>4</colorscheme>");
  accounts[5].Info = u"";
  EXPECT_TRUE(BuildAccessProfileMap(accounts, profiles));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[3].colorscheme, 4);
  EXPECT_EQ(profiles[5].colorscheme, 0);
}
