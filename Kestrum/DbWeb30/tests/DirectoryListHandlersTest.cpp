#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"

#include <string>

using dirtest::Contains;

namespace {

constexpr std::u16string_view kHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n";

class DirectoryListHandlersTest : public DirectoryWebTest {};

TEST_F(DirectoryListHandlersTest, GroupPageInTheGridForm) {
  const std::u16string reply = Call(u"/querygroups");
  EXPECT_EQ(reply, std::u16string(kHead) +
                       u"\t\t<request>true</request>\r\n\t\t<currentpage>1</currentpage>\r\n"
                       u"\t\t<totalpages>1</totalpages>\r\n\t\t<totalrecords>2</totalrecords>\r\n\t<groups>\r\n"
                       u"\t\t<group><id>1</id><name><![CDATA[<a href=\"group.html?id=1\">R&amp;D</a>]]></name>"
                       u"<enabled>Yes</enabled><balance>12.500</balance><quota>Limited. </quota>"
                       u"<restriction>Filter</restriction></group>\r\n"
                       u"\t\t<group><id>2</id><name><![CDATA[<a href=\"group.html?id=2\">Sales</a>]]></name>"
                       u"<enabled>Yes</enabled><balance>0.000</balance><quota>Unlimited</quota>"
                       u"<restriction></restriction></group>\r\n"
                       u"\t</groups>\r\n</velmo30>");
  EXPECT_TRUE(dirtest::WellFormedXml(reply));
}

TEST_F(DirectoryListHandlersTest, ComputerAndUserRowsNameTheirGroups) {
  const std::u16string computers = Call(u"/querycomputers", {{u"sidx", u"computer"}, {u"sord", u"desc"}});
  ASSERT_TRUE(dirtest::WellFormedXml(computers));
  EXPECT_EQ(dirtest::XmlTexts(computers, "//computer/group"), (std::vector<std::string>{"R&D", "None"}));
  EXPECT_EQ(dirtest::XmlTexts(computers, "//computer/name")[0], "<a href=\"computer.html?id=1\">\\\\PC&lt;1&gt;</a>");

  const std::u16string users = Call(u"/queryusers");
  ASSERT_TRUE(dirtest::WellFormedXml(users));
  // A group id that names no cached group links to it with "None"; no group: "None" unlinked.
  EXPECT_EQ(dirtest::XmlTexts(users, "//user/group"),
            (std::vector<std::string>{"<a href=\"group.html?id=1\">R&amp;D</a>", "None",
                                      "<a href=\"group.html?id=99\">None</a>"}));
  EXPECT_EQ(dirtest::XmlTexts(users, "//user/enabled"), (std::vector<std::string>{"Yes", "No", "Yes"}));
  EXPECT_EQ(dirtest::XmlTexts(users, "//user/balance"), (std::vector<std::string>{"5.000", "7.000", ""}));
}

TEST_F(DirectoryListHandlersTest, PagingSortAndSearch) {
  struct Case {
    ApiParamMap params;
    std::vector<std::string> ids;
    const char* totals;  // currentpage/totalpages/totalrecords
  } cases[] = {
      {{{u"rows", u"2"}}, {"1", "2"}, "1/2/3"},
      {{{u"rows", u"2"}, {u"page", u"2"}}, {"3"}, "2/2/3"},
      {{{u"rows", u"2"}, {u"page", u"3"}}, {}, "0/2/3"},
      {{{u"rows", u"9"}, {u"sidx", u"balance"}, {u"sord", u"desc"}}, {"2", "1", "3"}, "1/1/3"},
      {{{u"rows", u"9"}, {u"_search", u"true"}, {u"searchField", u"balance"}, {u"searchOper", u"ge"},
        {u"searchString", u"6"}},
       {"2"},
       "1/1/1"},
      {{{u"rows", u"9"}, {u"_search", u"true"}, {u"searchField", u"group"}, {u"searchOper", u"cn"},
        {u"searchString", u"r&d"}},
       {"1"},
       "1/1/1"},
      {{{u"rows", u"9"}, {u"_search", u"True"}, {u"searchField", u"group"}, {u"searchString", u"zzz"}},
       {"1", "2", "3"},
       "1/1/3"},
  };
  for (const Case& c : cases) {
    const std::u16string reply = Call(u"/queryusers", c.params);
    EXPECT_EQ(dirtest::XmlTexts(reply, "//user/id"), c.ids) << WideToUtf8(reply);
    const std::string totals = dirtest::XmlTexts(reply, "//currentpage")[0] + "/" +
                               dirtest::XmlTexts(reply, "//totalpages")[0] + "/" +
                               dirtest::XmlTexts(reply, "//totalrecords")[0];
    EXPECT_EQ(totals, c.totals);
  }
  // The page size used is remembered for the next request without one.
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryusers", {{u"rows", u"1"}}), "//user").size(), 1u);
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryusers"), "//user").size(), 1u);
}

TEST_F(DirectoryListHandlersTest, RemovedObjectsAreNeitherListedNorExported) {
  ASSERT_TRUE(Engine().RemoveUser(bob_));
  web_->Load();
  EXPECT_EQ(dirtest::XmlTexts(Call(u"/queryusers"), "//user/id"), (std::vector<std::string>{"1", "3"}));
  std::u16string download;
  EXPECT_EQ(dirtest::ReadCsv(Export(u"/queryusersexport", {}, download)).records.size(), 2u);
}

TEST_F(DirectoryListHandlersTest, CsvExportIsRfc4180WithFormulasNeutralised) {
  std::u16string download;
  const std::u16string csv = Export(u"/querycomputersexport", {{u"exportype", u"csv"}}, download);
  EXPECT_EQ(download, u"computers.csv");
  const dirtest::CsvRecords read = dirtest::ReadCsv(csv);
  ASSERT_TRUE(read.ok) << WideToUtf8(csv);
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[1],
            (std::vector<std::u16string>{u"\\\\PC<1>", u"R&D", u"Yes", u"3.000", u"Limited. ", u""}));
  // No group: empty; no quota: "0.00".
  EXPECT_EQ(read.records[0], (std::vector<std::u16string>{u"\\\\PC2", u"", u"Yes", u"0.00", u"", u""}));

