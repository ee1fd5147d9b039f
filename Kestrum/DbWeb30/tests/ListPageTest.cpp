#include "Kestrum/DbWeb30/ListPage.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/XmlToJson.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace {

TEST(ListPageTest, ReadsTheListParameters) {
  ApiParamMap params{{u"page", u"3"},         {u"rows", u"-5"},        {u"sidx", u"name"},
                     {u"sord", u"desc"},      {u"_search", u"true"},   {u"searchField", u"user"},
                     {u"searchString", u"a"}, {u"searchOper", u"cn"}};
  GridQuery q = ReadGridQuery(params);
  EXPECT_EQ(q.Page, 3);
  EXPECT_EQ(q.Rows, -5);
  EXPECT_EQ(q.SortIndex, u"name");
  EXPECT_EQ(q.SortDirection, 0);
  EXPECT_TRUE(q.Search);
  EXPECT_EQ(q.SearchField, u"user");
  EXPECT_EQ(q.SearchString, u"a");
  EXPECT_EQ(q.SearchOper, u"cn");
  q = ReadGridQuery({{u"page", u"x"}, {u"sord", u"DESC"}, {u"_search", u"True"}});
  EXPECT_EQ(q.Page, 1);
  EXPECT_EQ(q.Rows, 0);
  EXPECT_EQ(q.SortDirection, 1);
  EXPECT_FALSE(q.Search);
}

TEST(ListPageTest, ObjectAndPrintLogPaging) {
  struct Row {
    size_t count;
    int32_t page, rows;
    GridPage object, log;
  } rows[] = {
      // count page rows   object: current total records first end   log: current total records first end
      {45, 1, 20, {1, 3, 45, 0, 20}, {1, 3, 45, 0, 20}},
      {45, 3, 20, {3, 3, 45, 40, 45}, {3, 3, 45, 40, 45}},
      {45, 4, 20, {0, 3, 45, 0, 0}, {3, 3, 45, 40, 45}},   // beyond the end: log lists show the last page
      {40, 2, 20, {2, 2, 40, 20, 40}, {2, 2, 40, 20, 40}},
      {0, 1, 20, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {5, -2, 20, {0, 1, 5, 0, 0}, {-2, 1, 5, 0, 0}},       // before the first: no rows, log lists echo the page
      {0, -1, 20, {0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}},
      {5, 1, 0, {1, 5, 5, 0, 1}, {1, 5, 5, 0, 1}},          // a page size below 1 counts as 1
      {5, 2147483647, 1000, {0, 1, 5, 0, 0}, {1, 1, 5, 0, 5}},
  };
  auto same = [](const GridPage& a, const GridPage& b) {
    return a.CurrentPage == b.CurrentPage && a.TotalPages == b.TotalPages && a.TotalRecords == b.TotalRecords &&
           a.First == b.First && a.End == b.End;
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(same(PageObjectList(row.count, row.page, row.rows), row.object)) << row.count << " " << row.page;
    EXPECT_TRUE(same(PagePrintLogList(row.count, row.page, row.rows), row.log)) << row.count << " " << row.page;
  }
}

TEST(ListPageTest, ReplyFrame) {
  GridPage page{2, 3, 45, 20, 40};
  EXPECT_EQ(GridPageReplyHead(page, true, u"users"),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t\t<request>true</request>\r\n"
            u"\t\t<currentpage>2</currentpage>\r\n\t\t<totalpages>3</totalpages>\r\n"
            u"\t\t<totalrecords>45</totalrecords>\r\n\t<users>\r\n");
  EXPECT_EQ(GridPageReplyHead(page, false, u"logs").find(u"request"), std::u16string::npos);
  EXPECT_EQ(GridPageReplyTail(u"users"), u"\t</users>\r\n</velmo30>");
}

// A user list page from the back end's caches, with names no console would expect.
class HostileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey)); }
  TestEnvironment env_;
};

