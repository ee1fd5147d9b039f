#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

size_t Count(const std::u16string& text, std::u16string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

time_t Noon(int day) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return mktime(&local);
}

class ReportHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    alice_ = Engine().AddNewUser(0, 0, 0, u"<alice \"&\">", 1);
    bob_ = Engine().AddNewUser(0, 0, 0, u"bob", 1);
    now_ = Noon(20);
    web_->Load();
  }
  void Log(time_t when, uint32_t user, int32_t status, int32_t pages, int32_t cost) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = static_cast<int32_t>(user);
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = cost;
    e.Document = u"d.pdf";
    EXPECT_GT(Engine().AppendToLogDbLite(e), 0);
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params, std::u16string* download = nullptr) {
    std::u16string name;
    std::u16string reply = web_->Query(path, params, name);
    if (download) *download = name;
    return reply;
  }
  uint32_t alice_ = 0, bob_ = 0;
};

const ApiParamMap kMarch{{u"logperiod_id", u"3"}, {u"logperiod_from", u"2024-03-01"}, {u"logperiod_to", u"2024-03-31"}};

TEST_F(ReportHandlersTest, TopUsersWithTotals) {
  Log(Noon(5), alice_, 1, 7, 700);
  Log(Noon(6), alice_, 0, 2, 200);
  Log(Noon(6), bob_, 1, 3, 1300);
  ApiParamMap params = kMarch;
  params[u"id"] = u"3";
  params[u"type_id"] = u"0";
  const std::u16string pages = Call(u"/queryreport", params);
  EXPECT_EQ(pages, kDeclaration + u"<velmo30>\r\n<report type=\"html\"><val x=\"&lt;alice &quot;&amp;&quot;&gt;\" "
                                  u"y1=\"7\" y2=\"2\" /><val x=\"bob\" y1=\"3\" y2=\"0\" /><total y1=\"10\" y2=\"2\" />"
                                  u"</report></velmo30>");
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(pages));
  params.erase(u"type_id");
  EXPECT_TRUE(Contains(Call(u"/queryreport", params), u"<total y1=\"2.000\" y2=\"0.200\" />"));

  std::u16string download;
  const std::u16string csv = Call(u"/queryreportexport", params, &download);
  EXPECT_EQ(download, u"report_2024-03-01_2024-03-31.csv");
  EXPECT_EQ(csv, u"bob,1.300,0.000\r\n\"<alice \"\"&\"\">\",0.700,0.200\r\n");
  params[u"exportype"] = u"html";
  const std::u16string html = Call(u"/queryreportexport", params, &download);
  EXPECT_EQ(download, u"report_2024-03-01_2024-03-31.html");
  EXPECT_TRUE(Contains(html, u"<caption>Report<br/></caption>\t\t\t\t\t\t  <thead>\t\t\t\t\t\t  </thead>"));
  EXPECT_TRUE(Contains(html, u"<td>&lt;alice \"&amp;\"&gt;</td>"));
  EXPECT_TRUE(html.ends_with(u"<tr>\r\n\t\t<td><b>Total</b></td>\r\n\t\t<td><b>2.000</b></td>\r\n\t\t<td><b>0.200</b>"
                             u"</td></tr>\r\n</table></body></html>"));

  params[u"logperiod_from"] = u"2023-01-01";
  params[u"logperiod_to"] = u"2023-01-02";
  params[u"type_id"] = u"0";
  EXPECT_TRUE(Contains(Call(u"/queryreport", params),
                       u"<val x=\"0\" y1=\"0\" y2=\"0\" /><total y1=\"0\" y2=\"0\" /></report>"));
}

TEST_F(ReportHandlersTest, ChartsOfAnObject) {
  // "Today" is the database's own day.
  const time_t now = time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);
  const time_t when = now - std::min(60, today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec);
  struct tm at {};
  localtime_r(&when, &at);
  Log(when, alice_, 1, 5, 500);
  Log(when, bob_, 1, 9, 900);
  Log(Noon(20), bob_, 1, 14, 900);
  const std::u16string day = Call(u"/querychart", {{u"otype", u"user"}, {u"id", IntToText(alice_)}, {u"dtype", u"day"}});
  EXPECT_EQ(Count(day, u"<val "), 24u);
  EXPECT_TRUE(Contains(day, u"<val x=\"" + IntToText(at.tm_hour + 1) + u"\" y1=\"5\" y2=\"0\" />")) << WideToUtf8(day);
  EXPECT_TRUE(day.ends_with(u"<total y1=\"5\" y2=\"0\" /></chart></velmo30>"));
  // Another spelling of the kind filters nothing.
  EXPECT_TRUE(Contains(Call(u"/querychart", {{u"otype", u"User"}, {u"id", IntToText(alice_)}, {u"ctype", u"cost"}}),
                       u"<total y1=\"1.400\" y2=\"0.000\" />"));
  const std::u16string range = Call(u"/querychart", {{u"dtype", u"period"},
                                                     {u"period_from", u"2024-03-18"},
                                                     {u"period_to", u"2024-03-20"}});
  EXPECT_EQ(Count(range, u"<val "), 3u);
  EXPECT_TRUE(Contains(range, u"<val x=\"2024/03/20\" y1=\"14\" y2=\"0\" />"));
}

}  // namespace
