#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

namespace {

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

class SearchHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    quota_ = Engine().AddNewQuota(CAmount{12500}, 1, 0, 0, CAmount{}, 0);
    group_ = Engine().AddNewGroup(0, 0, u"Prn Team", 1);
    server_ = Engine().AddNewComputer(0, 0, 0, u"SRV1", 1);
    user_ = Engine().AddNewUser(0, static_cast<int32_t>(quota_), 0, u"PRN1", 1);
    Engine().AddNewUser(static_cast<int32_t>(group_), 0, 0, u"xPrn \"<b>\" \\ done", 1);
    const uint32_t gone = Engine().AddNewUser(0, 0, 0, u"prn removed", 1);
    Engine().RemoveUser(gone);
    PrinterRecord d;
    laser_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Laser A", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                    d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    web_->Load();
  }
  // The reply parsed; recordsTotal, then the result texts.
  std::vector<std::string> Search(const std::u16string& text, std::u16string* raw = nullptr) {
    std::u16string download;
    const std::u16string reply = web_->Query(u"/querysearch", {{u"search", text}}, download);
    if (raw) *raw = reply;
    const std::string utf8 = WideToUtf8(reply);
    rapidjson::Document parsed;
    parsed.Parse(utf8.c_str(), utf8.size());
    EXPECT_FALSE(parsed.HasParseError()) << utf8;
    std::vector<std::string> results{std::to_string(parsed["recordsTotal"].GetInt())};
    for (const auto& hit : parsed["data"].GetArray())
      results.emplace_back(hit["result"].GetString(), hit["result"].GetStringLength());
    return results;
  }

  uint32_t quota_ = 0, group_ = 0, server_ = 0, user_ = 0, laser_ = 0;
};

TEST_F(SearchHandlersTest, HitsInKindOrderAsHtmlBlocks) {
  std::u16string raw;
  const std::vector<std::string> prn = Search(u"prn", &raw);
  ASSERT_EQ(prn.size(), 4u);
  EXPECT_EQ(prn[0], "3");
  EXPECT_EQ(prn[1],
            "<div class='search-result'><h3>User: <a href='user.html?id=" + std::to_string(user_) +
                "'>PRN1</a></h3><p>Group: None | Enabled: Yes | Balance: <span class='currency_symbol_before'></span>"
                "12.500<span class='currency_symbol_after'></span> | Quota: " +
                WideToUtf8(Engine().GetQuotaDescription(web_->QuotaCache.Get()->at(quota_))) +
                " | Restriction: </p></div>");
  // Markup and quotes in a name stay text, the backslash stays one character.
  const std::string& second = prn[2];
  EXPECT_NE(second.find(">xPrn \"&lt;b&gt;\" \\ done</a>"), std::string::npos) << second;
  EXPECT_NE(second.find("Group: <a href='group.html?id=" + std::to_string(group_) + "'>Prn Team</a>"),
            std::string::npos);
  EXPECT_TRUE(prn[3].starts_with("<div class='search-result'><h3>Group: "));
  EXPECT_FALSE(Contains(raw, u"removed"));
}

TEST_F(SearchHandlersTest, PrintServersAreListedWithoutMakingAccounts) {
  const std::vector<std::string> srv = Search(u"SRV");
  ASSERT_EQ(srv.size(), 3u);
  EXPECT_EQ(srv[1],
            "<div class='search-result'><h3>Print Server: <a href='server.html?id=" + std::to_string(server_) +
                "'>\\\\SRV1</a></h3><p>Enabled:  | Printers: <a href='printer.html?id=" + std::to_string(laser_) +
                "'>Laser A</a></p></div>");
  EXPECT_TRUE(srv[2].starts_with("<div class='search-result'><h3>Computer: "));
  EXPECT_FALSE(web_->AccessServerCache.Get()->count(server_));
  EXPECT_EQ(Search(u"nothing at all"), std::vector<std::string>{"0"});
  EXPECT_EQ(Search(u"")[0], "6");  // the print server, its printer, two users, its computer, the group
}

}  // namespace
