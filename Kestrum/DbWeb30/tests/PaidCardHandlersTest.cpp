#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"

#include "dataaccess/sqlite3x/database_error.h"

#include <regex>
#include <set>

using dirtest::Contains;

namespace {

class PaidCardHandlersTest : public DirectoryWebTest {
 protected:
  std::vector<std::string> Create(ApiParamMap params) {
    const std::u16string reply = Call(u"/createpaidcards", std::move(params));
    EXPECT_TRUE(dirtest::WellFormedXml(reply)) << WideToUtf8(reply);
    return dirtest::XmlTexts(reply, "//paidcard/id");
  }
  uint32_t AddCard(const std::u16string& code, int32_t thousandths) {
    return Engine().AddNewPaidCard(code, CAmount{thousandths}, time(nullptr) + 30 * 86400);
  }
};

TEST_F(PaidCardHandlersTest, CreationClampsAndDrawsDistinctCodes) {
  const std::u16string reply = Call(u"/createpaidcards");
  EXPECT_EQ(reply.find(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t<paidcards>\r\n\t\t<paidcard>"), 0u);
  EXPECT_EQ(dirtest::XmlTexts(reply, "//value"), (std::vector<std::string>{"10.000"}));
  EXPECT_EQ(dirtest::XmlTexts(reply, "//isused"), (std::vector<std::string>{"No"}));
  EXPECT_EQ(dirtest::XmlTexts(reply, "//user")[0], "<font color=\"#C0C0C0\">Undefined</font>");
  struct Case {
    ApiParamMap params;
    size_t count;
    const char* value;
  } cases[] = {{{{u"count", u"-3"}, {u"cost", u"-5"}}, 1, "10.000"},
               {{{u"count", u"500"}, {u"cost", u"2000"}}, 100, "1000.000"},
               {{{u"count", u"2"}, {u"cost", u"12.3456"}}, 2, "12.346"}};
  for (const Case& c : cases) {
    const std::u16string created = Call(u"/createpaidcards", c.params);
    EXPECT_EQ(dirtest::XmlTexts(created, "//paidcard").size(), c.count);
    EXPECT_EQ(dirtest::XmlTexts(created, "//value")[0], c.value);
  }
  std::set<std::string> codes;
  const std::regex form("[0-9A-F]{12}");
  for (const std::string& code : dirtest::XmlTexts(Call(u"/querypaidcards", {{u"rows", u"200"}}), "//code")) {
    EXPECT_TRUE(std::regex_match(code, form)) << code;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 104u);
  // The schema holds every code once, whatever a caller tries.
  EXPECT_THROW(
      {
        sqlite3x::sqlite3_connection db(LiteFile());
        db.execute(u"INSERT INTO PaidCards (ID, CardCode) SELECT 9999, CardCode FROM PaidCards LIMIT 1");
      },
      sqlite3x::database_error);
}

TEST_F(PaidCardHandlersTest, ListRowAndRemovalOfALoneId) {
  const uint32_t used = AddCard(u"AAAA00000001", 5000);
  const uint32_t fresh = AddCard(u"AAAA00000002", 2500);
  ASSERT_TRUE(Engine().UsePaidCard(used, static_cast<int32_t>(alice_), 0, aliceQuota_, time(nullptr)));
  web_->Load();
  const std::u16string list = Call(u"/querypaidcards");
  ASSERT_TRUE(dirtest::WellFormedXml(list));
  EXPECT_EQ(dirtest::XmlTexts(list, "//paidcard/user"),
            (std::vector<std::string>{"alice \"A&B\"", "<font color=\"#C0C0C0\">Undefined</font>"}));
  EXPECT_EQ(dirtest::XmlTexts(list, "//paidcard/isused"), (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/querypaidcards", {{u"sidx", u"value"}}), "//paidcard/id"),
            (std::vector<std::string>{std::to_string(fresh), std::to_string(used)}));

  EXPECT_EQ(Call(u"/removepaidcards", {{u"card_ids", IntToText(static_cast<int32_t>(fresh))}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><results id = \"\" info = \"\"/></velmo30>");
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/querypaidcards"), "//paidcard/id"),
            (std::vector<std::string>{std::to_string(used)}));
}

TEST_F(PaidCardHandlersTest, ExportsPrintOnlyUnusedCards) {
  const uint32_t used = AddCard(u"BBBB00000001", 5000);
  for (int i = 2; i <= 4; ++i) AddCard(u"BBBB0000000" + IntToText(i), 1000 * i);
  ASSERT_TRUE(Engine().UsePaidCard(used, static_cast<int32_t>(alice_), 0, aliceQuota_, time(nullptr)));
  web_->Load();

  std::u16string download;
  const std::u16string page = Export(u"/querypaidcardsexport", {{u"card_ids", u"all"}, {u"exportype", u"html"}}, download);
  EXPECT_EQ(download, u"paidcards.html");
  EXPECT_FALSE(Contains(page, u"BBBB00000001"));
  const dirtest::HtmlTable table = dirtest::ReadHtmlTable(page);
  EXPECT_EQ(table.errors, 0);
  // Three cards: two rows, the last completed by an empty card.
  ASSERT_EQ(table.rows.size(), 2u);
  ASSERT_EQ(table.rows[1].size(), 2u);
  EXPECT_TRUE(table.rows[0][0].find("Card Number: BBBB00000002") != std::string::npos) << table.rows[0][0];
  EXPECT_TRUE(table.rows[1][1].find("Valid to:") != std::string::npos);

  const dirtest::CsvRecords all = dirtest::ReadCsv(Export(u"/querypaidcardsexport", {{u"card_ids", u"all"}, {u"exportype", u"csv"}}, download));
  EXPECT_EQ(download, u"paidcards.csv");
  ASSERT_TRUE(all.ok);
  ASSERT_EQ(all.records.size(), 4u);
  EXPECT_EQ(all.records[0][0], u"BBBB00000001");
  EXPECT_EQ(all.records[0][2], u"Activated");
  EXPECT_EQ(all.records[0][3], u"alice \"A&B\"");
  EXPECT_EQ(all.records[1][3], u"Undefined");

  // A chosen list leaves used cards out; a lone id is taken.
  const dirtest::CsvRecords chosen = dirtest::ReadCsv(
      Export(u"/querypaidcardsexport",
             {{u"card_ids", IntToText(static_cast<int32_t>(used)) + u", 3"}, {u"exportype", u"csv"}}, download));
  ASSERT_EQ(chosen.records.size(), 1u);
  EXPECT_EQ(chosen.records[0][0], u"BBBB00000003");
  EXPECT_EQ(dirtest::ReadCsv(Export(u"/querypaidcardsexport", {{u"card_ids", u"4"}, {u"exportype", u"csv"}}, download))
                .records.size(),
            1u);
}

TEST_F(PaidCardHandlersTest, WrongCodesAreLoggedWithTheCaller) {
  ChangeSettings([](ServerSettings& s) {
    s.EnableClients = 1;
    s.EnableClientsPlus = 1;
    s.EnablePrepaid = 1;
  });
  web_->Load();
  const std::u16string reply =
      Call(u"/activatepaidcard", {{u"code", u"NOPE"}, {u"id", IntToText(bob_)}, {u"access_type", u"0"}});
  EXPECT_TRUE(Contains(reply, u"error=\"Unknown PaidCard Code.\""));
  EXPECT_TRUE(Contains(Scalar(u"SELECT group_concat(Info) FROM EventEntries WHERE EventID = '10'"),
                       u"Prepaid card refused bob: Unknown PaidCard Code."));
}

// An administrator names the account to credit as it is spelt anywhere else: case-blind.
TEST_F(PaidCardHandlersTest, AnAdministratorNamesAccountsCaseBlind) {
  ChangeSettings([](ServerSettings& s) {
    s.EnableClients = 1;
    s.EnableClientsPlus = 1;
    s.EnablePrepaid = 1;
  });
  AddCard(u"CARD-1", 1500);
  AddCard(u"CARD-2", 500);
  web_->Load();
  const CAmount bob = Balance(static_cast<uint32_t>(web_->UserCache.Get()->at(bob_).QuotaID));
  EXPECT_TRUE(Contains(Call(u"/activatepaidcard", {{u"code", u"CARD-1"}, {u"user", u"BOB"}, {u"access_type", u"1"}}),
                       u"error=\"\""));
  EXPECT_EQ(Balance(static_cast<uint32_t>(web_->UserCache.Get()->at(bob_).QuotaID)).value, bob.value + 1500);
  const CAmount pc = Balance(pcQuota_);
  EXPECT_TRUE(Contains(Call(u"/activatepaidcard", {{u"code", u"CARD-2"}, {u"computer", u"pc<1>"}, {u"access_type", u"1"}}),
                       u"error=\"\""));
  EXPECT_EQ(Balance(pcQuota_).value, pc.value + 500);
}

// The events of creations and refused cards name who asked, not the account acted upon.
TEST_F(PaidCardHandlersTest, EventsNameTheCaller) {
  ChangeSettings([](ServerSettings& s) {
    s.EnableClients = 1;
    s.EnableClientsPlus = 1;
    s.EnablePrepaid = 1;
  });
  web_->Load();
  const std::u16string admin = IntToText(alice_);
  Call(u"/activatepaidcard", {{u"code", u"NOPE"}, {u"user", u"bob"}, {u"access_type", u"1"}, {u"admin_id", admin}});
  Call(u"/createusers", {{u"users", u"dave;"}, {u"admin_id", admin}});
  Call(u"/creategroups", {{u"groups", u"Ops;"}, {u"admin_id", admin}});
  Call(u"/createprinters", {{u"printers", u"\\\\PS9\\Hall;"}, {u"admin_id", admin}});
  Call(u"/updateuser", {{u"id", IntToText(bob_)}, {u"account", u"2"}, {u"admin_id", admin}});
  const std::u16string events = Scalar(u"SELECT group_concat(Info, '|') FROM EventEntries");
  for (const char16_t* line : {u"Prepaid card refused alice \"A&B\": Unknown PaidCard Code.",
                               u"User added dave (alice \"A&B\")", u"Group added Ops (alice \"A&B\")",
                               u"Printer added Hall (alice \"A&B\")", u"Computer added PS9 (alice \"A&B\")",
                               u"-> 2.000 (alice \"A&B\")"}) {
    EXPECT_TRUE(Contains(events, line)) << WideToUtf8(line) << "\n" << WideToUtf8(events);
  }
  EXPECT_FALSE(Contains(events, u"refused bob"));
}

}  // namespace
