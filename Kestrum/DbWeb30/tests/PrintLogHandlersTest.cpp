#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrintLogSelection.h"
#include "Kestrum/DbWeb30/Thumbnails.h"
#include "Kestrum/DbWeb30/tests/PrintLogCases.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <list>
#include <set>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

size_t Count(const std::u16string& text, std::u16string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Noon of a fixed day, so that every entry of a test falls on one day whatever the hour.
time_t Noon(int year, int month, int day) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return mktime(&local);
}

const ApiParamMap kFebruary{{u"logperiod_id", u"3"}, {u"logperiod_from", u"2024-02-01"}, {u"logperiod_to", u"2024-02-29"}};

class PrintLogHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    pc_ = Engine().AddNewComputer(0, 0, 0, u"PC-7", 1);
    alice_ = Engine().AddNewUser(0, 0, 0, u"alice", 1);
    bob_ = Engine().AddNewUser(0, 0, 0, u"Bob", 1);
    hostile_ = Engine().AddNewUser(0, 0, 0, u"<script>x</script>]]>&\"'", 1);
    PrinterRecord d;
    laser_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Laser", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                    d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    ink_ = Engine().AddNewPrinter(0, server_, 0, 0, u"ink jet", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                  d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    net_ = Engine().AddNewPrinter(0, 0, 0, 0, u"192.0.2.9", 1, 1, 1, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc,
                                  d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  }
  int32_t Log(time_t when, uint32_t user, uint32_t printer, int32_t status, int32_t pages, int32_t cost,
              const std::u16string& document = u"report.pdf", int32_t size = 1572864, int32_t colour = 1,
              int32_t reason = 0, int32_t paper = 9) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = static_cast<int32_t>(user);
    e.ComputerID = static_cast<int32_t>(pc_);
    e.PrinterID = static_cast<int32_t>(printer);
    e.PaperTypeID = paper;
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = cost;
    e.Color = colour;
    e.JobSize = size;
    e.Reason = reason;
    e.Document = document;
    e.Datatype = u"RAW";
    const int32_t id = Engine().AppendToLogDbLite(e);
    EXPECT_GT(id, 0);
    return id;
  }
  // A varied month: names, pages, costs, sizes, reasons and paper types that tie and differ.
  void LogMonth() {
    LogVariedMonth(Engine(), {alice_, bob_, hostile_, 999}, {laser_, ink_, net_, 777}, pc_);
    web_->Load();
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  std::u16string Export(const std::u16string& path, ApiParamMap params, std::u16string& download) {
    return web_->Query(path, params, download);
  }

  uint32_t server_ = 0, pc_ = 0, alice_ = 0, bob_ = 0, hostile_ = 0, laser_ = 0, ink_ = 0, net_ = 0;
};

TEST_F(PrintLogHandlersTest, WholeLogPageHasTheGridForm) {
  const time_t when = Noon(2024, 2, 10);
  const int32_t id = Log(when, alice_, laser_, 1, 4, 1250);
  Log(when + 1, bob_, net_, 0, 2, 0);
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"rows"] = u"1";
  const std::u16string reply = Call(u"/querylog", params);
  std::u16string date;
  TimeToText(when, date, 0);
  EXPECT_EQ(reply, kDeclaration + u"<velmo30>\r\n\t\t<currentpage>1</currentpage>\r\n\t\t<totalpages>2</totalpages>\r\n"
                                  u"\t\t<totalrecords>2</totalrecords>\r\n\t<logs>\r\n\t\t<log><id>" +
                       IntToText(id) + u"</id> <date>" + date + u"</date> <user><![CDATA[<a href=\"user.html?id=" +
                       IntToText(alice_) + u"\">alice</a>]]></user> <computer><![CDATA[<a href=\"computer.html?id=" +
                       IntToText(pc_) + u"\">\\\\PC-7</a>]]></computer> <printer><![CDATA[<a href=\"printer.html?id=" +
                       IntToText(laser_) + u"\">\\\\PS-01\\Laser</a>]]></printer> <server><![CDATA[<a href=\"server.html?id=" +
                       IntToText(server_) + u"\">\\\\PS-01</a>]]></server> <paper>" +
                       web_->ListView().GetPaperTypeName(9) +
                       u"</paper> <printed>4</printed> <rejected>0</rejected> <cost>1.250</cost> <document><![CDATA[<a "
                       u"class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" jobid=\"" +
                       IntToText(id) + u"\">report.pdf</a>]]></document> <color>Yes</color> <duplex>No</duplex> "
                                       u"<size>1.50</size> <result>" +
                       web_->ListView().GetReasonName(0) + u"</result> </log>\t</logs>\r\n</velmo30>");
}

