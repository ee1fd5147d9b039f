#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"

#include <string>

using dirtest::Contains;

namespace {

constexpr std::u16string_view kEmpty = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";
constexpr std::u16string_view kRemovalReply =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><results id = \"\" info = \"\"/></velmo30>";

class DirectoryObjectHandlersTest : public DirectoryWebTest {
 protected:
  std::u16string Events(const char16_t* code) {
    return Scalar(u"SELECT group_concat(Info, '|') FROM EventEntries WHERE EventID = '" + std::u16string(code) + u"'");
  }
};

TEST_F(DirectoryObjectHandlersTest, ReadsInThePartsForm) {
  EXPECT_EQ(Call(u"/queryuser", {{u"id", IntToText(alice_)}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><user><name>alice &quot;A&amp;B&quot;</name>"
            u"<groupid>1</groupid><quotaid>" + IntToText(aliceQuota_) + u"</quotaid><restrictionid>1</restrictionid>"
            u"<enabled>1</enabled><removed>0</removed></user></velmo30>\r\n");
  EXPECT_EQ(Call(u"/querygroup", {{u"id", u"1"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><group><name>R&amp;D</name><quotaid>1</quotaid>"
            u"<restrictionid>1</restrictionid><enabled>1</enabled><removed>0</removed></group></velmo30>\r\n");
  EXPECT_TRUE(dirtest::WellFormedXml(Call(u"/querycomputer", {{u"id", IntToText(pc_)}})));
  for (const char16_t* id : {u"0", u"77", u"x"}) EXPECT_EQ(Call(u"/queryuser", {{u"id", id}}), kEmpty);
}

TEST_F(DirectoryObjectHandlersTest, UpdateTakesOnlyWhatIsNamedAndValid) {
  const std::u16string id = IntToText(bob_);
  EXPECT_EQ(Call(u"/updateuser", {{u"id", id}, {u"enabled", u"Yes"}, {u"groupid", u"7a"}}), kEmpty);
  EXPECT_EQ(Scalar(u"SELECT Enabled || '/' || GroupID FROM Users WHERE ID = " + id), u"1/0");
  EXPECT_EQ(Call(u"/updateuser", {{u"id", id}, {u"enabled", u"YES"}, {u"groupid", IntToText(sales_)}}), kEmpty);
  EXPECT_EQ(Scalar(u"SELECT Enabled || '/' || GroupID FROM Users WHERE ID = " + id), u"0/2");
  EXPECT_EQ(Call(u"/updateuser", {{u"id", id}, {u"groupid", u"55"}}), kEmpty);  // no such group
  EXPECT_EQ(Scalar(u"SELECT GroupID FROM Users WHERE ID = " + id), u"2");
  // Balance then account: account decides; "1,5" is not a number.
  EXPECT_EQ(Call(u"/updateuser", {{u"id", id}, {u"Balance", u"5"}, {u"account", u"12.5"}}), kEmpty);
  EXPECT_EQ(Call(u"/updateuser", {{u"id", id}, {u"Balance", u"1,5"}}), kEmpty);
  EXPECT_EQ(Balance(aliceQuota_ + 1).Format(), u"12.500");
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryusers", {{u"rows", u"9"}}), "//user/balance")[1], "12.500");
  // The balance change names the caller in the event log.
  EXPECT_TRUE(Contains(Events(u"3"), u"Balance changed"));
}

TEST_F(DirectoryObjectHandlersTest, BalanceWithoutAQuotaRowIsReportedAndTheRestStays) {
  const std::u16string reply = Call(u"/updateuser", {{u"id", IntToText(carol_)}, {u"Balance", u"3"}, {u"enabled", u"0"}});
  EXPECT_TRUE(Contains(reply, u"<error>"));
  EXPECT_EQ(Scalar(u"SELECT Enabled FROM Users WHERE ID = " + IntToText(carol_)), u"0");
}

TEST_F(DirectoryObjectHandlersTest, InlineRemovalLogsTheFormerNameAndTheCaller) {
  EXPECT_EQ(Call(u"/edituser", {{u"id", IntToText(bob_)}, {u"oper", u"DEL"}}), kEmpty);
  EXPECT_EQ(Scalar(u"SELECT Removed FROM Users WHERE ID = " + IntToText(bob_)), u"0");
  EXPECT_EQ(Call(u"/edituser", {{u"id", IntToText(bob_)}, {u"oper", u"del"}, {u"admin_id", IntToText(alice_)}}), kEmpty);
  EXPECT_EQ(Events(u"4"), u"User removed bob (alice \"A&B\")");
  EXPECT_TRUE(Contains(Call(u"/queryuser", {{u"id", IntToText(bob_)}}), u"<removed>1</removed>"));
  // A group still named by users is not removed, and nothing is logged.
  EXPECT_EQ(Call(u"/editgroup", {{u"id", IntToText(rnd_)}, {u"oper", u"del"}}), kEmpty);
  EXPECT_EQ(Scalar(u"SELECT Removed FROM Groups WHERE ID = " + IntToText(rnd_)), u"0");
  EXPECT_EQ(Events(u"4"), u"User removed bob (alice \"A&B\")");
}

TEST_F(DirectoryObjectHandlersTest, CreationByNameWithItsOwnQuotaAndRestriction) {
  const std::u16string quotasBefore = Scalar(u"SELECT count(*) FROM Quotas");
  // A lone name without ";" is created too; an existing one is reported, escaped.
  std::u16string reply = Call(u"/creategroups", {{u"groups", u"Ops"}});
  EXPECT_TRUE(Contains(reply, u"info = \"\"/>"));
  reply = Call(u"/creategroups", {{u"groups", u"r&d;;Ops2; "}});
  ASSERT_TRUE(dirtest::WellFormedXml(reply));
  EXPECT_EQ(dirtest::XmlTexts(reply, "//results/@info")[0], "r&d already exist.");
  EXPECT_EQ(Utf8ToWide(dirtest::XmlTexts(reply, "//results/@id")[0]),
            Scalar(u"SELECT ID FROM Groups WHERE Name = 'Ops2'"));
  EXPECT_EQ(std::stoi(WideToUtf8(Scalar(u"SELECT count(*) FROM Quotas"))), std::stoi(WideToUtf8(quotasBefore)) + 2);
  EXPECT_TRUE(Contains(Events(u"3"), u"Group added Ops2"));
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/querygroupnames"), "//group"),
            (std::vector<std::string>{"Ops", "Ops2", "R&D", "Sales"}));
}

TEST_F(DirectoryObjectHandlersTest, UserOfOneComputerMakesTheComputer) {
  Call(u"/createusers", {{u"users", u"\\\\pc7\\anna;\\\\PC7\\\\ben;\\\\pc8\\;"}});
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Users WHERE Name = '\\\\PC7\\anna'"), u"1");
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Users WHERE Name = '\\\\PC7\\\\ben'"), u"1");
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Computers WHERE upper(Name) LIKE '%PC7'"), u"1");
  // No user part: nothing is made, not even the computer's rows.
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Computers WHERE upper(Name) LIKE '%PC8'"), u"0");
}

TEST_F(DirectoryObjectHandlersTest, RefusedCreationLeavesNoRows) {
  const std::u16string quotas = Scalar(u"SELECT count(*) FROM Quotas");
  const std::u16string restrictions = Scalar(u"SELECT count(*) FROM Restrictions");
  // The existence test passes (the name is new) but the store refuses the blank name.
  EXPECT_EQ(web_->AddDirectoryObject(kGridGroups, u"   "), 0u);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Quotas"), quotas);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Restrictions"), restrictions);
}

TEST_F(DirectoryObjectHandlersTest, RemovalByNameAndThePickers) {
  EXPECT_EQ(Call(u"/removeusers", {{u"users", u"bob"}, {u"admin_id", IntToText(alice_)}}), kRemovalReply);
  EXPECT_EQ(Events(u"4"), u"User removed bob (alice \"A&B\")");
  const std::u16string picker = Call(u"/queryusersnames_forremove");
  ASSERT_TRUE(dirtest::WellFormedXml(picker));
  EXPECT_EQ(dirtest::XmlTexts(picker, "//user"), (std::vector<std::string>{"alice \"A&B\"", "carol, R&D"}));
  EXPECT_EQ(dirtest::XmlTexts(picker, "//user/@id"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/querygroupsnames_forremove"), "//group"),
            (std::vector<std::string>{"R&D", "Sales"}));
  for (const char16_t* path : {u"/querygroupsnames_forcreate", u"/querycomputersnames_forcreate",
                               u"/queryusersnames_forcreate"}) {
    EXPECT_TRUE(dirtest::WellFormedXml(Call(path))) << WideToUtf8(path);
  }
}

TEST_F(DirectoryObjectHandlersTest, IdAndNameLists) {
  const std::u16string users = Call(u"/queryusernames");
  EXPECT_EQ(users, u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t<users>\r\n"
                   u"\t\t<user id=\"1\">alice &quot;A&amp;B&quot;</user>\r\n\t\t<user id=\"2\">bob</user>\r\n"
                   u"\t\t<user id=\"3\">carol, R&amp;D</user>\r\n\t</users>\r\n</velmo30>");
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/querycomputernames"), "//computer"),
            (std::vector<std::string>{"\\\\PC2", "\\\\PC<1>"}));
  EXPECT_TRUE(dirtest::WellFormedXml(Call(u"/queryprinternames", {{u"server_id", u"x"}})));
  EXPECT_TRUE(dirtest::WellFormedXml(Call(u"/queryprintservernames")));
}

}  // namespace
