#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

namespace {

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

size_t Count(const std::u16string& text, std::u16string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

time_t March(int day, int hour) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_isdst = -1;
  return mktime(&local);
}

class DashboardWidgetsTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    now_ = March(16, 10);
    for (int i = 0; i < 4; ++i) printers_.push_back(AddPrinter(u"P" + IntToText(i)));
    Engine().RemovePrinter(printers_[3]);
    web_->Load();
  }
  uint32_t AddPrinter(const std::u16string& name) {
    PrinterRecord d;
    return Engine().AddNewPrinter(0, 0, 0, 0, name, 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc, d.pcqcc,
                                  d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  }
  void Log(time_t when, uint32_t printer, int32_t status, int32_t pages) {
    EntryRecord e;
    e.DTime = when;
    e.PrinterID = static_cast<int32_t>(printer);
    e.Status = status;
    e.TotalPages = pages;
    e.Document = u"d.pdf";
    EXPECT_GT(Engine().AppendToLogDbLite(e), 0);
  }
  void Widgets(int32_t enable, const std::u16string& names) {
    ChangeSettings([&](ServerSettings& s) {
      s.AODEnable = enable;
      s.AODParams = names;
    });
  }
  std::u16string Call(ApiParamMap params) {
    std::u16string download;
    return web_->Query(u"/queryinfo2", params, download);
  }
  std::vector<uint32_t> printers_;
};

TEST_F(DashboardWidgetsTest, PanelsFollowTheSetting) {
  Widgets(0, u"System,");
  EXPECT_EQ(Call({}), u"<infos enable='0'></infos>");
  Widgets(1, u"System");
  EXPECT_EQ(Call({}), u"<infos enable='1'></infos>");
  Widgets(1, u" System,system,RandomTip,,PrintersActivityToday,");
  Log(March(15, 9), printers_[0], 1, 3);
  Log(March(15, 9), printers_[1], 0, 3);
  Log(March(15, 9), printers_[2], 3, 3);
  const std::u16string reply = Call({{u"logdate", u"2024-03-15"}});
  EXPECT_EQ(Count(reply, u"<info "), 2u);
  EXPECT_TRUE(Contains(reply, u"<info header='Random Tip' label='Info' label_type='info' label_is_date='0' "
                              u"tag_text='p' type_text='' text='&lt;small&gt;"));
  EXPECT_TRUE(reply.ends_with(u"<info header='Printers Activity' label='2024-03-15' label_type='info' "
                              u"label_is_date='1' tag_text='h1' type_text='' text='3 / 3' link_text='Details' "
                              u"link='/reports.html?id=4'></info></infos>"));
  // The request's own text comes back escaped.
  const std::u16string hostile = Call({{u"logdate", u"x'/><b>"}});
  EXPECT_TRUE(Contains(hostile, u"label='x&apos;/&gt;&lt;b&gt;'")) << WideToUtf8(hostile);
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(hostile));
}

TEST_F(DashboardWidgetsTest, SavingsAndStatus) {
  Widgets(1, u"Savings,Savings,System,");
  const std::u16string empty = Call({});
  EXPECT_TRUE(Contains(empty, u"text='&lt;small&gt;Since: -&lt;br/&gt;Pages printed / rejected: -/-&lt;br/&gt;"
                              u"Trees used/saved: -/-"));
  Log(March(1, 9), printers_[0], 1, 7000);
  Log(March(2, 9), printers_[0], 0, 14000);
  const std::u16string reply = Call({});
  EXPECT_EQ(Count(reply, u"Saving trees and energy"), 2u);
  EXPECT_TRUE(Contains(reply, u"text='&lt;small&gt;Since: 03/01/24 09:00:00&lt;br/&gt;Pages printed / rejected: "
                              u"7000/14000&lt;br/&gt;Trees used/saved: 1.00/2.00&lt;br/&gt;Energy (kWh) used/saved: "
                              u"99.0/198.0&lt;br/&gt;Electric car (km) used/saved: 495.1/990.2&lt;br/&gt;60 watt "
                              u"light bulb (hours) used/saved: 1650.4/3300.8&lt;/small&gt;' link_text='ROI Calculator'"))
      << WideToUtf8(reply);
  EXPECT_TRUE(Contains(reply, u"&lt;br/&gt;Printers: 3&lt;br/&gt;Computers: 0&lt;/small&gt;'"));
}

}  // namespace
