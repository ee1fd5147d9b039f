#include "Kestrum/DbWeb30/SettingsUpdate.h"

#include "Kestrum/DbEngine30/tests/SettingsTestValues.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/SettingsDocument.h"
#include "Kestrum/DbWeb30/tests/SettingsDocumentSupport.h"
#include "platform/text/CharsetConvert.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

class SettingsUpdateTest : public ::testing::Test {
 protected:
  int32_t Int(std::u16string_view name) const {
    const auto* p = FindSettingsUpdateParam(name);
    return settings_.*std::get<int32_t ServerSettings::*>(p->field);
  }
  // Applies one parameter to a fresh copy of the built-in record.
  SettingsUpdateResult ApplyOne(const std::u16string& name, const std::u16string& value, time_t now = 0) {
    settings_ = ServerSettings();
    return ApplySettingsUpdate(settings_, {{name, value}}, now);
  }

  TestEnvironment env_;
  ServerSettings settings_;
};

// Every bounded parameter below, at and above its bounds, and values that are no number.
TEST_F(SettingsUpdateTest, BoundsTable) {
  struct Case {
    const char16_t* name;
    const char16_t* sent;
    int32_t stored;
  };
  const Case cases[] = {
      {u"DefLogMaxSize", u"-5", 1},         {u"DefLogMaxSize", u"0", 1},
      {u"DefLogMaxSize", u"1", 1},          {u"DefLogMaxSize", u"500", 500},
      {u"DefLogMaxSize", u"many", 1},       {u"DefLogMaxDay", u"0", 1},
      {u"DefLogMaxDay", u"1", 1},           {u"DefLogMaxDay", u"90", 90},
      {u"BackupMaxNumber", u"-3", -3},      {u"BackupMaxNumber", u"10", 10},
      {u"BackupMaxNumber", u"11", 10},      {u"BackupMaxNumber", u"25", 10},
      {u"PrsWaitSeconds", u"2", 180},       {u"PrsWaitSeconds", u"3", 3},
      {u"PrsWaitSeconds", u"600", 600},     {u"PrsWaitSeconds", u"601", 180},
      {u"PrsWaitSeconds", u"", 180},        {u"PrsPrintIfEndTime", u"-1", 2},
      {u"PrsPrintIfEndTime", u"0", 0},      {u"PrsPrintIfEndTime", u"3", 3},
      {u"PrsPrintIfEndTime", u"4", 2},      {u"PrsQueryPause", u"4", 10},
      {u"PrsQueryPause", u"5", 5},          {u"PrsQueryPause", u"60", 60},
      {u"PrsQueryPause", u"61", 10},        {u"ReportMailFreq", u"0", 0},
      {u"ReportMailFreq", u"1", 1},         {u"ReportMailFreq", u"2", 2},
      {u"ReportMailFreq", u"3", 0},         {u"ReportMailFreq", u"-1", 0},
      {u"ReportMailSecurityType", u"0", 0}, {u"ReportMailSecurityType", u"1", 1},
      {u"ReportMailSecurityType", u"3", 3}, {u"ReportMailSecurityType", u"4", 0},
      {u"ReportMailXPriority", u"1", 3},    {u"ReportMailXPriority", u"2", 2},
      {u"ReportMailXPriority", u"3", 3},    {u"ReportMailXPriority", u"4", 4},
      {u"ReportMailXPriority", u"5", 3},    {u"DefGraphType", u"0", 1},
      {u"DefGraphType", u"7", 1},           {u"DisableLogin", u"5", 1},
      {u"DisableLogin", u"0", 0},           {u"EnablePJLMonitoring", u"5", 0},
      {u"EnablePJLMonitoring", u"1", 1},    {u"AllowNotify", u"2", 0},
      {u"PrsMode", u"2", 0},                {u"PrsMode", u" +1x", 1},
      {u"MonitoringPeriod", u"0", 0},       {u"DefWhenBackup", u"-4", -4},
  };
  for (const auto& c : cases) {
    ApplyOne(c.name, c.sent);
    EXPECT_EQ(Int(c.name), c.stored) << WideToUtf8NoThrow(c.name) << " sent " << WideToUtf8NoThrow(c.sent);
  }
}