TEST_F(PrintLogHandlersTest, UserComputerAndReportMembers) {
  const time_t when = Noon(2024, 2, 10);
  const int32_t id = Log(when, alice_, laser_, 1, 4, 1250, u"<b>&amp;]]>.pdf");
  Log(when, bob_, laser_, 1, 4, 1250);
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"user_id"] = IntToText(alice_);
  params[u"computer_id"] = IntToText(pc_);
  std::u16string date;
  TimeToText(when, date, 0);
  const std::u16string user = Call(u"/queryuserlog", params);
  EXPECT_TRUE(Contains(user, u"<totalrecords>1</totalrecords>\r\n\t<userlogs>\r\n\t\t<userlog><id>" + IntToText(id) +
                                 u"</id><date>" + date + u"</date><printer><![CDATA["));
  EXPECT_TRUE(Contains(user, u"</printer>\t\t\t <paper>"));
  EXPECT_FALSE(Contains(user, u"<user>"));
  const std::u16string computer = Call(u"/querycomputerlog", params);
  EXPECT_TRUE(Contains(computer, u"<totalrecords>2</totalrecords>\r\n\t<computerlogs>\r\n\t\t<computerlog><id>"));
  const std::u16string report = Call(u"/queryreportlog", params);
  EXPECT_TRUE(Contains(report, u"</date>\t\t\t <printer>"));
  EXPECT_TRUE(Contains(report, u"<document>&amp;lt;b&amp;gt;&amp;amp;amp;]]&amp;gt;.pdf</document>"));
  for (const std::u16string* reply : {&user, &computer, &report}) {
    CXmlDocument doc;
    EXPECT_TRUE(doc.ParseText(*reply)) << WideToUtf8NoThrow(*reply);
  }
}

TEST_F(PrintLogHandlersTest, PagingAndRememberedSizes) {
  const time_t when = Noon(2024, 2, 10);
  for (int i = 0; i < 45; ++i) Log(when + i, alice_, laser_, 1, 1, 0);
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"rows"] = u"20";
  params[u"page"] = u"7";
  const std::u16string last = Call(u"/querylog", params);
  EXPECT_TRUE(Contains(last, u"<currentpage>3</currentpage>\r\n\t\t<totalpages>3</totalpages>\r\n"
                             u"\t\t<totalrecords>45</totalrecords>"));
  EXPECT_EQ(Count(last, u"<log>"), 5u);
  // Sizes out of bounds are refused and leave the remembered size alone.
  for (const char16_t* rows : {u"5000", u"-3", u"abc"}) {
    params[u"rows"] = rows;
    params[u"page"] = u"1";
    EXPECT_EQ(Count(Call(u"/querylog", params), u"<log>"), 20u) << WideToUtf8NoThrow(rows);
  }
  params[u"rows"] = u"50";
  Call(u"/querylog", params);
  params.erase(u"rows");
  params[u"user_id"] = IntToText(alice_);
  params[u"computer_id"] = IntToText(pc_);
  EXPECT_EQ(Count(Call(u"/queryuserlog", params), u"<userlog>"), 45u);
  EXPECT_EQ(Count(Call(u"/querycomputerlog", params), u"<computerlog>"), 20u);
  // An empty period.
  params[u"logperiod_from"] = u"2023-01-01";
  params[u"logperiod_to"] = u"2023-01-31";
  EXPECT_TRUE(Contains(Call(u"/querylog", params), u"<currentpage>0</currentpage>\r\n\t\t<totalpages>0</totalpages>\r\n"
                                                   u"\t\t<totalrecords>0</totalrecords>\r\n\t<logs>\r\n\t</logs>"));
}

