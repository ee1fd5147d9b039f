#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

time_t March(int day, int hour = 12) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_isdst = -1;
  return mktime(&local);
}

std::u16string Text(time_t value) {
  std::u16string text;
  TimeToText(value, text, 0);
  return text;
}

TEST(ComparisonPeriodTest, CoversTheDaysItAveragesOver) {
  struct Case {
    const char16_t* keyword;
    int chosenDay;
    const char16_t* first;
    const char16_t* last;
    int32_t days;
  };
  const Case cases[] = {
      {u"cmp_last30days", 15, u"2024-02-14 00:00:00.000", u"2024-03-14 23:59:59.000", 30},
      {u"week", 15, u"2024-02-14 00:00:00.000", u"2024-03-14 23:59:59.000", 30},
      {u"cmp_last7days", 15, u"2024-03-08 00:00:00.000", u"2024-03-14 23:59:59.000", 7},
      {u"cmp_week", 15, u"2024-03-10 00:00:00.000", u"2024-03-14 23:59:59.000", 5},
      {u"cmp_week", 10, u"2024-03-10 00:00:00.000", u"2024-03-10 23:59:59.000", 1},
      {u"cmp_month", 15, u"2024-03-01 00:00:00.000", u"2024-03-14 23:59:59.000", 14},
      {u"cmp_month", 1, u"2024-03-01 00:00:00.000", u"2024-03-01 23:59:59.000", 1},
      {u"", 15, u"2024-03-14 00:00:00.000", u"2024-03-14 23:59:59.000", 1},
      {u"CMP_WEEK", 15, u"2024-03-14 00:00:00.000", u"2024-03-14 23:59:59.000", 1},
  };
  for (const Case& c : cases) {
    time_t first = 0, last = 0;
    int32_t days = 0;
    ComparisonPeriod(ParsePeriodKind(c.keyword), March(c.chosenDay, 23), first, last, days);
    EXPECT_EQ(Text(first), c.first) << WideToUtf8(c.keyword) << " " << c.chosenDay;
    EXPECT_EQ(Text(last), c.last) << WideToUtf8(c.keyword) << " " << c.chosenDay;
    EXPECT_EQ(days, c.days) << WideToUtf8(c.keyword) << " " << c.chosenDay;
  }
}

class DashboardHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    alice_ = Engine().AddNewUser(0, 0, 0, u"alice", 1);
    bob_ = Engine().AddNewUser(0, 0, 0, u"bob", 1);
    Engine().RemoveUser(Engine().AddNewUser(0, 0, 0, u"gone", 1));
    now_ = March(15, 18);
    web_->Load();
  }
  void Log(time_t when, uint32_t user, int32_t status, int32_t pages, int32_t cost, int32_t printer = 1) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = static_cast<int32_t>(user);
    e.PrinterID = printer;
    e.ComputerID = 1;
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = cost;
    e.Document = u"d.pdf";
    EXPECT_GT(Engine().AppendToLogDbLite(e), 0);
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  uint32_t alice_ = 0, bob_ = 0;
};

TEST_F(DashboardHandlersTest, DayAgainstTheSevenDaysBefore) {
  Log(March(15, 9), alice_, 1, 50, 5000);
  Log(March(15, 10), bob_, 3, 9, 900);  // held: active, in no figure
  for (int day = 8; day <= 14; ++day) Log(March(day), alice_, 1, 100, 1000);
  Log(March(7), alice_, 1, 1000, 1000);  // the eighth day back is outside
  const std::u16string reply = Call(u"/queryinfo1", {{u"logdate", u"2024-03-15"}, {u"compare", u"cmp_last7days"}});
  EXPECT_TRUE(reply.starts_with(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n\t\t <velmo30>\t\t <info1>\t\t <now>"
                                u"\t\t <date>2024-03-15 23:59:59.000</date>\t\t <pages_printed>50</pages_printed>"
                                u"\t\t <pages_printed_perc>50.0</pages_printed_perc>"))
      << WideToUtf8(reply);
  EXPECT_TRUE(Contains(reply, u"\t\t <cost_printed>5.000</cost_printed>\t\t <cost_printed_perc>500.0</cost_printed_perc>"));
  EXPECT_TRUE(Contains(reply, u"\t\t <users>2</users>\t\t <users_perc>200.0</users_perc>"));
  EXPECT_TRUE(Contains(reply, u"\t\t <compare>\t\t <date_from>2024-03-08 00:00:00.000</date_from>\t\t <date_to>"
                              u"2024-03-14 23:59:59.000</date_to>\t\t <average_pages_printed>100.0</average_pages_printed>"));
  EXPECT_TRUE(Contains(reply, u"\t\t <average_cost_printed>1.000</average_cost_printed>"));
  EXPECT_TRUE(reply.ends_with(u"\t\t <total>\t\t <total_users>2</total_users>\t\t <total_printers>0</total_printers>"
                              u"\t\t <total_computers>0</total_computers>\t\t </total>\t\t </info1>\t\t </velmo30>"));
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(reply));

  // The day's active objects count held entries; the totals count removed objects too.
  const std::u16string totals = Call(u"/querytotalobjects", {});
  EXPECT_EQ(totals, u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n <velmo30> <info> <servers>0</servers> "
                    u"<printers>0</printers> <users>3</users> <computers>0</computers> <groups>0</groups> "
                    u"<activeprinters>1</activeprinters> <activeusers>2</activeusers> "
                    u"<activecomputers>1</activecomputers> </info> </velmo30>");
}

TEST_F(DashboardHandlersTest, ObjectSharesOfToday) {
  // The engine's periods are the database's own today.
  const time_t now = time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);
  const time_t when = now - std::min(60, today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec);
  Log(when, alice_, 1, 30, 3000);
  Log(when, bob_, 1, 10, 1000);
  const std::u16string reply = Call(u"/queryinfo", {{u"type", u"user"}, {u"id", IntToText(alice_)}});
  EXPECT_TRUE(Contains(reply, u"\t\t <today>\t\t <pages_printed>30</pages_printed>\t\t <pages_printed_perc>75.00"
                              u"</pages_printed_perc>\t\t <pages_rejected>0</pages_rejected>\t\t <pages_rejected_perc>"
                              u"0.00</pages_rejected_perc>\t\t <cost_printed>3.000</cost_printed>"))
      << WideToUtf8(reply);
  EXPECT_TRUE(Contains(Call(u"/queryinfo", {{u"type", u"User"}, {u"id", u"x"}}), u"<pages_printed>40</pages_printed>"
                                                                                 u"\t\t <pages_printed_perc>100.00"));
}

}  // namespace