TEST_F(HostileNamesTest, PageIsWellFormedXmlAndValidJson) {
  const std::u16string names[] = {
      u"O'Brien \"Q\"",
      u"<script>alert(1)</script>",
      u"a & b &amp; c",
      u"x]]>y]]>",
      u"\U0001F600 smile \u4e2d\u00e9",
      u"ctl\x01\x08\x0b\x1f\x7f end",
      u"lone \xD800 and \xDC00 surrogates \xFFFE",
      u"tab\tcr\rlf\nend",
  };
  CDbWeb30 web;
  CDbWeb30::UserMap users;
  for (uint32_t i = 0; i < std::size(names); ++i) users[i + 1].Name = names[i];
  web.UserCache.Set(users);

  const ListCaches view = web.ListView();
  std::vector<int32_t> ids;
  for (const auto& [id, user] : *view.Users) ids.push_back(static_cast<int32_t>(id));
  view.SortObjectIds(ids, kGridUsers, 1, 1);
  view.FilterObject(ids, kGridUsers, 1, u"ne", u"nobody");
  ASSERT_EQ(ids.size(), std::size(names));
  const GridPage page = PageObjectList(ids.size(), 1, 20);
  std::u16string reply = GridPageReplyHead(page, true, u"users");
  for (size_t i = page.First; i < page.End; ++i) {
    const int32_t id = ids[i];
    reply += u"\t\t<user>" + GridCell(u"name", view.GetUserNameById(id)) +
             GridCell(u"id", IntToText(id)) +
             GridCellCData(u"link", CDbWeb30::MakeObjectLink(kLinkUser, id, view.GetUserNameById(id), u"\"")) +
             u"</user>\r\n";
  }
  reply += GridPageReplyTail(u"users");

  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(reply)) << WideToUtf8NoThrow(doc.GetError());
  EXPECT_TRUE(doc.IsDocumentValid());
  for (char16_t c : reply) {
    EXPECT_FALSE(c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') << static_cast<int>(c);
  }

  const std::string utf8 = WideToUtf8(reply);  // throws on a lone surrogate
  const std::string json = XmlToJson(utf8);
  rapidjson::Document parsed;
  parsed.Parse(json.c_str(), json.size());
  ASSERT_FALSE(parsed.HasParseError()) << json;
  const auto& rows = parsed["velmo30"]["users"]["user"];
  ASSERT_TRUE(rows.IsArray());
  ASSERT_EQ(rows.Size(), std::size(names));
  for (const auto& row : rows.GetArray()) {
    const int32_t id = std::stoi(row["id"].GetString());
    const std::u16string& name = names[id - 1];
    // Every character comes back, but for those XML cannot carry.
    EXPECT_EQ(std::string(row["name"].GetString(), row["name"].GetStringLength()), WideToUtf8(XmlSafeChars(name)));
    const std::string link = row["link"]["#text"].GetString();
    EXPECT_EQ(link.find("<script"), std::string::npos);
    EXPECT_EQ(link.rfind("<a href=\"user.html?id=", 0), 0u) << link;
  }
}

TEST_F(HostileNamesTest, BackEndMembersAnswerFromTheCurrentCaches) {
  CDbWeb30 web;
  CDbWeb30::PrinterMap printers;
  printers[4].Name = u"HP";
  printers[4].ComputerID = 2;
  web.PrinterCache.Set(printers);
  CDbWeb30::ComputerMap servers;
  servers[2].Name = u"\\\\SRV";
  web.PrintServerCache.Set(servers);
  EXPECT_EQ(web.GetPrinterFullName(4), u"\\\\SRV\\HP");
  EXPECT_EQ(web.GetServerPrinterNames(2, u", "), u"HP");
  EXPECT_EQ(web.GetComputerNameById(2), u"Unknown");
  EXPECT_EQ(web.FormatSpoolerPrinterStatus(0, 0), u"Ok");
  servers[2].Name = u"\\\\NEW";
  web.PrintServerCache.Set(servers);
  EXPECT_EQ(web.GetPrinterFullName(4), u"\\\\NEW\\HP");
  std::vector<int32_t> ids{4, 5};
  web.FilterObject(ids, kGridPrinters, 1, u"eq", u"hp");
  EXPECT_EQ(ids, std::vector<int32_t>{4});
}

}  // namespace

namespace {

TEST(ListPageTest, ColumnCodes) {
  struct Row {
    int32_t kind;
    const char16_t* name;
    bool sort;
    int32_t code;
  } rows[] = {
      {3, u"date", false, 7},     {3, u"server", true, 20},    {3, u"nonsense", true, 7},  {3, u"Date", false, 7},
      {1, u"user", true, 1},      {1, u"group", false, 2},     {1, u"restriction", true, 6}, {1, u"computer", false, 1},
      {5, u"computer", true, 1},  {2, u"group", true, 1},      {2, u"balance", true, 4},   {4, u"printer", true, 1},
      {4, u"monitored", false, 30}, {4, u"monitored", true, 31}, {4, u"status", false, 31}, {4, u"status", true, 32},
      {4, u"network", false, 32}, {4, u"network", true, 33},   {4, u"computer", true, 19}, {6, u"printers", true, 8},
      {7, u"dcolorcost", true, 25}, {9, u"format", false, 21}, {8, u"id", true, 30},       {8, u"id", false, 1},
      {8, u"used", false, 28},    {8, u"isused", true, 26},    {8, u"", true, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GridColumnCode(row.kind, row.name, row.sort), row.code)
        << row.kind << " " << std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name));
  }
}

}  // namespace
