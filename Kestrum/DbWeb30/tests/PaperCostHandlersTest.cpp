#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
const std::u16string kEmpty = kDeclaration + u"<velmo30></velmo30>\r\n";
const std::u16string kNoPrinter = kDeclaration + u"<velmo30></velmo30>";

class PaperCostHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    {
      // Three paper types with prices of their own.
      sqlite3x::sqlite3_connection db(LiteFile());
      db.execute(u"DELETE FROM PaperTypes WHERE ID > 3");
      db.execute(u"UPDATE PaperTypes SET GrayCost = 10 * ID, ColorCost = 20 * ID, DGrayCost = 30 * ID, "
                 u"DColorCost = 40 * ID");
      db.execute(u"UPDATE PaperTypes SET Name = 'A&B' WHERE ID = 3");
    }
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    PrinterRecord d;
    printer_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Office", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                      d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    other_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Lobby", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                    d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    web_->Load();
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params, std::u16string* download = nullptr) {
    std::u16string name;
    return web_->Query(path, params, download ? *download : name);
  }
  std::vector<PaperCostRecord> StoredRows(uint32_t printer) {
    CDbEngine::PaperCostMap map;
    EXPECT_TRUE(Engine().LoadPaperCosts(map));
    std::vector<PaperCostRecord> rows;
    for (const auto& [id, row] : map) {
      if (row.PrinterID == static_cast<int32_t>(printer)) rows.push_back(row);
    }
    return rows;
  }
  uint32_t RowId(uint32_t printer, int32_t paper) {
    for (const auto& [id, row] : *web_->PaperCostCache.Get()) {
      if (row.PrinterID == static_cast<int32_t>(printer) && row.PaperID == paper) return id;
    }
    return 0;
  }

  uint32_t server_ = 0, printer_ = 0, other_ = 0;
};

TEST_F(PaperCostHandlersTest, FirstListCreatesTheRowsOnce) {
  const std::u16string id = IntToText(printer_);
  const std::u16string reply = Call(u"/querypapercosts", {{u"printer_id", id}, {u"sidx", u"graycost"}});
  ASSERT_EQ(StoredRows(printer_).size(), 3u);
  EXPECT_TRUE(StoredRows(other_).empty());
  const std::u16string row1 = u"\t\t<papercost><id>" + IntToText(RowId(printer_, 1)) +
                              u"</id><type>Letter</type><format>8 1/2 x 11 in</format><graycost>0.010</graycost>"
                              u"<colorcost>0.020</colorcost><dgraycost>0.030</dgraycost><dcolorcost>0.040</dcolorcost>"
                              u"</papercost>\r\n";
  EXPECT_EQ(reply.substr(0, reply.find(u"\t\t<papercost>")),
            kDeclaration + u"<velmo30>\r\n\t\t<request>true</request>\r\n\t\t<currentpage>1</currentpage>\r\n"
                           u"\t\t<totalpages>1</totalpages>\r\n\t\t<totalrecords>3</totalrecords>\r\n"
                           u"\t<papercosts>\r\n");
  EXPECT_TRUE(reply.find(row1) != std::u16string::npos);
  EXPECT_TRUE(reply.find(u"<type>A&amp;B</type>") != std::u16string::npos);
  EXPECT_TRUE(reply.ends_with(u"</papercost>\r\n\t</papercosts>\r\n</velmo30>"));

  // All rows cached: a second request adds nothing and keeps the cache snapshot.
  const auto before = web_->PaperCostCache.Get();
  Call(u"/querypapercosts", {{u"printer_id", id}});
  EXPECT_EQ(web_->PaperCostCache.Get(), before);
  EXPECT_EQ(StoredRows(printer_).size(), 3u);

  for (const char16_t* path : {u"/querypapercosts", u"/querypapercostsexport", u"/setdefaultpapercost",
                               u"/setpapercosttozero"}) {
    EXPECT_EQ(Call(path, {{u"printer_id", u"abc"}}), kNoPrinter) << std::u16string(path).size();
  }
}