// Every sort and a table of searches give the rows of the list machinery's in-memory road
// (the whole span sorted and searched), each key in the machinery's order.
TEST_F(PrintLogHandlersTest, SqlPagesMatchTheListMachinery) {
  LogMonth();
  ExpectPagesMatchTheListMachinery(*web_);
  // The plans of a span of most of the log (the document index walked, the document text index
  // searched) and of a short one give the same rows.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    SetEntrySpanWidthForTests(wide);
    ExpectPagesMatchTheListMachinery(*web_);
  }
  SetEntrySpanWidthForTests(std::nullopt);
}

// Once the upgrade keeps the day totals, the whole log's pages are counted from them: the same
// pages, and for any span of days (part of the log, none of it, after rows came and went) the
// count of the entries the period holds.
TEST_F(PrintLogHandlersTest, PagesCountedFromTheDayTotalsMatchTheEntries) {
  LogMonth();
  ASSERT_TRUE(Engine().UpgradeSchema());
  ExpectPagesMatchTheListMachinery(*web_);
  auto expectCounts = [&](const std::string& label) {
    const std::pair<const char16_t*, const char16_t*> spans[] = {
        {u"2024-02-12", u"2024-02-14"}, {u"2024-02-26", u"2024-03-31"}, {u"2024-03-01", u"2024-03-31"},
        {u"2024-02-01", u"2024-02-29"}};
    for (const auto& [from, to] : spans) {
      std::list<EntryRecord> read;
      time_t start = 0, end = 0;
      ParseDateToDayBound(from, true, start);
      ParseDateToDayBound(to, false, end);
      Engine().GetEntries(8, 0, 3, read, start, end);
      const ApiParamMap params{{u"logperiod_id", u"3"}, {u"logperiod_from", from}, {u"logperiod_to", to},
                               {u"sidx", u"user"}};
      EXPECT_TRUE(Contains(Call(u"/querylog", params),
                           u"<totalrecords>" + IntToText(static_cast<int32_t>(read.size())) + u"</totalrecords>"))
          << label << " " << WideToUtf8NoThrow(from);
    }
  };
  expectCounts("as logged");
  Log(Noon(2024, 2, 13), alice_, laser_, 1, 1, 0);
  Log(Noon(2024, 3, 2), bob_, ink_, 0, 2, 0);
  std::list<int32_t> newest;
  Engine().GetEntriesLastNum(3, newest, 0);
  for (int32_t id : newest) EXPECT_TRUE(Engine().RemoveLog(id));
  expectCounts("after appends and removals");
}

// A sort by name follows the directory: a renamed user's rows move with the new name, and a
// user the directory gains takes the place of "Unknown".
TEST_F(PrintLogHandlersTest, NameSortFollowsTheDirectory) {
  Log(Noon(2024, 2, 10), alice_, laser_, 1, 1, 0);
  Log(Noon(2024, 2, 11), bob_, laser_, 1, 1, 0);
  Log(Noon(2024, 2, 12), 4242, laser_, 1, 1, 0);
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"sidx"] = u"user";
  params[u"rows"] = u"1";
  auto firstUser = [&](const char16_t* page) {
    params[u"page"] = page;
    const std::u16string reply = Call(u"/querylog", params);
    const size_t at = reply.find(u"<user>");
    return at == std::u16string::npos ? std::u16string() : reply.substr(at, reply.find(u"</user>") - at);
  };
  EXPECT_TRUE(firstUser(u"1").ends_with(u">alice</a>]]>"));
  EXPECT_TRUE(firstUser(u"3").ends_with(u">Unknown</a>]]>"));
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"UPDATE Users SET Name = 'zoe' WHERE ID = " + IntToText(static_cast<int32_t>(alice_)));
    db.execute(u"INSERT INTO Users (ID, Name) VALUES (4242, 'Carol')");
  }
  web_->Load();
  EXPECT_TRUE(firstUser(u"1").ends_with(u">Bob</a>]]>"));
  EXPECT_TRUE(firstUser(u"2").ends_with(u">Carol</a>]]>"));
  EXPECT_TRUE(firstUser(u"3").ends_with(u">zoe</a>]]>"));
}

