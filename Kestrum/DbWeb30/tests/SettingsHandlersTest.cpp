// The settings paths through the dispatcher, on a fresh SQLite database.
#include "Kestrum/DbWeb30/SettingsDocument.h"
#include "Kestrum/DbWeb30/SettingsUpdate.h"
#include "Kestrum/DbWeb30/tests/SettingsDocumentSupport.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Format.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::u16string kEmptyReply = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>";

class SettingsHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    if (HasFatalFailure()) return;
    web_->AttachHttpSwitches({&tls_, &plain_, &clients_, nullptr});
  }
  void ChangeSettings(const CDbEngine::SettingsChange& change) {
    Engine().LoadSettings();
    WebTest::ChangeSettings(change);
  }
  std::u16string Query(const std::u16string& path, const ApiParamMap& params = {}) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  // The settings as a fresh load from the tables and the registry shows them.
  std::u16string StoredDocument() {
    CDbEngine engine;
    engine.LoadSettings();
    return WriteSettingsDocument(*engine.GetServerSettings());
  }
  std::vector<ConnectorMessage> Queued() {
    return std::vector<ConnectorMessage>(web_->ConnectorQueue.begin(), web_->ConnectorQueue.end());
  }

  CListenerSwitchSet tls_, plain_, clients_;
};

TEST_F(SettingsHandlersTest, QueryLoadsTheStoredSettings) {
  ChangeSettings([](ServerSettings& s) {
    s.PrsWaitSeconds = 45;
    s.DefUserRestrictionDocTitle = u"<b>&\"x\"";
  });
  std::u16string doc = Query(u"/querysettings", {{u"anything", u"ignored"}});
  EXPECT_EQ(doc, StoredDocument());
  auto values = DocumentParams(doc);
  EXPECT_EQ(values.size(), 153u);
  EXPECT_EQ(values[u"PrsWaitSeconds"], u"45");
  EXPECT_EQ(values[u"DefUserRestrictionDocTitle"], u"<b>&\"x\"");
}

TEST_F(SettingsHandlersTest, JsonFormCarriesTheSameValues) {
  ChangeSettings([](ServerSettings& s) {
    s.ReportMailSubject = u"Stra\u00dfe \u4e2d \"q\" <&>";
    s.ScriptCode = u"var a = 1;";
  });
  std::u16string xml = Query(u"/querysettings");
  std::string json = WideToUtf8NoThrow(Query(u"/querysettings_json"));
  rapidjson::Document parsed;
  ASSERT_FALSE(parsed.Parse(json.c_str()).HasParseError()) << json.substr(0, 200);
  const auto& settings = parsed["velmo30"]["settings"];
  ASSERT_TRUE(settings.IsObject());
  EXPECT_EQ(settings.MemberCount(), 153u);
  for (const auto& [name, value] : DocumentParams(xml)) {
    std::string key = WideToUtf8NoThrow(name);
    ASSERT_TRUE(settings.HasMember(key.c_str())) << key;
    const auto& member = settings[key.c_str()];
    if (member.IsString()) {
      EXPECT_EQ(member.GetString(), WideToUtf8NoThrow(value)) << key;
    } else if (member.IsNull()) {
      EXPECT_EQ(value, u"") << key;
    }
  }
  EXPECT_STREQ(settings["ReportMailSubject"].GetString(), "Stra\xc3\x9f" "e \xe4\xb8\xad \"q\" <&>");
  EXPECT_STREQ(settings["ScriptCode"]["#text"].GetString(), "var a = 1;");
}

