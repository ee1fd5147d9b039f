#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

namespace {

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

size_t Count(const std::u16string& text, std::u16string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

time_t At(int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

// Events of days in the past: the event-log file (written with the real time) has none of them.
class EventHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    now_ = At(11, 12, 0, 0);
    web_->Load();
  }
  void Server(time_t when, const std::u16string& id, const std::u16string& info) {
    std::u16string text;
    TimeToText(when, text, 0);
    MakeLiteDirSql(Engine(), true)->Execute(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES (?, ?, ?)",
                                            {ArgText(text), ArgText(id), ArgText(info)});
  }
  void Client(time_t when, const std::u16string& id, const std::u16string& user, const std::u16string& computer,
              const std::u16string& info) {
    std::u16string text;
    TimeToText(when, text, 0);
    MakeLiteDirSql(Engine(), true)
        ->Execute(u"INSERT INTO ClientEventEntries (DateTime, EventID, UserName, ComputerName, Info) VALUES (?, ?, ?, ?, ?)",
                  {ArgText(text), ArgText(id), ArgText(user), ArgText(computer), ArgText(info)});
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params, std::u16string* download = nullptr) {
    std::u16string name;
    std::u16string reply = web_->Query(path, params, name);
    if (download) *download = name;
    return reply;
  }
};

TEST_F(EventHandlersTest, DayListAndItsExports) {
  Server(At(10, 9, 15, 2), u"3", u"T <b>&\u0001");
  Client(At(10, 8, 0, 0), u"5", u"anna", u"PC7", u"T");
  Client(At(10, 7, 0, 0), u"", u"", u"", u"=cmd");
  Server(At(9, 9, 0, 0), u"", u"the day before");
  const std::u16string list = Call(u"/queryevents", {{u"date", u"2024-02-10"}});
  EXPECT_TRUE(list.starts_with(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t\t<request>true</request>\r\n"
                               u"\t\t<currentpage>1</currentpage>\r\n\t\t<totalpages>1</totalpages>\r\n"
                               u"\t\t<totalrecords>3</totalrecords>\r\n\t<events>\r\n"
                               u"<event><time>07:00:00</time><source>=cmd\r\n</source></event>\r\n"
                               u"<event><time>08:00:00</time><source>PC7\\anna - T (5)\r\n</source></event>\r\n"
                               u"<event><time>09:15:02</time><source>T &amp;lt;b&amp;gt;&amp;amp;\uFFFD\r\n</source></event>\r\n"))
      << WideToUtf8NoThrow(list);
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(list));

  std::u16string download;
  const std::u16string csv =
      Call(u"/queryeventsexport", {{u"date", u"2024-02-10"}, {u"sord", u"desc"}}, &download);
  EXPECT_EQ(download, u"2024-02-10_events.csv");
  EXPECT_EQ(csv, u"09:15:02,T <b>&\u0001 (3)\r\n08:00:00,PC7\\anna - T (5)\r\n07:00:00,\"'=cmd\"\r\n");
  const std::u16string html =
      Call(u"/queryeventsexport", {{u"date", u"2024-02-10"}, {u"exportype", u"html"}}, &download);
  EXPECT_EQ(download, u"2024-02-10_events.html");
  EXPECT_TRUE(Contains(html, u" <title>Events</title>"));
  EXPECT_TRUE(Contains(html, u"<caption>Events</caption>"));
  EXPECT_TRUE(Contains(html, u"<tr>\r\n<td>09:15:02</td><td>T &lt;b&gt;&amp;\uFFFD (3)\r\n</td>\r\n</tr>\r\n"));
  EXPECT_TRUE(html.ends_with(u"</tr>\r\n\r\n</table></body></html>"));
}

// A name planted in an event by a failed login comes back as text wherever a console renders
// the list's cells as HTML, as it must for the link cells of other lists.
TEST_F(EventHandlersTest, PlantedMarkupIsInertInEveryEventList) {
  const std::u16string planted = u"<img src=x onerror=alert(1)>";
  Server(At(10, 9, 0, 0), u"10", u"Wrong login or password " + planted);
  for (const char16_t* path : {u"/queryevents"}) {
    const std::u16string list = Call(path, {{u"date", u"2024-02-10"}});
    const std::vector<std::string> cells = dirtest::XmlTexts(list, "//event/source");
    ASSERT_FALSE(cells.empty()) << WideToUtf8NoThrow(list);
    bool seen = false;
    for (const std::string& cell : cells) {
      EXPECT_EQ(0, dirtest::HtmlElementsOfCell(cell)) << cell;
      seen |= cell.find("&lt;img src=x onerror=alert(1)&gt;") != std::string::npos;
    }
    EXPECT_TRUE(seen) << WideToUtf8NoThrow(list);
  }
}

TEST_F(EventHandlersTest, DayListPagesAndSearches) {
  for (int i = 0; i < 25; ++i) Server(At(10, 10, i, 0), u"", i % 2 ? u"Printer JAM" : u"job done");
  ApiParamMap params{{u"date", u"2024-02-10"}, {u"rows", u"10"}, {u"page", u"3"}};
  const std::u16string third = Call(u"/queryevents", params);
  EXPECT_TRUE(Contains(third, u"<currentpage>3</currentpage>\r\n\t\t<totalpages>3</totalpages>"));
  EXPECT_EQ(Count(third, u"<event>"), 5u);
  params[u"page"] = u"4";
  EXPECT_TRUE(Contains(Call(u"/queryevents", params), u"<currentpage>0</currentpage>\r\n\t\t<totalpages>3</totalpages>"));
  // The size stays remembered for the next list; a search folds A to Z.
  const std::u16string found = Call(
      u"/queryevents", {{u"date", u"2024-02-10"}, {u"_search", u"true"}, {u"searchOper", u"cn"}, {u"searchString", u"jAm"}});
  EXPECT_TRUE(Contains(found, u"<totalrecords>12</totalrecords>"));
  EXPECT_EQ(Count(found, u"<event>"), 10u);
}

TEST_F(EventHandlersTest, NewestEventsGatherWholeDaysAndCountUnviewed) {
  for (int i = 0; i < 3; ++i) Server(At(11, 8 + i, 0, 0), u"7", u"today " + IntToText(i));
  for (int i = 0; i < 4; ++i) Client(At(10, 8 + i, 0, 0), u"", u"", u"", u"yesterday " + IntToText(i));
  Server(At(1, 8, 0, 0), u"", u"long ago");
  ChangeSettings([](ServerSettings& s) { s.ViewLastAlert = At(11, 8, 30, 0); });
  const std::u16string reply = Call(u"/queryeventsmax", {{u"max", u"5"}});
  EXPECT_TRUE(Contains(reply, u"<totalrecords>7</totalrecords>\r\n\t<events unviewed='2'>\r\n"
                              u"<event><time>2024-02-11 10:00:00</time><id>7</id><source>today 2</source></event>"));
  EXPECT_FALSE(Contains(reply, u"long ago"));
  EXPECT_TRUE(Contains(Call(u"/queryeventsmax", {}), u"<totalrecords>0</totalrecords>\r\n\t<events unviewed='0'>"));
  std::u16string download;
  const std::u16string csv = Call(u"/queryeventsmaxexport", {{u"max", u"-1"}}, &download);
  EXPECT_EQ(download, u"2024-02-11_events.csv");
  EXPECT_TRUE(csv.starts_with(u"2024-02-11 10:00:00,today 2\r\n"));
  EXPECT_TRUE(csv.ends_with(u"2024-02-01 08:00:00,long ago\r\n"));
}

}  // namespace