// The document text index follows the log: rows appended, renamed and removed are found (or
// not) through it as by their names.
TEST_F(PrintLogHandlersTest, DocumentTextIndexFollowsTheLog) {
  LogMonth();
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"UPDATE Entries SET Document = 'Sorted ' || ID WHERE ID % 5 = 0");
    db.execute(u"UPDATE Entries SET Document = NULL WHERE ID % 5 = 1");
    db.execute(u"DELETE FROM Entries WHERE ID % 7 = 0");
  }
  Log(Noon(2024, 2, 20), alice_, laser_, 1, 1, 100, u"Late REPORT");
  const ListCaches view = web_->ListView();
  for (const char16_t* text : {u"ort", u"port.", u"rted 1", u"late"}) {
    ApiParamMap params = kFebruary;
    params[u"_search"] = u"true";
    params[u"searchField"] = u"document";
    params[u"searchOper"] = u"cn";
    params[u"searchString"] = text;
    std::vector<int32_t> ids[2];
    for (bool wide : {true, false}) {
      SetEntrySpanWidthForTests(wide);
      CPrintLogSelection selection(*web_, view, params, 0, 0, true);
      selection.Read(0, -1, [&](const EntrySpanRow& row) {
        ids[wide].push_back(row.entry.ID);
        return true;
      });
    }
    SetEntrySpanWidthForTests(std::nullopt);
    EXPECT_FALSE(ids[0].empty()) << WideToUtf8NoThrow(text);
    EXPECT_EQ(ids[1], ids[0]) << WideToUtf8NoThrow(text);
  }
}

TEST_F(PrintLogHandlersTest, HostileNamesStayWellFormedAndInert) {
  const time_t when = Noon(2024, 2, 10);
  Log(when, hostile_, laser_, 1, 4, 1250, u"</document><x>]]><script>alert(1)</script>");
  Log(when + 1, hostile_, laser_, 1, 4, 1250, u"=HYPERLINK(\"http://x\")");
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"user_id"] = IntToText(hostile_);
  for (const char16_t* path : {u"/querylog", u"/queryuserlog", u"/queryreportlog"}) {
    const std::u16string reply = Call(path, params);
    CXmlDocument doc;
    EXPECT_TRUE(doc.ParseText(reply)) << WideToUtf8NoThrow(reply);
    EXPECT_FALSE(Contains(reply, u"<script>")) << WideToUtf8NoThrow(path);
  }
  std::u16string download;
  params[u"exportype"] = u"html";
  const std::u16string html = Export(u"/querylogexport", params, download);
  EXPECT_FALSE(Contains(html, u"<script>"));
  EXPECT_TRUE(Contains(html, u"&lt;script&gt;x&lt;/script&gt;]]&gt;&amp;\"'"));
  params[u"exportype"] = u"csv";
  const std::u16string csv = Export(u"/queryuserlogexport", params, download);
  EXPECT_TRUE(Contains(csv, u",\"'=HYPERLINK(\"\"http://x\"\")\","));
  EXPECT_EQ(download, u"<script>x<_script>]]>&\"'_2024-02-01_2024-02-29.csv");
}

