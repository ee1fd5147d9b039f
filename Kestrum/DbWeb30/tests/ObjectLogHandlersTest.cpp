#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

size_t Count(const std::u16string& text, std::u16string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A moment of today that is already past (the tests also run just after midnight).
time_t EarlierToday() {
  const time_t now = time(nullptr);
  struct tm day {};
  localtime_r(&now, &day);
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 1;
  day.tm_isdst = -1;
  return std::max(now - 600, mktime(&day));
}

class ObjectLogHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    group_ = Engine().AddNewGroup(0, 0, u"Sales", 1);
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    alice_ = Engine().AddNewUser(static_cast<int32_t>(group_), 0, 0, u"alice", 1);
    PrinterRecord d;
    laser_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Laser", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                    d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    net_ = Engine().AddNewPrinter(0, 0, 0, 0, u"192.0.2.9", 1, 1, 1, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc,
                                  d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    web_->Load();
  }
  int32_t Log(uint32_t printer, int32_t status, time_t when, const std::u16string& document = u"report.pdf") {
    EntryRecord e;
    e.DTime = when;
    e.PrinterID = static_cast<int32_t>(printer);
    e.UserID = static_cast<int32_t>(alice_);
    e.Status = status;
    e.TotalPages = 4;
    e.Cost.value = 1250;
    e.Color = 1;
    e.JobSize = 1572864;
    e.Document = document;
    e.Datatype = u"RAW";
    const int32_t id = Engine().AppendToLogDbLite(e);
    EXPECT_GT(id, 0);
    return id;
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }

  uint32_t group_ = 0, server_ = 0, alice_ = 0, laser_ = 0, net_ = 0;
};

TEST_F(ObjectLogHandlersTest, PrinterLogRowsAndTheirCells) {
  const time_t when = EarlierToday();
  const int32_t id = Log(laser_, 1, when);
  Log(laser_, 2, when + 1);
  Log(net_, 1, when);
  const std::u16string reply = Call(u"/queryprinterlog", {{u"printer_id", IntToText(laser_)}});
  std::u16string date;
  TimeToText(when, date, 1);
  EXPECT_EQ(reply.substr(0, reply.find(u"\t\t<printerlog>")),
            kDeclaration + u"<velmo30>\r\n\t\t<currentpage>1</currentpage>\r\n\t\t<totalpages>1</totalpages>\r\n"
                           u"\t\t<totalrecords>2</totalrecords>\r\n\t<printerlogs>\r\n");
  EXPECT_TRUE(Contains(reply, u"\t\t<printerlog><id>" + IntToText(id) + u"</id><date>" + date +
                                  u"</date><user><![CDATA[<a href=\"user.html?id=" + IntToText(alice_) +
                                  u"\">alice</a>]]></user>\t\t\t <paper>"));
  EXPECT_TRUE(Contains(reply, u"\t\t\t <printed>4</printed>\t\t\t <rejected>0</rejected>\t\t\t <cost>1.250</cost>"
                              u"\t\t\t <document><![CDATA[<a class=\"linkpageimg\""));
  EXPECT_TRUE(Contains(reply, u"report.pdf</a>]]></document>\t\t\t <color>Yes</color>\t\t\t <duplex>No</duplex>"
                              u"\t\t\t <size>1.50</size>\t\t\t <result>"));
  // The held entry counts in neither total but keeps its cost.
  EXPECT_TRUE(Contains(reply, u"<printed>0</printed>\t\t\t <rejected>0</rejected>\t\t\t <cost>1.250</cost>"));
  EXPECT_TRUE(reply.ends_with(u"</printerlog>\t</printerlogs>\r\n</velmo30>"));
}

TEST_F(ObjectLogHandlersTest, PagingSharesThePrinterListsPageSize) {
  const time_t when = EarlierToday();
  for (int i = 0; i < 45; ++i) Log(laser_, 1, when);
  const std::u16string id = IntToText(laser_);
  const std::u16string last = Call(u"/queryprinterlog", {{u"printer_id", id}, {u"rows", u"20"}, {u"page", u"7"}});
  EXPECT_TRUE(Contains(last, u"<currentpage>3</currentpage>\r\n\t\t<totalpages>3</totalpages>\r\n"
                             u"\t\t<totalrecords>45</totalrecords>"));
  EXPECT_EQ(Count(last, u"<printerlog>"), 5u);

  Call(u"/queryprinterlog", {{u"printer_id", id}, {u"rows", u"5"}});
  EXPECT_EQ(Count(Call(u"/queryprinterlog", {{u"printer_id", id}}), u"<printerlog>"), 5u);
  EXPECT_TRUE(Contains(Call(u"/queryprinters", {}), u"<totalpages>1</totalpages>"));
  EXPECT_EQ(web_->PageSizes.Get(PrintersPageSize), 5);

  const std::u16string none = Call(u"/queryprinterlog", {{u"printer_id", id},
                                                         {u"_search", u"true"},
                                                         {u"searchField", u"document"},
                                                         {u"searchOper", u"eq"},
                                                         {u"searchString", u"nothing"}});
  EXPECT_TRUE(Contains(none, u"<currentpage>0</currentpage>\r\n\t\t<totalpages>0</totalpages>\r\n"
                             u"\t\t<totalrecords>0</totalrecords>\r\n\t<printerlogs>\r\n\t</printerlogs>"));
}