  // A leading "=", "+", "-" or "@" cannot start a spreadsheet formula.
  Engine().AddNewGroup(0, 0, u"@SUM(A1)", 1);
  Engine().AddNewGroup(0, 0, u"=HYPERLINK(\"x\")", 1);
  web_->Load();
  const dirtest::CsvRecords groups = dirtest::ReadCsv(Export(u"/querygroupsexport", {}, download));
  ASSERT_TRUE(groups.ok);
  EXPECT_EQ(groups.records[0][0], u"'=HYPERLINK(\"x\")");
  EXPECT_EQ(groups.records[1][0], u"'@SUM(A1)");
  EXPECT_EQ(groups.records[1][2], u"0.00");

  const dirtest::CsvRecords users = dirtest::ReadCsv(Export(u"/queryusersexport", {}, download));
  EXPECT_EQ(download, u"users.csv");
  ASSERT_TRUE(users.ok);
  EXPECT_EQ(users.records[0][0], u"alice \"A&B\"");
  // The default text holds an apostrophe; it comes as text, never CDATA-wrapped.
  EXPECT_EQ(users.records[0][5], u"Filter ('R&D')");
  EXPECT_EQ(users.records[2][0], u"carol, R&D");
}

TEST_F(DirectoryListHandlersTest, HtmlExportIsWellFormedWithEscapedNames) {
  std::u16string download;
  const std::u16string html = Export(u"/queryusersexport", {{u"exportype", u"html"}}, download);
  EXPECT_EQ(download, u"users.html");
  EXPECT_EQ(html.find(u"\r\n\t\t\t\t\t <html>"), 0u);
  EXPECT_TRUE(Contains(html, u"<title>Users</title>"));
  EXPECT_TRUE(Contains(html, u"<caption>Users<br></caption>"));
  EXPECT_TRUE(Contains(html, u"<td>alice \"A&amp;B\"</td>"));
  EXPECT_TRUE(Contains(html, u"<td>Filter ('R&amp;D')</td>"));
  const dirtest::HtmlTable table = dirtest::ReadHtmlTable(html);
  EXPECT_EQ(table.errors, 0);
  ASSERT_EQ(table.rows.size(), 4u);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"#", "Name", "Group", "Enabled", "Balance", "Quota", "Restriction"}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"1", "alice \"A&B\"", "R&D", "Yes", "5.000", "Limited. ",
                                                     "Filter ('R&D')"}));
  EXPECT_EQ(table.rows[3][1], "carol, R&D");
  EXPECT_EQ(table.rows[3][4], "0.00");
}

// Ten thousand users: the CSV reads back record by record, the HTML row by row.
TEST_F(DirectoryListHandlersTest, TenThousandUsersExportParsed) {
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"BEGIN");
    for (int i = 0; i < 10000; ++i) {
      const std::u16string name = u"u" + IntToText(i) + (i % 3 == 0 ? u" R&D, \"x\"" : i % 3 == 1 ? u"<b>" : u"-1");
      sqlite3x::sqlite3_command insert(
          db, u"INSERT INTO Users (ID,GroupID,QuotaID,RestrictionID,Name,Enabled,Removed) VALUES (?,1,0,0,?,1,0)");
      insert.bind(1, 100 + i);
      insert.bind(2, name);
      insert.execute();
    }
    db.execute(u"COMMIT");
  }
  web_->Load();
  std::u16string download;
  const std::u16string csv = Export(u"/queryusersexport", {{u"sidx", u"user"}, {u"exportype", u"csv"}}, download);
  const dirtest::CsvRecords read = dirtest::ReadCsv(csv);
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.records.size(), 10003u);
  size_t rnd = 0;
  for (const auto& record : read.records) {
    ASSERT_EQ(record.size(), 6u);
    if (record[0].find(u" R&D, \"x\"") != std::u16string::npos) ++rnd;
  }
  EXPECT_EQ(rnd, 3334u);

  const std::u16string html = Export(u"/queryusersexport", {{u"exportype", u"html"}}, download);
  const dirtest::HtmlTable table = dirtest::ReadHtmlTable(html);
  EXPECT_EQ(table.errors, 0);
  ASSERT_EQ(table.rows.size(), 10004u);
  size_t bold = 0;
  for (size_t i = 1; i < table.rows.size(); ++i) {
    ASSERT_EQ(table.rows[i].size(), 7u);
    EXPECT_EQ(table.rows[i][0], std::to_string(i));
    if (table.rows[i][1].find("<b>") != std::string::npos) ++bold;
  }
  EXPECT_EQ(bold, 3333u);
}

}  // namespace