TEST_F(PrintLogHandlersTest, ExportsCarryEveryRowAndExactTotals) {
  const time_t when = Noon(2024, 2, 10);
  Log(when, alice_, ink_, 1, 4, 1250, u"a, b.pdf", 1048576, 1);
  Log(when + 60, bob_, ink_, 0, 3, 500, u"x.pdf", 3, 0);
  Log(when + 120, alice_, laser_, 2, 7, 900, u"held.pdf", 5, 0);
  web_->Load();
  ApiParamMap params = kFebruary;
  params[u"exportype"] = u"html";
  params[u"rows"] = u"1";
  std::u16string download;
  const std::u16string html = Export(u"/querylogexport", params, download);
  EXPECT_EQ(download, u"2024-02-01.html");
  EXPECT_TRUE(Contains(html, u"<caption>Print Log<br/></caption>"));
  EXPECT_TRUE(Contains(html, u"<th scope=\"col\">User</th>"));
  EXPECT_EQ(Count(html, u"<tr>\r\n\t\t<td>"), 3u);
  EXPECT_TRUE(Contains(html, u"<td>\\\\PS-01\\ink&nbsp;jet</td>"));
  std::u16string date;
  TimeToText(when, date, 0);
  EXPECT_TRUE(Contains(html, u"<td>" + date.substr(0, 10) + u"&nbsp;" + date.substr(11) + u"</td>"));
  // Printed 4, rejected 3; cost and colour of the printed entry only; every size, in bytes.
  EXPECT_TRUE(html.ends_with(u"<tfoot><td colspan=\"7\">Total</td>\r\n<td align=\"right\">4</td>\r\n"
                             u"<td align=\"right\">3</td>\r\n<td align=\"right\">1.250</td>\r\n<td></td>\r\n"
                             u"<td align=\"right\">4</td>\r\n<td align=\"right\">0</td>\r\n"
                             u"<td align=\"right\">1.000</td>\r\n<td></td>\r\n</tfoot>\r\n</table></body></html>"));

  params[u"exportype"] = u"csv";
  params[u"sidx"] = u"cost";
  params[u"sord"] = u"desc";
  const std::u16string csv = Export(u"/querylogexport", params, download);
  EXPECT_EQ(download, u"2024-02-01.csv");
  EXPECT_EQ(Count(csv, u"\r\n"), 3u);
  EXPECT_TRUE(csv.starts_with(date + u",\\\\PS-01\\ink jet,"));
  EXPECT_TRUE(Contains(csv, u",4,0,1.250,\"a, b.pdf\",Yes,No,1.000,"));
  EXPECT_TRUE(Contains(csv, u",0,0,0.900,held.pdf,No,No,0.000,"));  // a held entry keeps its cost in CSV

  params[u"computer_id"] = IntToText(pc_);
  const std::u16string computer = Export(u"/querycomputerlogexport", params, download);
  EXPECT_EQ(download, u"\\\\PC-7_2024-02-01_2024-02-29.csv");
  EXPECT_EQ(Count(computer, u"\r\n"), 3u);
}

// Every text export made into a file holds exactly the UTF-8 bytes of its reply text, under the
// same download name, however many pieces the file was written in.
TEST_F(PrintLogHandlersTest, ExportFilesHoldTheBytesOfTheReplyText) {
  LogMonth();
  // Long names with characters outside the BMP carry the documents over many pieces.
  const std::u16string name = std::u16string(400, u'x') + u"\U0001F5A8 <b>&amp;\"a,b\"\r\n=1+2";
  for (int i = 0; i < 300; ++i) Log(Noon(2024, 2, 11) + i, hostile_, ink_, 1, 2, 125, name + IntToText(i));
  web_->Load();
  std::u16string eventTime;
  TimeToText(Noon(2024, 2, 11), eventTime, 0);
  MakeLiteDirSql(Engine(), true)->Execute(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES (?, ?, ?)",
                                          {ArgText(eventTime), ArgText(u"7"), ArgText(u"</td><script>x</script>,\"=1")});
  ApiParamMap params = kFebruary;
  params[u"date"] = u"2024-02-11";
  params[u"max"] = u"5";
  params[u"user_id"] = IntToText(hostile_);
  params[u"computer_id"] = IntToText(pc_);
  params[u"printer_id"] = IntToText(ink_);
  params[u"sidx"] = u"document";
  const char16_t* paths[] = {u"/querylogexport",       u"/queryuserlogexport", u"/querycomputerlogexport",
                             u"/queryprinterlogexport", u"/queryusersexport",   u"/queryreportexport",
                             u"/queryeventsexport",     u"/queryeventsmaxexport"};
  for (const char16_t* type : {u"csv", u"html"}) {
    params[u"exportype"] = type;
    for (const char16_t* path : paths) {
      const std::string what = WideToUtf8NoThrow(std::u16string(path) + u" " + type);
      std::u16string textName, fileName;
      const std::string text = WideToUtf8(web_->Query(path, params, textName));
      int fd = -1;
      uint64_t size = 0;
      ASSERT_TRUE(web_->OpenExportFile(path, params, fd, size, fileName)) << what;
      std::string bytes;
      char buffer[65536];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
      struct stat info {};
      EXPECT_EQ(0, fstat(fd, &info));
      EXPECT_EQ(0u, info.st_nlink) << what;  // unnamed: gone with its descriptor
      close(fd);
      EXPECT_EQ(text, bytes) << what;
      EXPECT_EQ(size, bytes.size()) << what;
      EXPECT_EQ(textName, fileName) << what;
      if (path == paths[0]) {
        EXPECT_GT(bytes.size(), 2 * CFileExportSink::kPieceUnits) << what;
      }
    }
  }
  // Lists and entries are no downloads.
  int fd = -1;
  uint64_t size = 0;
  std::u16string download;
  EXPECT_FALSE(web_->OpenExportFile(u"/querylog", params, fd, size, download));
  EXPECT_FALSE(web_->OpenExportFile(u"/downloadprintjob", params, fd, size, download));
}

