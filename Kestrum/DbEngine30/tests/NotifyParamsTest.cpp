#include "Kestrum/DbEngine30/NotifyParams.h"

#include <gtest/gtest.h>

#include "common/DateTime.h"

namespace {

const std::u16string kRootOnly = u"<Notifiers version=\"4.2\"/>";

NotifyParams Changed() {
  NotifyParams p;
  p.PrintDailyWeeklyMonthly = 0;
  p.CheckRunLogService = p.CheckPrinterStatus = 0;
  p.level = 42;
  p.sent = 1700000000;
  p.printRules.push_back({4, 7, 1, 500, CAmount{12345}});
  p.idleRules.push_back({2, 0, 7200});
  p.NotifyToSite = 0;
  p.layout = u"top-left";
  p.timeout = 5000;
  p.NotifyToEmail = 1;
  p.SMTPServer = u"mail.example";
  p.SMTPServerPort = 587;
  p.securityType = 1;
  p.mailPassword = u"a\"b&c<d'e";
  p.mailSubject = u"Sch\u00f6n";
  return p;
}

TEST(NotifyParamsTest, RoundTripGivesTheSameRecordWithoutThePassword) {
  const NotifyParams written = Changed();
  std::u16string xml = NotifyParamsToXml(written);
  EXPECT_EQ(xml.find(u"mailPassword"), std::u16string::npos);
  EXPECT_EQ(xml.find(u"a&quot;b"), std::u16string::npos);
  NotifyParams read;
  read.mailPassword = written.mailPassword;  // kept by a document without one
  NotifyParamsFromXml(read, xml);
  EXPECT_EQ(read, written);
  NotifyParams fresh;
  NotifyParamsFromXml(fresh, xml);
  EXPECT_EQ(fresh.mailPassword, u"");
  EXPECT_EQ(xml.substr(0, 26), u"<Notifiers version=\"4.2\">\n");
  EXPECT_NE(xml.find(u"<Notify type=\"NotifyToPush\" status=\"off\" />\n"), std::u16string::npos);
  EXPECT_NE(xml.find(u"<Notify type=\"Print\" status=\"on\" objectType=\"4\" objectID=\"7\" nType=\"1\" count=\"500\" "
                     u"cost=\"12.345\"/>\n"),
            std::u16string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 12), u"</Notifiers>");
}

// A document of the old form carries the password; an empty one keeps the record's.
TEST(NotifyParamsTest, OldFormPasswordIsTaken) {
  const std::u16string head = u"<Notifiers version=\"4.2\"><Notify type=\"NotifyToEmail\" status=\"on\" mailLogin=\"u\" ";
  NotifyParams p;
  p.mailPassword = u"kept";
  NotifyParamsFromXml(p, head + u"mailPassword=\"old&amp;pw\"/></Notifiers>");
  EXPECT_EQ(p.mailPassword, u"old&pw");
  NotifyParamsFromXml(p, head + u"mailPassword=\"\"/></Notifiers>");
  EXPECT_EQ(p.mailPassword, u"old&pw");
  EXPECT_EQ(p.mailLogin, u"u");
}

TEST(NotifyParamsTest, OtherVersionsChangeNothing) {
  for (std::u16string text : {u"<Notifiers version=\"4.1\"><Notify type=\"SupplyLevel\" status=\"off\"/></Notifiers>",
                              u"<Notifiers><Notify type=\"SupplyLevel\" status=\"off\"/></Notifiers>", u"<a/><b/>",
                              u"not xml"}) {
    NotifyParams p = Changed();
    NotifyParamsFromXml(p, text);
    EXPECT_EQ(p, Changed());
  }
}

TEST(NotifyParamsTest, RootOnlyResetsChecksAndKeepsChannels) {
  NotifyParams p = Changed();
  time_t before = time(nullptr);
  NotifyParamsFromXml(p, kRootOnly);
  EXPECT_EQ(p.PrintDailyWeeklyMonthly, 1);
  EXPECT_EQ(p.CheckRunLogService, 1);
  EXPECT_EQ(p.CheckPrinterStatus, 1);
  EXPECT_EQ(p.level, 10);
  EXPECT_GE(p.sent, before);
  EXPECT_TRUE(p.printRules.empty());
  EXPECT_TRUE(p.idleRules.empty());
  EXPECT_EQ(p.layout, u"top-left");
  EXPECT_EQ(p.SMTPServerPort, 587);
  EXPECT_EQ(p.NotifyToSite, 0);
}

TEST(NotifyParamsTest, ItemReadingCases) {
  NotifyParams p;
  NotifyParamsFromXml(p,
                      u"<Notifiers version=\"4.2\"><Notify type=\"NotifyToSite\" status=\"ON\"/>"
                      u"<Notify type=\"Print\" objectType=\"2\" cost=\"2.5\"/>"
                      u"<Notify type=\"SupplyLevel\" status=\"on\" level=\"20\"/>"
                      u"<Notify type=\"SupplyLevel\" status=\"off\" level=\" 30x\"/>"
                      u"<Other type=\"NotifyToPush\" status=\"on\"/><Notify type=\"Unknown\"/></Notifiers>");
  EXPECT_EQ(p.NotifyToSite, 0);
  ASSERT_EQ(p.printRules.size(), 1u);
  EXPECT_EQ(p.printRules[0].count, 0);
  EXPECT_EQ(p.printRules[0].cost.value, 2500);
  EXPECT_EQ(p.SupplyLevel, 0);
  EXPECT_EQ(p.level, 30);
  EXPECT_EQ(p.NotifyToPush, 0);
}

TEST(NotifyParamsTest, SentTakesOnlyAValidTime) {
  struct Case {
    std::u16string sent;
    bool taken;
  } cases[] = {{u"2024-02-30 10:00:00", false}, {u"2024-03-07 14:05:09", true},
               {u"2024-03-07 14:05:09.000", true}, {u"2024-03-07", false}};
  for (const auto& c : cases) {
    NotifyParams p;
    time_t before = time(nullptr);
    NotifyParamsFromXml(p, u"<Notifiers version=\"4.2\"><Notify type=\"PrintDailyWeeklyMonthly\" status=\"on\" sent=\"" +
                               c.sent + u"\"/></Notifiers>");
    time_t expected = 0;
    if (c.taken) {
      ASSERT_TRUE(ParseDateTimeText(c.sent, expected));
      EXPECT_EQ(p.sent, expected);
    } else {
      EXPECT_GE(p.sent, before);
    }
  }
}

TEST(NotifyParamsTest, EmptyRuleListsWriteNoRuleItems) {
  std::u16string xml = NotifyParamsToXml(NotifyParams{});
  EXPECT_EQ(xml.find(u"\"Print\""), std::u16string::npos);
  EXPECT_EQ(xml.find(u"\"Idle\""), std::u16string::npos);
}

}  // namespace
