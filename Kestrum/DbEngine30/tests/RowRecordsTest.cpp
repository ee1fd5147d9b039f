#include "Kestrum/DbEngine30/RowRecords.h"
#include "Kestrum/DbEngine30/WorkingRecords.h"

#include <gtest/gtest.h>

#include <ctime>

static time_t LocalTime(int y, int mo, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_isdst = -1;
  return mktime(&t);
}

// "now" defaults are the construction time, not a fixed value or zero.
TEST(RowRecordsTest, NowDefaultsAreTheConstructionTime) {
  time_t before = time(nullptr);
  EntryRecord entry;
  EventRecord event;
  ClientEventRecord clientEvent;
  PaidCardRecord card;
  AccessAccountRecord account;
  PrinterRecord printer;
  JobImagesRecord images;
  JobInfoRecord info;
  ClientSession session;
  time_t after = time(nullptr);
  for (time_t t : {entry.DTime, event.DateTime, clientEvent.DateTime, card.Created, card.Used, card.Expired,
                   account.LastLog, printer.cntrst, images.Received, info.Time, session.account.LastLog}) {
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
  EXPECT_EQ(printer.StatusLast, LocalTime(2011, 1, 1));
}

TEST(RowRecordsTest, DefaultsThatDifferFromZero) {
  EntryRecord entry;
  EXPECT_EQ(entry.Status, 0);
  EXPECT_EQ(entry.Cost.Format(), u"0.000");
  EXPECT_EQ(EntryExtRecord().Info, u"<Info></Info>");
  EXPECT_EQ(EventRecord().EventID, u"Unknown");
  EXPECT_TRUE(ClientEventRecord().EventID.empty());

  EXPECT_EQ(UserComputerRecord().Enabled, 1);
  EXPECT_EQ(GroupRecord().Enabled, 0);

  PrinterRecord p;
  EXPECT_EQ(p.Enabled, 1);
  EXPECT_EQ(p.ComputerID, 0);
  EXPECT_EQ(p.svimgs, 1);
  EXPECT_EQ(p.pcsgc.value, 8);
  EXPECT_EQ(p.pcscc.value, 20);
  EXPECT_EQ(p.pcsdd, 25);
  EXPECT_EQ(p.pcqgc.value, 8);
  EXPECT_EQ(p.pcqcc.value, 20);
  EXPECT_EQ(p.pcqdd, 25);
  EXPECT_EQ(p.pclgc.value, 120);
  EXPECT_EQ(p.pclcc.value, 450);
  EXPECT_EQ(p.pcldd, 25);

  PaperTypeRecord paper;
  EXPECT_EQ(paper.WHin, u"8.50 x 11.00");
  EXPECT_EQ(paper.WHmm, u"215.90 x 279.40");
  EXPECT_EQ(paper.GrayCost.value, 0);

  PaperCostRecord cost;
  EXPECT_EQ(cost.GrayCost.Format(), u"0.050");
  EXPECT_EQ(cost.ColorCost.Format(), u"0.080");
  EXPECT_EQ(cost.DGrayCost.Format(), u"0.080");
  EXPECT_EQ(cost.DColorCost.Format(), u"0.150");

  RestrictionRecord r;
  EXPECT_EQ(r.PagesOver, 10);
  EXPECT_EQ(r.SizeMegOver, 1.0f);

  AccessAccountRecord a;
  EXPECT_EQ(a.Level, -1);
  EXPECT_EQ(a.Enabled, 0);
  EXPECT_EQ(a.Info,
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><access><cookies></cookies><ismobile>false</ismobile>"
            u"<colorscheme>0</colorscheme><lastreports></lastreports></access>");

  AccessProfile profile;
  EXPECT_TRUE(profile.cookies.empty());
  EXPECT_EQ(profile.ismobile, 0);
  EXPECT_TRUE(profile.pushes.empty());
}

TEST(WorkingRecordsTest, Defaults) {
  ClientSession s;
  EXPECT_EQ(s.clientKey, u"Unknown");
  EXPECT_EQ(s.accessType, -1);
  EXPECT_EQ(s.id, -1);
  EXPECT_EQ(s.account.Level, -1);
  EXPECT_EQ(s.lastSeen, 0);

  EXPECT_EQ(JobInfoRecord().Result, 1);
  EXPECT_EQ(ConnectorMessage().ServerID, -1);
  EXPECT_EQ(JobImagesRecord().Images, u"<Images></Images>");
  EXPECT_EQ(JobImagesRecord().Paper, "Unknown");
  EXPECT_EQ(PrintInfoRecord().StatusOk, 1);

  DashboardAlert alert(u"h", u"l", u"lt", 2, u"tag", u"type", u"text", u"lt2", u"/x");
  DashboardAlert copy = alert;
  EXPECT_EQ(copy.label_type, u"lt");
  EXPECT_EQ(copy.label_is_date, 2);
  EXPECT_EQ(copy.tag_text, u"tag");
  EXPECT_EQ(copy.link, u"/x");
}