TEST_F(SettingsHandlersTest, UpdateStoresAndAnswersTheEmptyEnvelope) {
  EXPECT_EQ(Query(u"/updatesettings", {{u"PrsWaitSeconds", u"601"},
                                       {u"DefLogMaxSize", u"0"},
                                       {u"ReportMailPassword", u"mail secret"},
                                       {u"DefNotifyLowMessage", u"low\\r\\nbalance"}}),
            kEmptyReply);
  CDbEngine engine;
  engine.LoadSettings();
  auto stored = engine.GetServerSettings();
  EXPECT_EQ(stored->PrsWaitSeconds, 180);
  EXPECT_EQ(stored->DefLogMaxSize, 1);
  EXPECT_EQ(stored->ReportMailPassword, u"mail secret");
  EXPECT_EQ(stored->DefNotifyLowMessage, u"low\r\nbalance");

  // The placeholder the document shows keeps the password.
  std::u16string doc = Query(u"/querysettings");
  EXPECT_EQ(doc.find(u"mail secret"), std::u16string::npos);
  EXPECT_EQ(Query(u"/updatesettings", {{u"ReportMailPassword", DocumentParams(doc)[u"ReportMailPassword"]}}),
            kEmptyReply);
  EXPECT_EQ(web_->Settings()->ReportMailPassword, u"mail secret");
}

TEST_F(SettingsHandlersTest, DocumentSentBackChangesNothing) {
  TransformSettings rules;
  rules.GrayEnable = 1;
  rules.TransfGrays.emplace_back();
  ChangeSettings([&](ServerSettings& s) {
    s.Transform = rules;
    s.RecalcEnable = 1;
    s.ViewLastAlert = now_;
    s.PrsMode = 1;
    s.DefColorCost = CAmount{2750};
    s.ReportMailPassword = u"kept";
    s.DefComputerRestrictionDocTitle = u"a < b & 'c'";
    s.ScriptCode = u"function OnPrint() {\r\n  return true;\r\n}";
    s.Lang = u"fr";
  });
  web_->AccessServerCache.Set({{7, AccessAccountRecord{}}});
  const std::u16string before = Query(u"/querysettings");
  EXPECT_EQ(Query(u"/updatesettings", DocumentParams(before)), kEmptyReply);
  EXPECT_EQ(Query(u"/querysettings"), before);
  EXPECT_EQ(StoredDocument(), before);
  EXPECT_EQ(web_->Settings()->ReportMailPassword, u"kept");
  // Sent whole, the document carries the connectors' values: they are told again.
  ASSERT_EQ(Queued().size(), 1u);
}

TEST_F(SettingsHandlersTest, ConnectorsAreToldOnlyOfTheirValues) {
  web_->AccessServerCache.Set({{12, AccessAccountRecord{}}, {4, AccessAccountRecord{}}});
  EXPECT_EQ(Query(u"/updatesettings"), kEmptyReply);
  EXPECT_EQ(Query(u"/updatesettings", {{u"AutoUpdate", u"1"}, {u"DefWhenCheckUpdate", u"2"}}), kEmptyReply);
  EXPECT_TRUE(Queued().empty());

  EXPECT_EQ(Query(u"/updatesettings", {{u"AODEnable", u"1"}, {u"PrsWaitSeconds", u"30"}}), kEmptyReply);
  auto queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].ServerID, 4);  // in the cache's key order
  EXPECT_EQ(queued[1].ServerID, 12);
  for (const auto& m : queued) {
    EXPECT_EQ(m.Command, u"updateconnectorsettings");
    EXPECT_EQ(m.Message, UpdateConnectorSettingsMessage(*web_->Settings()));
    EXPECT_NE(m.Message.find(u"<AutoUpdate>1</AutoUpdate>"), std::u16string::npos);
    EXPECT_NE(m.Message.find(u"<PrsWaitSeconds>30</PrsWaitSeconds>"), std::u16string::npos);
  }
}