TEST_F(ObjectLogHandlersTest, ServerAndGroupLogsNameThePrinter) {
  const time_t when = EarlierToday();
  Log(laser_, 0, when, u"<b>&.pdf");
  Log(net_, 1, when + 1);
  std::u16string date;
  TimeToText(when, date, 0);

  const std::u16string server = Call(u"/queryserverlog", {{u"server_id", IntToText(server_)}});
  EXPECT_EQ(Count(server, u"<serverlog>"), 1u);
  EXPECT_TRUE(Contains(server, u"<date>" + date + u"</date><printer><![CDATA[<a href=\"printer.html?id=" +
                                   IntToText(laser_) + u"\">\\\\PS-01\\Laser</a>]]></printer>\t\t\t <user>"));
  EXPECT_TRUE(Contains(server, u"<rejected>4</rejected>"));
  EXPECT_TRUE(Contains(server, u"&lt;b&gt;&amp;.pdf</a>]]></document>"));

  // Alice is in the group: both of her jobs, the network printer's with its own link.
  const std::u16string group =
      Call(u"/querygrouplog", {{u"group_id", IntToText(group_)}, {u"sidx", u"printer"}, {u"sord", u"desc"}});
  EXPECT_EQ(Count(group, u"<grouplog>"), 2u);
  EXPECT_FALSE(Contains(group, u"<user>"));
  EXPECT_LT(group.find(u"printer.html?id=" + IntToText(laser_)), group.find(u"nprinter.html?id=" + IntToText(net_)));
}

TEST_F(ObjectLogHandlersTest, ExportsCarryTheWholeSelectionAndItsTotals) {
  struct tm day {};
  day.tm_year = 2024 - 1900;
  day.tm_mon = 1;
  day.tm_mday = 10;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const time_t when = mktime(&day);
  Log(laser_, 1, when, u"a, b.pdf");
  Log(laser_, 0, when + 60);
  Log(laser_, 2, when + 120);
  const ApiParamMap period{{u"printer_id", IntToText(laser_)},
                           {u"logperiod_id", u"3"},
                           {u"logperiod_from", u"2024-02-01"},
                           {u"logperiod_to", u"2024-02-29"},
                           {u"page", u"2"},
                           {u"rows", u"1"}};
  std::u16string download;
  const std::u16string csv = web_->Query(u"/queryprinterlogexport", period, download);
  EXPECT_EQ(download, u"\\\\PS-01\\Laser_2024-02-01_2024-02-29.csv");
  std::u16string date;
  TimeToText(when + 60, date, 0);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), u'\n'), 3);
  EXPECT_TRUE(Contains(csv, date + u",alice,"));
  EXPECT_TRUE(Contains(csv, u",0,4,1.250,report.pdf,Yes,No,1.500,"));  // the rejected entry keeps its cost

  ApiParamMap asHtml = period;
  asHtml[u"exportype"] = u"html";
  const std::u16string html = web_->Query(u"/queryprinterlogexport", asHtml, download);
  EXPECT_EQ(download, u"\\\\PS-01\\Laser_2024-02-01_2024-02-29.html");
  EXPECT_TRUE(Contains(html, u"<caption>Print Log<br/>\\\\PS-01\\Laser<br></caption>"));
  EXPECT_TRUE(Contains(html, u"<td>a, b.pdf</td>"));
  EXPECT_EQ(Count(html, u"<tr>\r\n\t\t<td>"), 3u);
  EXPECT_TRUE(html.ends_with(u"<tfoot><td colspan=\"4\">Total</td>\r\n<td align=\"right\">4</td>\r\n"
                             u"<td align=\"right\">4</td>\r\n<td align=\"right\">1.250</td>\r\n<td></td>\r\n"
                             u"<td align=\"right\">4</td>\r\n<td align=\"right\">0</td>\r\n"
                             u"<td align=\"right\">4.500</td>\r\n<td></td>\r\n</tfoot>\r\n</table></body></html>"));

  ApiParamMap server{{u"server_id", IntToText(server_)}, {u"exportype", u"html"}};
  const std::u16string empty = web_->Query(u"/queryserverlogexport", server, download);
  EXPECT_TRUE(Contains(empty, u"<tfoot><td colspan=\"5\">Total</td>\r\n<td align=\"right\">0</td>"));
  EXPECT_TRUE(download.starts_with(u"\\\\PS-01_"));
}

}  // namespace