TEST_F(SettingsUpdateTest, NumbersAndTexts) {
  ApplyOne(u"DefGrayCost", u"0.08");
  EXPECT_EQ(settings_.DefGrayCost.value, 80);
  ApplyOne(u"DefUserQuotaAccount", u"-12.5 units");
  EXPECT_EQ(settings_.DefUserQuotaAccount.value, -12500);
  ApplyOne(u"DefNotifyOnLowBalance", u"2.5e1");
  EXPECT_EQ(settings_.DefNotifyOnLowBalance, 25.0f);
  ApplyOne(u"DefNotifyLowMessage", u"a\\r\\nb\\nc");
  EXPECT_EQ(settings_.DefNotifyLowMessage, u"a\r\nb\nc");
  ApplyOne(u"ScriptCode", u"<![CDATA[x = 1;\\r\\ny = \"]]>\";]]>");
  EXPECT_EQ(settings_.ScriptCode, u"x = 1;\r\ny = \"\";");
  ApplyOne(u"CustomLogoFileSource", u"data:image/png;base64,iVBOR w0K Gg==");
  EXPECT_EQ(settings_.CustomLogoFileSource, u"data:image/png;base64,iVBOR+w0K+Gg==");
  ApplyOne(u"AODParams", u"System,NoSuchWidget");
  EXPECT_EQ(settings_.AODParams, u"System,NoSuchWidget");
  auto result = ApplyOne(u"ViewLastAlert", u"2001-01-01", 1234567);
  EXPECT_EQ(settings_.ViewLastAlert, 1234567);
  EXPECT_FALSE(result.connectorMark);
}

TEST_F(SettingsUpdateTest, PasswordPlaceholderKeepsThePassword) {
  settings_.ReportMailPassword = u"old";
  ApplySettingsUpdate(settings_, {{u"ReportMailPassword", std::u16string(kPasswordPlaceholder)}}, 0);
  EXPECT_EQ(settings_.ReportMailPassword, u"old");
  ApplySettingsUpdate(settings_, {{u"ReportMailPassword", u"new"}}, 0);
  EXPECT_EQ(settings_.ReportMailPassword, u"new");
  ApplySettingsUpdate(settings_, {{u"ReportMailPassword", u""}}, 0);
  EXPECT_EQ(settings_.ReportMailPassword, u"");
}

TEST_F(SettingsUpdateTest, LanguageMustBeATag) {
  auto result = ApplyOne(u"DefLanguage", u"zh-TW");
  EXPECT_EQ(settings_.Lang, u"zh-TW");
  EXPECT_TRUE(result.refused.empty());
  result = ApplyOne(u"DefLanguage", u"en\"><script>");
  EXPECT_EQ(settings_.Lang, u"en");
  EXPECT_EQ(result.refused, u"DefLanguage");
}

TEST_F(SettingsUpdateTest, NotifierDocumentIsTakenOnlyWhenValid) {
  const std::u16string good = u"<Notifiers version=\"4.2\"><Notify type=\"NotifyToPush\" status=\"on\"/></Notifiers>";
  auto result = ApplySettingsUpdate(settings_, {{u"NotifyParams", u"<![CDATA[" + good + u"]]>"}}, 0);
  EXPECT_EQ(settings_.Notify.NotifyToPush, 1);
  EXPECT_FALSE(result.notifiersIgnored);
  for (std::u16string bad : {u"<Notifiers version=\"4.1\"/>", u"<Notifiers version=\"4.2\">", u"plain"}) {
    result = ApplySettingsUpdate(settings_, {{u"NotifyParams", bad}}, 0);
    EXPECT_EQ(settings_.Notify.NotifyToPush, 1) << WideToUtf8NoThrow(bad);
    EXPECT_TRUE(result.notifiersIgnored);
  }
}

TEST_F(SettingsUpdateTest, ConnectorMarkAndSwitches) {
  struct Case {
    ApiParamMap params;
    bool connector, login, logo;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{{u"AutoUpdate", u"1"}}, false, false, false},
      {{{u"DefWhenCheckUpdate", u"2"}}, false, false, false},
      {{{u"AODEnable", u"1"}}, true, false, false},
      {{{u"AODParams", u""}}, true, false, false},
      {{{u"PrsQueryPause", u"99"}}, true, false, false},
      {{{u"DisableLogin", u""}}, false, true, false},
      {{{u"CustomLogoLink", u"x"}}, false, false, true},
      {{{u"CustomLogoFileSource", u""}}, false, false, true},
      {{{u"Transform", u"<Transform/>"}}, false, false, false},  // refused: no connector message
  };
  for (const auto& c : cases) {
    settings_ = ServerSettings();
    auto r = ApplySettingsUpdate(settings_, c.params, 0);
    std::string what = c.params.empty() ? "none" : WideToUtf8NoThrow(c.params.begin()->first);
    EXPECT_EQ(r.connectorMark, c.connector) << what;
    EXPECT_EQ(r.loginSent, c.login) << what;
    EXPECT_EQ(r.logoSent, c.logo) << what;
  }
}