TEST_F(SettingsHandlersTest, LoginAndLogoReachEveryListener) {
  EXPECT_EQ(Query(u"/updatesettings", {{u"PrsMode", u"1"}}), kEmptyReply);
  for (auto* set : {&tls_, &plain_, &clients_}) {
    EXPECT_FALSE(set->Get().noLogin);
    EXPECT_EQ(set->Get().logoLink, u"");
  }
  EXPECT_EQ(Query(u"/updatesettings", {{u"DisableLogin", u"3"},
                                       {u"CustomLogoUse", u"1"},
                                       {u"CustomLogoLink", u"https://example.test/a?b=1&c=2"},
                                       {u"CustomLogoFileSource", u"data:image/png;base64,ab cd"}}),
            kEmptyReply);
  for (auto* set : {&tls_, &plain_, &clients_}) {
    ListenerSwitches s = set->Get();
    EXPECT_TRUE(s.noLogin);
    EXPECT_EQ(s.logoUse, 1);
    EXPECT_EQ(s.logoLink, u"https://example.test/a?b=1&c=2");
    EXPECT_EQ(s.logoFile, u"data:image/png;base64,ab+cd");
  }
  EXPECT_EQ(web_->DisableLogin.load(), 1);
  EXPECT_EQ(*web_->CustomLogoFileSource.Get(), u"data:image/png;base64,ab+cd");
}

TEST_F(SettingsHandlersTest, RefusedLanguageIsNamedAndTheRestApplied) {
  EXPECT_EQ(Query(u"/updatesettings", {{u"DefLanguage", u"de\"/><script>"}, {u"PrsQueryPause", u"20"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Wrong value for DefLanguage\"></velmo30>");
  EXPECT_EQ(web_->Settings()->Lang, u"en");
  EXPECT_EQ(web_->Settings()->PrsQueryPause, 20);
}

// Rules or notifier documents that are not taken are named in the reply; the rest is applied.
TEST_F(SettingsHandlersTest, RefusedRulesAndNotifiersAreNamed) {
  EXPECT_EQ(Query(u"/updatesettings", {{u"Transform", u"<Transform><broken"}, {u"PrsQueryPause", u"21"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Wrong value for Transform\"></velmo30>");
  EXPECT_EQ(web_->Settings()->PrsQueryPause, 21);
  EXPECT_EQ(Query(u"/updatesettings", {{u"NotifyParams", u"<Notifiers version=\"4.1\"/>"}, {u"PrsQueryPause", u"22"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Wrong value for NotifyParams\"></velmo30>");
  EXPECT_EQ(web_->Settings()->PrsQueryPause, 22);
}

// Updates of different settings from several workers at once all survive, and a reader in
// between always sees a whole record.
TEST_F(SettingsHandlersTest, ConcurrentUpdatesAreNotLost) {
  Engine().LoadSettings();
  std::atomic<bool> done{false};
  std::atomic<int> badDocuments{0};
  std::thread reader([&] {
    while (!done) {
      CXmlDocument xml;
      if (!xml.ParseText(Query(u"/querysettings")) || !xml.IsDocumentValid()) ++badDocuments;
    }
  });
  auto writer = [&](const char16_t* name, int first) {
    for (int i = 0; i < 5; ++i) Query(u"/updatesettings", {{name, Format(u"%d", first + i)}});
  };
  std::thread a(writer, u"PrsQueryPause", 11);
  std::thread b(writer, u"DefLogMaxDay", 31);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(badDocuments.load(), 0);
  EXPECT_EQ(web_->Settings()->PrsQueryPause, 15);
  EXPECT_EQ(web_->Settings()->DefLogMaxDay, 35);
  CDbEngine engine;
  engine.LoadSettings();
  EXPECT_EQ(engine.GetServerSettings()->PrsQueryPause, 15);
  EXPECT_EQ(engine.GetServerSettings()->DefLogMaxDay, 35);
}

TEST_F(SettingsHandlersTest, FailedSaveIsReportedAndChangesNothing) {
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DROP TABLE Settings");
  }
  web_->AccessServerCache.Set({{3, AccessAccountRecord{}}});
  EXPECT_EQ(Query(u"/updatesettings", {{u"PrsMode", u"1"}, {u"DisableLogin", u"1"}}),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Settings not saved\"></velmo30>");
  EXPECT_NE(web_->Settings()->PrsMode, 1);
  EXPECT_TRUE(Queued().empty());
  EXPECT_FALSE(tls_.Get().noLogin);
}

}  // namespace
