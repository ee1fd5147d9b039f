#include "Kestrum/DbWeb30/SettingsDocument.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/tests/SettingsDocumentSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "platform/tests/helper/TestFolders.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SettingsDocumentTest : public ::testing::Test {
 protected:
  TestEnvironment env_;
  ServerSettings settings_;
};

// The element's text as a parser of the console would read it.
std::u16string ElementText(const std::u16string& doc, std::u16string_view name) {
  auto values = DocumentParams(doc);
  auto it = values.find(std::u16string(name));
  return it == values.end() ? u"<missing>" : it->second;
}

TEST_F(SettingsDocumentTest, LayoutHeadElementsAndTail) {
  std::u16string doc = WriteSettingsDocument(settings_);
  EXPECT_EQ(doc.rfind(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<settings>\r\n<DisableLogin>", 0),
            0u);
  EXPECT_TRUE(doc.ends_with(u"</Transform>\r\n</settings>\r\n</velmo30>"));

  CXmlDocument xml;
  ASSERT_TRUE(xml.ParseText(doc)) << WideToUtf8NoThrow(xml.GetError());
  ASSERT_TRUE(xml.FindNextElement(u"velmo30"));
  ASSERT_TRUE(xml.EnterElement());
  ASSERT_TRUE(xml.FindNextElement(u"settings"));
  std::vector<std::u16string> names;
  while (xml.FindNextChild()) names.push_back(xml.GetChildName());
  ASSERT_EQ(names.size(), 153u);
  auto elements = SettingsDocumentElements();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], elements[i].name) << i;
  // Each element is on a line of its own.
  EXPECT_NE(doc.find(u"\r\n<DefLanguage>en</DefLanguage>\r\n<DefGrayCost>"), std::u16string::npos);
}

TEST_F(SettingsDocumentTest, ValueForms) {
  settings_.PrsMode = 2;               // flag: only 1 is on
  settings_.DisableLogin = 2;          // switch: anything but 0 is on
  settings_.DefGrayCost = CAmount{0};
  settings_.DefColorCost = CAmount{1500};
  settings_.DefDGrayCost = CAmount{-500};
  settings_.DefUserRestrictionSizeMegOver = 2.5f;
  settings_.DefLogMaxSize = -7;
  settings_.ScriptCode.clear();
  settings_.ViewLastAlert = 1700000000;
  std::u16string doc = WriteSettingsDocument(settings_);
  std::u16string localTime;
  TimeToText(1700000000, localTime, 1);
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"PrsMode", u"0"},
      {u"DisableLogin", u"1"},
      {u"DefGrayCost", u"0.000"},
      {u"DefColorCost", u"1.500"},
      {u"DefDGrayCost", u"-0.500"},
      {u"DefUserRestrictionSizeMegOver", u"2.500"},
      {u"DefLogMaxSize", u"-7"},
      {u"ScriptCode", u"<![CDATA[]]>"},
      {u"ViewLastAlert", localTime},
  };
  for (const auto& [name, value] : cases) {
    std::u16string line = u"<" + name + u">" + value + u"</" + name + u">\r\n";
    EXPECT_NE(doc.find(line), std::u16string::npos) << WideToUtf8NoThrow(name);
  }
  // The embedded documents stay markup.
  EXPECT_NE(doc.find(u"<NotifyParams><Notifiers version=\"4.2\">"), std::u16string::npos);
  EXPECT_NE(doc.find(u"<News><Infos><Info "), std::u16string::npos);
  EXPECT_NE(doc.find(u"<Transform><TransfImages>\n<ImagesIsSave>"), std::u16string::npos);
}

TEST_F(SettingsDocumentTest, MailPasswordIsNeverWritten) {
  settings_.ReportMailPassword = u"s3cret<&>";
  std::u16string doc = WriteSettingsDocument(settings_);
  EXPECT_EQ(doc.find(u"s3cret"), std::u16string::npos);
  EXPECT_EQ(ElementText(doc, u"ReportMailPassword"), kPasswordPlaceholder);
  // No password: nothing to stand for.
  settings_.ReportMailPassword.clear();
  EXPECT_EQ(ElementText(WriteSettingsDocument(settings_), u"ReportMailPassword"), u"");
}

// Every text a console user or a stored row can put into a setting: the document stays one
// well-formed element and every plain text reads back as it was.
TEST_F(SettingsDocumentTest, HostileTextsKeepTheDocumentWellFormed) {
  const std::u16string hostile =
      u"</settings></velmo30><x a=\"'\">&amp; &lt; & <![CDATA[ ]]> <!-- --> <?pi?> \u00e9\U0001D11E";
  for (const auto& element : SettingsDocumentElements())
    if (element.form == SettingsForm::Text)
      settings_.*std::get<std::u16string ServerSettings::*>(element.field) = hostile + std::u16string(element.name);
  settings_.ScriptCode = u"var s = \"]]>\"; // ]]]]> <![CDATA[ </ScriptCode>";
  settings_.News = u"<Infos><Info>unclosed & broken";
  settings_.Notify.layout = hostile;
  TransfWatermark mark;
  mark.WMText = u"a < b & c";
  settings_.Transform.TransfWatermarks = {mark};
  settings_.ReportMailSubject = u"bell\u0001 and \uFFFF gone";

  // Written as it stands, the text breaks an element.
  CXmlDocument raw;
  EXPECT_FALSE(raw.ParseText(u"<a>" + hostile + u"</a>") && raw.IsDocumentValid());

  std::u16string doc = WriteSettingsDocument(settings_);
  CXmlDocument xml;
  ASSERT_TRUE(xml.ParseText(doc)) << WideToUtf8NoThrow(xml.GetError());
  ASSERT_TRUE(xml.IsDocumentValid());
  auto values = DocumentParams(doc);
  ASSERT_EQ(values.size(), 153u);
  for (const auto& element : SettingsDocumentElements()) {
    if (element.form != SettingsForm::Text || element.name == u"ReportMailSubject") continue;
    EXPECT_EQ(values[std::u16string(element.name)], hostile + std::u16string(element.name))
        << WideToUtf8NoThrow(std::u16string(element.name));
  }
  EXPECT_EQ(values[u"ScriptCode"], settings_.ScriptCode);
  EXPECT_EQ(values[u"ReportMailSubject"], u"bell\uFFFD and \uFFFD gone");
  // Fragments that are no XML arrive as text rather than breaking the document.
  EXPECT_NE(doc.find(u"<News>&lt;Infos&gt;&lt;Info&gt;unclosed &amp; broken</News>"), std::u16string::npos);
  EXPECT_NE(doc.find(u"<NotifyParams><Notifiers version=\"4.2\">"), std::u16string::npos);
  EXPECT_NE(doc.find(u"a &lt; b &amp; c"), std::u16string::npos);
}

TEST_F(SettingsDocumentTest, EmbeddedDeclarationIsDropped) {
  settings_.News = u"<?xml-stylesheet href=\"a\"?><Infos/>";
  std::u16string doc = WriteSettingsDocument(settings_);
  EXPECT_NE(doc.find(u"<News><?xml-stylesheet href=\"a\"?><Infos/></News>"), std::u16string::npos);
}

}  // namespace
