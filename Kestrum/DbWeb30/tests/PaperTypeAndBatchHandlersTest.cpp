#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"

using dirtest::Contains;

namespace {

constexpr std::u16string_view kEmpty = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>\r\n";
constexpr std::u16string_view kBatchDone = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30></velmo30>";

class PaperTypeAndBatchHandlersTest : public DirectoryWebTest {
 protected:
  std::u16string PaperRow(const std::u16string& id) {
    return Scalar(u"SELECT Name||'/'||PaperID||'/'||GrayCost||'/'||ColorCost||'/'||DGrayCost||'/'||DColorCost FROM "
                  u"PaperTypes WHERE ID = " + id);
  }
};

TEST_F(PaperTypeAndBatchHandlersTest, PaperTypeListExportAndPrices) {
  const std::u16string list = Call(u"/querypapertypes");
  ASSERT_TRUE(dirtest::WellFormedXml(list));
  const std::vector<std::string> ids = dirtest::XmlTexts(list, "//papertype/id");
  ASSERT_FALSE(ids.empty());
  const std::u16string id = Utf8ToWide(ids[0]);
  const std::u16string before = PaperRow(id);

  EXPECT_EQ(Call(u"/updatepapertype", {{u"id", id}, {u"graycost", u"-0.1"}, {u"dcolorcost", u"99999999"}}), kEmpty);
  EXPECT_EQ(PaperRow(id), before);
  EXPECT_EQ(Call(u"/updatepapertype", {{u"id", id}, {u"colorcost", u"0.25"}}), kEmpty);
  const std::u16string after = PaperRow(id);
  EXPECT_TRUE(Contains(after, u"/250/")) << WideToUtf8(after);
  EXPECT_EQ(after.substr(0, after.find(u'/')), before.substr(0, before.find(u'/')));

  const std::u16string sorted = Call(u"/querypapertypes", {{u"sidx", u"colorcost"}, {u"sord", u"desc"}, {u"rows", u"1"}});
  EXPECT_EQ(dirtest::XmlTexts(sorted, "//papertype/colorcost")[0], "0.250");

  std::u16string download;
  const std::u16string html = Export(u"/querypapertypesexport", {{u"exportype", u"html"}}, download);
  EXPECT_EQ(download, u"papertypes.html");
  EXPECT_TRUE(Contains(html, u"<caption>Paper Types<br></caption>"));
  const dirtest::HtmlTable table = dirtest::ReadHtmlTable(html);
  EXPECT_EQ(table.errors, 0);
  EXPECT_GE(table.rows.size(), ids.size() + 1);
  const dirtest::CsvRecords csv = dirtest::ReadCsv(Export(u"/querypapertypesexport", {}, download));
  ASSERT_TRUE(csv.ok);
  EXPECT_EQ(download, u"papertypes.csv");
  EXPECT_EQ(csv.records.size() + 1, table.rows.size());
}

TEST_F(PaperTypeAndBatchHandlersTest, BatchRefusals) {
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"Printers"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30><error>Unknown batch type</error></velmo30>");
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"users"}, {u"id", u"0,-4,x,"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><velmo30><error>List of objects is empty</error></velmo30>");
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"computers"}, {u"id", u"400,401,"}, {u"is_enable", u"1"},
                                    {u"enable", u"0"}}),
            kBatchDone);
}

TEST_F(PaperTypeAndBatchHandlersTest, BatchAppliesToEachSelectedObject) {
  const std::u16string ids = IntToText(alice_) + u"," + IntToText(bob_);  // a lone last id, no trailing ","
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"users"},
                                    {u"id", ids},
                                    {u"is_group", u"1"},
                                    {u"group_id", IntToText(sales_)},
                                    {u"is_account", u"1"},
                                    {u"account", u"3"},
                                    {u"is_jobpages", u"1"},
                                    {u"jobpages", u"1"},
                                    {u"jobpages_count", u"25"}}),
            kBatchDone);
  EXPECT_EQ(Scalar(u"SELECT group_concat(GroupID) FROM Users WHERE ID IN (" + ids + u")"), u"2,2");
  EXPECT_EQ(Balance(aliceQuota_).Format(), u"3.000");
  EXPECT_EQ(Balance(aliceQuota_ + 1).Format(), u"3.000");
  EXPECT_EQ(Scalar(u"SELECT IsPagesOver||'/'||PagesOver FROM Restrictions WHERE ID = " + IntToText(rndRestriction_)),
            u"1/25");

  // Creation by lines (the last without a line feed) and removal keep the caller for the log.
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"groups"}, {u"is_groups", u"1"}, {u"groups", u"North\r\nSouth"},
                                    {u"admin_id", IntToText(alice_)}}),
            kBatchDone);
  const std::u16string south = Scalar(u"SELECT ID FROM Groups WHERE Name = 'South'");
  ASSERT_NE(south, u"");
  EXPECT_EQ(Call(u"/update_batch", {{u"type", u"groups"}, {u"id", south + u","}, {u"is_remove", u"1"},
                                    {u"remove", u"1"}, {u"admin_id", IntToText(alice_)}}),
            kBatchDone);
  EXPECT_EQ(Scalar(u"SELECT Info FROM EventEntries WHERE EventID = '4'"), u"Group removed South (alice \"A&B\")");
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM Groups WHERE Name = 'North'"), u"1");
}

}  // namespace