TEST_F(SettingsUpdateTest, RecalcFollowsTheRulesHeldBeforeAndAfter) {
  // A category on before the request: RecalcEnable 0 still stores 1.
  settings_.Transform.GrayEnable = 1;
  ApplySettingsUpdate(settings_, {{u"RecalcEnable", u"0"}}, 0);
  EXPECT_EQ(settings_.RecalcEnable, 1);

  // Rules switched on by the same request force it after they are taken.
  settings_ = ServerSettings();
  TransformSettings rules;
  rules.WatermarkEnable = 1;
  std::u16string doc = u"<Transform>" + SaveTransformSettings(rules) + u"</Transform>";
  auto result = ApplySettingsUpdate(settings_, {{u"RecalcEnable", u"0"}, {u"Transform", doc}}, 0);
  EXPECT_TRUE(result.transformFault.empty()) << WideToUtf8NoThrow(result.transformFault);
  EXPECT_EQ(settings_.Transform.WatermarkEnable, 1);
  EXPECT_EQ(settings_.RecalcEnable, 1);
  EXPECT_TRUE(result.connectorMark);

  // Refused rules change nothing.
  settings_ = ServerSettings();
  settings_.RecalcEnable = 0;
  const TransformSettings held = settings_.Transform;
  result = ApplySettingsUpdate(settings_, {{u"Transform", u"<Transform><GrayEnable>1</GrayEnable>"}}, 0);
  EXPECT_FALSE(result.transformFault.empty());
  EXPECT_TRUE(settings_.Transform == held);
  EXPECT_EQ(settings_.RecalcEnable, 0);
}

TEST_F(SettingsUpdateTest, EveryDocumentElementButTheReadOnlyOnesIsAParameter) {
  const std::set<std::u16string_view> readOnly = {u"CurrentVersion", u"ProductDateBuild", u"VelmoraServers"};
  for (const auto& element : SettingsDocumentElements())
    EXPECT_EQ(FindSettingsUpdateParam(element.name) != nullptr, !readOnly.contains(element.name))
        << WideToUtf8NoThrow(std::u16string(element.name));
  EXPECT_NE(FindSettingsUpdateParam(u"CustomLogoFileSource"), nullptr);
  EXPECT_EQ(SettingsUpdateParams().size(), 152u);

  ApplySettingsUpdate(settings_, {{u"CurrentVersion", u"9"}, {u"VelmoraServers", u"x"}}, 0);
  EXPECT_EQ(settings_.VelmoraServers, u"");
  EXPECT_NE(settings_.ProductVersion, u"9");
}

// The document of a record, posted back whole, gives the same record.
TEST_F(SettingsUpdateTest, DocumentSentBackChangesNothing) {
  SetEveryKey(settings_);
  settings_.Lang = u"de";
  settings_.DisableLogin = 1;
  settings_.EnablePJLMonitoring = 1;
  settings_.MonitoringPeriod = 25;
  settings_.UserCookieAuth = 0;
  settings_.ReportExtError = 1;
  settings_.RecalcEnable = 1;  // a transformation category is on
  settings_.ReportMailFreq = 2;
  settings_.ReportMailSecurityType = 3;
  settings_.ReportMailXPriority = 4;
  settings_.BackupMaxNumber = 7;
  settings_.ScriptCode = u"function OnPrint() {\r\n  return 1 < 2 && \"a\" != 'b';\r\n}";
  settings_.ReportMailPassword = u"p@ss word+";
  settings_.DefUserRestrictionDocTitle = u"<secret> & \"plans\"";

  const ServerSettings before = settings_;
  ApiParamMap params = DocumentParams(WriteSettingsDocument(settings_));
  ASSERT_EQ(params.size(), 153u);
  auto result = ApplySettingsUpdate(settings_, params, before.ViewLastAlert);
  EXPECT_TRUE(result.transformFault.empty()) << WideToUtf8NoThrow(result.transformFault);
  EXPECT_FALSE(result.notifiersIgnored);
  EXPECT_TRUE(result.refused.empty());

  ExpectEveryKeyEqual(settings_, before);
  for (const auto& element : SettingsDocumentElements())
    EXPECT_EQ(SettingsElementValue(settings_, element), SettingsElementValue(before, element))
        << WideToUtf8NoThrow(std::u16string(element.name));
  EXPECT_EQ(settings_.ReportMailPassword, before.ReportMailPassword);
  EXPECT_TRUE(settings_.Transform == before.Transform);
}

TEST_F(SettingsUpdateTest, ConnectorMessage) {
  settings_.DefWhenCheckUpdate = 3;
  settings_.AutoUpdate = 2;  // only 1 counts as on
  settings_.PrsMode = 1;
  settings_.PrsWaitSeconds = 45;
  settings_.PrsPrintIfEndTime = 1;
  settings_.PrsQueryPause = 15;
  settings_.RecalcEnable = 1;
  EXPECT_EQ(UpdateConnectorSettingsMessage(settings_),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n\t\t\t<updateconnectorsettings>\t\t\t"
            u"<DefWhenCheckUpdate>3</DefWhenCheckUpdate>\t\t\t<AutoUpdate>0</AutoUpdate>\t\t\t<PrsMode>1</PrsMode>"
            u"\t\t\t<PrsWaitSeconds>45</PrsWaitSeconds>\t\t\t<PrsPrintIfEndTime>1</PrsPrintIfEndTime>\t\t\t"
            u"<PrsQueryPause>15</PrsQueryPause>\t\t\t<RecalcEnable>1</RecalcEnable>\t\t\t</updateconnectorsettings>\r\n");
}

}  // namespace