TEST(ThumbnailTest, MarkupOfTheFirstImage) {
  auto image = [](const char16_t* type, const char16_t* width, const char16_t* height, const char16_t* source) {
    return std::u16string(u"<Info><Images><Image page=\"1\" type=\"") + type + u"\" width=\"" + width +
           u"\" height=\"" + height + u"\" source=\"" + source + u"\"/></Images></Info>";
  };
  const std::pair<std::u16string, std::u16string> cases[] = {
      {image(u"image/png", u"150", u"100", u"iVBO+/="),
       u"<img src=\"data:image/png;base64,iVBO+/=\" width=\"75\" height=\"50\"/>"},
      {image(u"image/png", u"100", u"150", u"AA"), u"<img src=\"data:image/png;base64,AA\" width=\"50\" height=\"75\"/>"},
      {image(u"image/png", u"7", u"100", u"AA"), u"<img src=\"data:image/png;base64,AA\" width=\"5\" height=\"75\"/>"},
      {image(u"image/png", u"100", u"100", u"AA"), u"<img src=\"data:image/png;base64,AA\" width=\"75\" height=\"75\"/>"},
      {image(u"image/png", u"x", u"100", u"AA"), u""},                  // no size to scale by
      {image(u"image/png<script>", u"1", u"1", u"AA"), u""},              // a type that is not one
      {image(u"image/png", u"1", u"1", u"AA]]><x"), u""},                 // data that is not base64
      {u"<Info><Image source=\"AA\" width=\"1\" height=\"1\"/></Info>", u""},  // no type
  };
  for (const auto& [info, markup] : cases) EXPECT_EQ(ImagesToHtml(info), markup) << WideToUtf8NoThrow(info);
  EXPECT_FALSE(HasImageSource(u"<Info></Info>"));
}

TEST_F(PrintLogHandlersTest, RowsShowTheirFirstPageImage) {
  EntryRecord e;
  e.DTime = Noon(2024, 2, 10);
  e.Document = u"scan.pdf";
  e.Status = 1;
  const int32_t id = Engine().AppendJobToLog(
      e, u"<Info><Images><Image page=\"1\" type=\"image/png\" width=\"150\" height=\"100\" source=\"AAAA\"/>"
         u"</Images></Info>",
      {});
  web_->Load();
  ChangeSettings([](ServerSettings& s) { s.ShowImageInLog = 1; });
  const std::u16string reply = Call(u"/querylog", kFebruary);
  EXPECT_TRUE(Contains(reply, u"jobid=\"" + IntToText(id) +
                                  u"\"><img src=\"data:image/png;base64,AAAA\" width=\"75\" height=\"50\"/></a><br/>"));
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(reply));
}

}  // namespace

