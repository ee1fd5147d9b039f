#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

using dirtest::Contains;

namespace {

constexpr std::u16string_view kEmpty = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";

class QuotaRestrictionHandlersTest : public DirectoryWebTest {};

TEST_F(QuotaRestrictionHandlersTest, ReadsInThePartsForm) {
  EXPECT_EQ(Call(u"/queryquota", {{u"id", IntToText(rndQuota_)}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><quota><account>12.500</account>"
            u"<accounttype>1</accounttype><isupdate>0</isupdate><updatetype>0</updatetype>"
            u"<updatemuch>0.000</updatemuch><updatewhen>0</updatewhen></quota></velmo30>\r\n");
  ASSERT_TRUE(Engine().ChangeRestriction(rndRestriction_, 1, 40, 1, 2.5f, 1, u"R&D <\"x\">\nplan", 2, 1));
  web_->Load();
  EXPECT_EQ(Call(u"/queryrestriction", {{u"id", IntToText(rndRestriction_)}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><restriction><ispagesover>1</ispagesover>"
            u"<pagesover>40</pagesover><issizeover>1</issizeover><sizemegover>2.500</sizemegover>"
            u"<isdoctitle>1</isdoctitle><doctitle>R&amp;D &lt;&quot;x&quot;&gt; plan</doctitle><iscolor>2</iscolor>"
            u"<isduplex>1</isduplex></restriction></velmo30>\r\n");
  EXPECT_EQ(Call(u"/queryquota", {{u"id", u"999"}}), kEmpty);
}

TEST_F(QuotaRestrictionHandlersTest, UpdatesTakeValidFieldsOnly) {
  const std::u16string id = IntToText(rndQuota_);
  struct Case {
    ApiParamMap params;
    const char16_t* row;  // Account/AccountType/IsUpdate/UpdateType/UpdateMuch/UpdateWhen afterwards
  } cases[] = {
      {{{u"accounttype", u"2"}}, u"12500/1/0/0/0/0"},
      {{{u"account", u"-5"}, {u"updatemuch", u"-5"}}, u"-5000/1/0/0/0/0"},
      {{{u"account", u"12.3456"}, {u"isupdate", u"yes"}}, u"12346/1/0/0/0/0"},
      {{{u"isupdate", u"1"}, {u"updatewhen", u"1.9"}, {u"updatemuch", u"2.5"}}, u"12346/1/1/0/2500/1"},
      {{{u"isupdate", u"2"}, {u"updatetype", u"1"}, {u"accounttype", u"0"}}, u"12346/0/0/1/2500/1"},
  };
  for (const Case& c : cases) {
    ApiParamMap params = c.params;
    params[u"id"] = id;
    EXPECT_EQ(Call(u"/updatequota", params), kEmpty);
    EXPECT_EQ(Scalar(u"SELECT Account||'/'||AccountType||'/'||IsUpdate||'/'||UpdateType||'/'||UpdateMuch||'/'||"
                     u"UpdateWhen FROM Quotas WHERE ID = " + id),
              c.row);
  }
  const std::u16string rid = IntToText(rndRestriction_);
  EXPECT_EQ(Call(u"/updaterestriction", {{u"id", rid}, {u"sizemegover", u"0.25"}, {u"pagesover", u"-1"},
                                         {u"iscolor", u"-1"}, {u"doctitle", u" R&amp;D;Budget "}}),
            kEmpty);
  EXPECT_EQ(Scalar(u"SELECT SizeMegOver||'/'||PagesOver||'/'||IsColor||'/'||DocTitle FROM Restrictions WHERE ID = " +
                   rid),
            u"0.25/0/0/R&D;Budget");
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryrestriction", {{u"id", rid}}), "//doctitle")[0], "R&D;Budget");
}

// Sixteen threads charge the quota while the console changes it: no charge is lost, and a
// balance set while nothing runs is the balance stored.
TEST_F(QuotaRestrictionHandlersTest, UpdateRacingChargesLosesNone) {
  const std::u16string id = IntToText(aliceQuota_);
  const int64_t start = Balance(aliceQuota_).value;
  std::atomic<int64_t> charged{0};
  std::vector<std::thread> chargers;
  for (int t = 0; t < 16; ++t)
    chargers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const int32_t cost = -(1 + t + i % 3);
        if (Engine().AddToQuotaAccount(aliceQuota_, CAmount{cost})) charged += cost;
      }
    });
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(Call(u"/updatequota", {{u"id", id}, {u"accounttype", i % 2 ? u"0" : u"1"}, {u"isupdate", u"1"}}),
              kEmpty);
  }
  for (auto& c : chargers) c.join();
  EXPECT_EQ(Balance(aliceQuota_).value, start + charged.load());

  web_->Load();
  EXPECT_EQ(Call(u"/updatequota", {{u"id", id}, {u"account", u"40"}}), kEmpty);
  EXPECT_EQ(Balance(aliceQuota_).value, 40000);
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryquota", {{u"id", id}}), "//account")[0], "40.000");
}

TEST_F(QuotaRestrictionHandlersTest, StoreFailureIsReported) {
  const std::u16string id = IntToText(rndQuota_);
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DELETE FROM Quotas WHERE ID = " + id);
  }
  EXPECT_TRUE(Contains(Call(u"/updatequota", {{u"id", id}, {u"accounttype", u"0"}}), u"<error>"));
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryquota", {{u"id", id}}), "//accounttype")[0], "1");
}

}  // namespace