TEST_F(PaperCostHandlersTest, ParallelFirstRequestsStoreOneRowPerPaper) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { web_->EnsurePrinterPaperCosts(printer_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(StoredRows(printer_).size(), 3u);
}

TEST_F(PaperCostHandlersTest, UpdateTakesEachPriceOnItsOwn) {
  Call(u"/querypapercosts", {{u"printer_id", IntToText(printer_)}});
  const uint32_t row = RowId(printer_, 2);
  EXPECT_EQ(Call(u"/updatepapercost", {{u"id", IntToText(row)},
                                       {u"graycost", u"-1"},
                                       {u"colorcost", u"abc"},
                                       {u"dgraycost", u" 0.2 "},
                                       {u"dcolorcost", u"1.2345"}}),
            kEmpty);
  const PaperCostRecord cached = web_->PaperCostCache.Get()->at(row);
  EXPECT_EQ(cached.GrayCost.value, 20);
  EXPECT_EQ(cached.ColorCost.value, 40);
  EXPECT_EQ(cached.DGrayCost.value, 200);
  EXPECT_EQ(cached.DColorCost.value, 1235);
  EXPECT_EQ(StoredRows(printer_)[1].DColorCost.value, 1235);
  EXPECT_EQ(Call(u"/updatepapercost", {{u"id", u"99999"}, {u"graycost", u"1"}}), kEmpty);
}

TEST_F(PaperCostHandlersTest, ResetsTouchOnlyThatPrinter) {
  Call(u"/querypapercosts", {{u"printer_id", IntToText(other_)}});
  EXPECT_EQ(Call(u"/setpapercosttozero", {{u"printer_id", IntToText(printer_)}}), kEmpty);
  for (const PaperCostRecord& r : StoredRows(printer_)) {
    EXPECT_EQ(r.GrayCost.value + r.ColorCost.value + r.DGrayCost.value + r.DColorCost.value, 0);
  }
  EXPECT_EQ(StoredRows(other_)[0].GrayCost.value, 10);
  EXPECT_EQ(Call(u"/setdefaultpapercost", {{u"printer_id", IntToText(printer_)}}), kEmpty);
  EXPECT_EQ(StoredRows(printer_)[2].DColorCost.value, 120);
  EXPECT_EQ(web_->PaperCostCache.Get()->at(RowId(printer_, 3)).DColorCost.value, 120);
}

TEST_F(PaperCostHandlersTest, ExportNamesTheDownloadAfterThePrinter) {
  std::u16string download;
  const std::u16string csv =
      Call(u"/querypapercostsexport", {{u"printer_id", IntToText(printer_)}, {u"sidx", u"type"}}, &download);
  EXPECT_EQ(download, u"papercosts_Office.csv");
  EXPECT_EQ(csv, u"A&B,11 x 17 in,0.030,0.060,0.090,0.120\r\n"
                 u"Letter,8 1/2 x 11 in,0.010,0.020,0.030,0.040\r\n"
                 u"Letter Small,8 1/2 x 11 in,0.020,0.040,0.060,0.080\r\n");
  const std::u16string html =
      Call(u"/querypapercostsexport", {{u"printer_id", IntToText(printer_)}, {u"exportype", u"html"}}, &download);
  EXPECT_EQ(download, u"papercosts_\\\\PS-01\\Office.html");
  EXPECT_NE(html.find(u"<title>Paper Costs</title>"), std::u16string::npos);
  EXPECT_NE(html.find(u"<caption>\\\\PS-01\\Office</caption>"), std::u16string::npos);
  EXPECT_NE(html.find(u"<td>A&amp;B</td>\r\n\t\t<td>11 x 17 in</td>\r\n\t\t<td align=\"right\">0.030</td>"),
            std::u16string::npos);
}

}  // namespace