// Today, this week and this month end now, whatever logperiod_to names: the lists, the object
// logs and the exports (their names and their rows) count back from today.
TEST_F(PrintLogHandlersTest, PeriodsEndNowWhateverTheEndDateSays) {
  const time_t now = now_.load();
  struct tm today {};
  localtime_r(&now, &today);
  auto noonOf = [&](int daysBack, bool firstOfMonth) {
    struct tm day = today;
    day.tm_mday = firstOfMonth ? 1 : day.tm_mday - daysBack;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    return mktime(&day);
  };
  const time_t sunday = noonOf(today.tm_wday, false);
  const time_t first = noonOf(0, true);
  // An entry a minute ago, on this week's Sunday, on the first of the month, and some before.
  const std::vector<time_t> logged = {now - 60, sunday, first, noonOf(40, false), noonOf(400, false),
                                      Noon(2025, 1, 14)};
  for (time_t when : logged) Log(when, alice_, laser_, 1, 1, 0);
  web_->Load();
  struct Case {
    const char16_t* period;
    time_t from;  // noon of the period's first day
  } cases[] = {{u"0", noonOf(0, false)}, {u"1", sunday}, {u"2", first}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.period));
    const int32_t firstDay = DateIdFromTime(c.from);
    size_t expected = 0;
    time_t earliest = 0;
    for (time_t when : logged) {
      if (DateIdFromTime(when) >= firstDay) {
        ++expected;
        if (earliest == 0 || when < earliest) earliest = when;
      }
    }
    // An end date in the past (a Wednesday) and a start date far before it.
    ApiParamMap params{{u"logperiod_id", c.period}, {u"logperiod_from", u"2024-01-01"},
                       {u"logperiod_to", u"2025-01-15"}, {u"rows", u"100"}};
    EXPECT_TRUE(Contains(Call(u"/querylog", params), u"<totalrecords>" + IntToText(static_cast<int32_t>(expected)) +
                                                         u"</totalrecords>"));
    params[u"printer_id"] = IntToText(laser_);
    EXPECT_TRUE(Contains(Call(u"/queryprinterlog", params),
                         u"<totalrecords>" + IntToText(static_cast<int32_t>(expected)) + u"</totalrecords>"));

    params[u"exportype"] = u"csv";
    params[u"sidx"] = u"date";
    std::u16string download;
    const std::u16string csv = Export(u"/querylogexport", params, download);
    std::u16string firstText, todayText, earliestText;
    TimeToText(c.from, firstText, 0);
    TimeToText(now, todayText, 0);
    TimeToText(earliest, earliestText, 0);
    EXPECT_EQ(download, firstText.substr(0, 10) + u".csv");
    EXPECT_EQ(Count(csv, u"\r\n"), expected);
    EXPECT_TRUE(csv.starts_with(earliestText)) << WideToUtf8NoThrow(csv.substr(0, 30));
    const std::u16string printer = Export(u"/queryprinterlogexport", params, download);
    EXPECT_TRUE(download.ends_with(u"_" + firstText.substr(0, 10) + u"_" + todayText.substr(0, 10) + u".csv"))
        << WideToUtf8NoThrow(download);
    EXPECT_EQ(Count(printer, u"\r\n"), expected);
  }
}

// A page before the first serves no rows on every log grid and is echoed as the current page.
TEST_F(PrintLogHandlersTest, APageBeforeTheFirstServesNoRowsOnEveryLogGrid) {
  const time_t when = Noon(2024, 2, 10);
  for (int i = 0; i < 3; ++i) Log(when + i, alice_, laser_, 1, 1, 0);
  web_->Load();
  struct Grid {
    const char16_t* path;
    const char16_t* row;
  } grids[] = {{u"/querylog", u"<log>"},           {u"/queryuserlog", u"<userlog>"},
               {u"/querycomputerlog", u"<computerlog>"}, {u"/queryreportlog", u"<userlog>"},
               {u"/queryprinterlog", u"<printerlog>"}, {u"/queryserverlog", u"<serverlog>"},
               {u"/querygrouplog", u"<grouplog>"}};
  ApiParamMap params = kFebruary;
  params[u"user_id"] = IntToText(alice_);
  params[u"computer_id"] = IntToText(pc_);
  params[u"printer_id"] = IntToText(laser_);
  params[u"server_id"] = IntToText(server_);
  params[u"group_id"] = u"0";
  for (const Grid& grid : grids) {
    SCOPED_TRACE(WideToUtf8NoThrow(grid.path));
    params[u"page"] = u"1";
    const std::u16string first = Call(grid.path, params);
    EXPECT_EQ(Count(first, grid.row), 3u) << WideToUtf8NoThrow(first);
    params[u"page"] = u"-1";
    const std::u16string before = Call(grid.path, params);
    EXPECT_EQ(Count(before, grid.row), 0u);
    EXPECT_TRUE(Contains(before, u"<currentpage>-1</currentpage>\r\n\t\t<totalpages>1</totalpages>\r\n"
                                 u"\t\t<totalrecords>3</totalrecords>"));
  }
}
