// Replies of the web back end in the language the settings name, from the shipped table.
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::u16string kEmptyReply = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>";

class TranslatedRepliesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    if (HasFatalFailure()) return;
    web_->AttachHttpSwitches({&tls_, &plain_, &clients_, nullptr});
    bob_ = AddUser(u"bob");
    // A colour job on a printer the server does not know.
    EntryRecord e;
    e.DTime = time(nullptr) - 60;
    e.UserID = static_cast<int32_t>(bob_);
    e.Status = 1;
    e.TotalPages = 2;
    e.Color = 1;
    e.Duplex = 0;
    e.Document = u"report.docx";
    e.Datatype = u"RAW";
    ASSERT_GT(Engine().AppendToLogDbLite(e), 0);
    web_->Load();
  }
  std::u16string Query(const std::u16string& path, const ApiParamMap& params = {}) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  // The console's way of switching the language.
  void SwitchLanguage(const std::u16string& lang) {
    ASSERT_EQ(Query(u"/updatesettings", {{u"DefLanguage", lang}}), kEmptyReply);
    ASSERT_EQ(web_->Settings()->Lang, lang);
  }
  ApiParamMap User(uint32_t id) { return {{u"client", u"user"}, {u"id", IntToText(static_cast<int32_t>(id))}}; }

  CListenerSwitchSet tls_, plain_, clients_;
  uint32_t bob_ = 0;
};

}  // namespace

TEST_F(TranslatedRepliesTest, ClientRepliesFollowTheLanguageSetting) {
  struct Case {
    std::u16string lang;
    std::u16string printer, yes, no;  // the log row: unknown printer, colour, no duplex
    std::u16string userUnknown;
    std::u16string quota;  // a translated format, filled in
  } cases[] = {
      {u"de", u"Unbekannt", u"Ja", u"Nein", u"Der Benutzer ist unbekannt.",
       u"Begrenzt. Am ersten Tag jeder Woche auf 2.500 zur\u00fccksetzen"},
      {u"ja", u"不明", u"はい", u"いいえ", u"ユーザーが不明です。", u"制限あり. 毎週の初日に 2.500 にリセット"},
      {u"en", u"Unknown", u"Yes", u"No", u"User is unknown.", u"Limited. Reset to 2.500 every first day of the week"},
  };
  QuotaRecord quota;
  quota.AccountType = 1;
  quota.IsUpdate = 1;
  quota.UpdateType = 0;  // reset
  quota.UpdateWhen = 1;  // weekly
  quota.UpdateMuch.value = 2500;
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.lang));
    SwitchLanguage(c.lang);
    const std::u16string log = Query(u"/clientinfolog", User(bob_));
    EXPECT_NE(log.find(u"<pr>" + c.printer + u"</pr>"), std::u16string::npos) << WideToUtf8NoThrow(log);
    EXPECT_NE(log.find(u"<cl>" + c.yes + u"</cl><dp>" + c.no + u"</dp>"), std::u16string::npos)
        << WideToUtf8NoThrow(log);
    EXPECT_NE(Query(u"/clientinfo", User(bob_ + 100)).find(u"explain=\"" + c.userUnknown + u"\""),
              std::u16string::npos);
    EXPECT_EQ(Engine().GetQuotaDescription(quota), c.quota);
  }
}
