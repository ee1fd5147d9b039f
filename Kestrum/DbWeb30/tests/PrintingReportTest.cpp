// The printing report and its HTML writer: a fixture print log against a golden document,
// hostile names kept as text, and a document libxml2's HTML parser reads without an error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/notifier/ReportHtmlWriter.h"
#include "platform/text/CharsetConvert.h"

namespace {

using dirtest::HtmlTable;
using dirtest::ReadHtmlTable;

time_t Local(int y, int mo, int d, int h, int mi = 0) {
  tm f{};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_isdst = -1;
  return mktime(&f);
}

size_t Count(const std::u16string& text, std::u16string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::unique_ptr<CReportHtmlTable> Chart(std::vector<std::pair<std::u16string, std::u16string>> rows) {
  auto table = std::make_unique<CReportHtmlTable>(u"Group", u"Caption");
  table->ShowChart = table->ShowTotals = true;
  table->LabelKey = u"L";
  table->ValueKey = u"V";
  for (auto& [label, value] : rows) {
    ReportRow row;
    row.Set(u"L", label);
    row.Set(u"V", value);
    table->AddRow(std::move(row));
  }
  return table;
}

TEST(ReportHtmlWriterTest, BarsPercentagesAndTotals) {
  CReportHtmlWriter writer;
  writer.AddTable(Chart({{u"one", u"1"}, {u"two Value Label", u"2"}, {u"one", u"9"}, {u"x", u"3.7"}, {u"y", u"abc"}}));
  writer.AddTable(Chart({}));
  const std::u16string html = writer.Render();
  // Total 15.7: "one" keeps its first value, and every row counts in the base.
  EXPECT_NE(html.find(u"Width='19.11'"), std::u16string::npos);
  EXPECT_NE(html.find(u"&nbsp;6.37%"), std::u16string::npos);
  EXPECT_NE(html.find(u">two Value Label</TD>"), std::u16string::npos) << "a label's words are not placeholders";
  EXPECT_NE(html.find(u"align='right'>3</TD>"), std::u16string::npos);
  EXPECT_NE(html.find(u"bgcolor='#f5f5f5' Width='0.00'"), std::u16string::npos);
  EXPECT_NE(html.find(u"<b>Total</b>"), std::u16string::npos);
  EXPECT_NE(html.find(u"align='right'><b>6</b>"), std::u16string::npos);  // 1 + 2 + 3.7, each label once
  EXPECT_EQ(Count(html, u"Chart Table starts here"), 1u);                 // the empty table has no chart
  EXPECT_EQ(Count(html, u"</BODY></HTML>"), 1u);
  EXPECT_EQ(StripImgTags(u"A<img x>B<IMG y>C"), u"A<img x>BC");
  EXPECT_EQ(StripImgTags(u"A<IMG src=x>B"), u"AB");
  EXPECT_EQ(ReadHtmlTable(html).errors, 0);
}

class PrintingReportTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    PrinterRecord d;
    laser_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Laser <b>&</b>", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc,
                                    d.pcsdd, d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    idle_ = Engine().AddNewPrinter(0, 0, 0, 0, u"192.0.2.9", 1, 1, 1, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc,
                                   d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    eve_ = Engine().AddNewUser(0, 0, 0, u"eve<script>alert('x')</script>", 1);
    bob_ = Engine().AddNewUser(0, 0, 0, u"bob", 1);
    web_->Load();
    Log(laser_, eve_, 1, 12, Local(2024, 1, 7, 9));
    Log(laser_, bob_, 1, 5, Local(2024, 1, 9, 14));
    Log(laser_, bob_, 0, 7, Local(2024, 1, 13, 23, 30));
    Log(idle_, eve_, 1, 3, Local(2024, 1, 14, 1));  // after the week
  }
  void Log(uint32_t printer, uint32_t user, int32_t status, int32_t pages, time_t when) {
    EntryRecord e;
    e.DTime = when;
    e.PrinterID = static_cast<int32_t>(printer);
    e.UserID = static_cast<int32_t>(user);
    e.Status = status;
    e.TotalPages = pages;
    e.Document = u"doc";
    e.Datatype = u"RAW";
    ASSERT_GT(Engine().AppendToLogDbLite(e), 0);
  }
  uint32_t server_ = 0, laser_ = 0, idle_ = 0, eve_ = 0, bob_ = 0;
};

TEST_F(PrintingReportTest, WeeklyReportMatchesTheGoldenDocument) {
  const std::u16string html = web_->BuildPrintingReport(1, Local(2024, 1, 7, 0), Local(2024, 1, 13, 23, 59));
  const std::string path = std::string(VELMORA_SOURCE_DIR) + "/Kestrum/DbWeb30/tests/data/printing-report-weekly.html";
  if (std::getenv("VELMORA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << WideToUtf8(html);
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(WideToUtf8(html), golden.str());

  // Names stay text: nothing of them becomes markup.
  EXPECT_EQ(html.find(u"<script>"), std::u16string::npos);
  EXPECT_EQ(html.find(u"<b>&</b>"), std::u16string::npos);
  EXPECT_NE(html.find(u"eve&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::u16string::npos);
  EXPECT_NE(html.find(u"<TITLE>Report - Weekly Printing 01/07/24 - 01/13/24</TITLE>"), std::u16string::npos);
  const HtmlTable read = ReadHtmlTable(html);
  EXPECT_EQ(read.errors, 0);
  EXPECT_EQ(Count(html, u"Chart Table starts here"), 5u);
  EXPECT_EQ(Count(html, u">2024/01/"), 7u);  // seven days, Sunday first
}

TEST_F(PrintingReportTest, DailyReportHasTwentyFourHoursAndAnUnknownFrequencyNoPeriod) {
  const std::u16string daily = web_->BuildPrintingReport(0, Local(2024, 1, 9, 10), Local(2024, 1, 9, 10));
  EXPECT_NE(daily.find(u"<TD Width='150' class='DetailData' align='left'>24</TD>"), std::u16string::npos);
  EXPECT_NE(daily.find(u"<TD Width='150' class='DetailData' align='left'>15</TD>"), std::u16string::npos);
  EXPECT_EQ(ReadHtmlTable(daily).errors, 0);
  const std::u16string other = web_->BuildPrintingReport(3, Local(2024, 1, 9, 10), Local(2024, 1, 9, 10));
  EXPECT_NE(other.find(u"<TITLE>Report - </TITLE>"), std::u16string::npos);
  EXPECT_EQ(Count(other, u"Chart Table starts here"), 4u);
}

}  // namespace
