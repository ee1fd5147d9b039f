#include "deskutil/UiLanguage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

const std::u16string_view kCloud = u"Software\\Brannoch\\VelmoraCloud";

class UiLanguageTest : public ::testing::Test {
 protected:
  UiLanguageTest() {
    for (std::u16string_view key : {kProductKey, kConnectorKey, kCloud}) RegistryCreateKey(HKEY_LOCAL_MACHINE, key);
    std::filesystem::create_directories(folder());
  }
  std::string folder() const { return env_ / "program"; }
  void Write(const std::string& name, const std::string& text) { std::ofstream(folder() + "/" + name) << text; }
  TestEnvironment env_;
};

TEST_F(UiLanguageTest, FirstKeyHoldingLangWinsEvenWhenEmpty) {
  EXPECT_EQ(GetUiLanguage(), u"en");
  RegSetString(HKEY_LOCAL_MACHINE, kCloud, u"Lang", u"ru");
  EXPECT_EQ(GetUiLanguage(), u"ru");
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"Lang", u"zh-CN");
  EXPECT_EQ(GetUiLanguage(), u"zh-CN");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"");
  EXPECT_EQ(GetUiLanguage(), u"");
}

TEST_F(UiLanguageTest, FileIsChosenByItsNameExactly) {
  Write("assist_lang_upper.ini", "[Language]\nName=DE\n");
  Write("assist_lang_none.ini", "[Messages]\nError=Fehler\n");
  Write("assist_lang_zh.ini", "[Language]\nName=zh\n");
  Write("setup_de.ini", "[Language]\nName=de\n");
  CIniFile file;
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"de");
  EXPECT_EQ(FindTranslationFile(file, folder(), u"assist_lang_*.ini"), u"");
  EXPECT_EQ(file.GetPathName(), u"");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"zh-CN");
  EXPECT_EQ(FindTranslationFile(file, folder(), u"assist_lang_*.ini"), u"");

  Write("assist_lang_de.ini", "[Language]\nName=de\n");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"de");
  const std::u16string path = Utf8ToWide(folder() + "/assist_lang_de.ini");
  EXPECT_EQ(FindTranslationFile(file, folder(), u"assist_lang_*.ini"), path);
  EXPECT_EQ(file.GetPathName(), path);
}

TEST_F(UiLanguageTest, TextsAreUnescapedOnlyWhenATranslationIsInUse) {
  CIniFile none;
  EXPECT_EQ(GetTranslatedText(none, u"Messages", u"Missing", u"two\\nlines"), u"two\\nlines");

  Write("assist_lang_de.ini", "[Language]\nName=de\n[Messages]\nQuote=Sag \\\"ja\\\"\\tjetzt\\x\n");
  CIniFile file((Utf8ToWide(folder() + "/assist_lang_de.ini")).c_str());
  EXPECT_EQ(GetTranslatedText(file, u"Messages", u"Missing", u"two\\nlines"), u"two\nlines");
  EXPECT_EQ(GetTranslatedText(file, u"Messages", u"Quote", u""), u"Sag \"ja\"\tjetzt\\x");
}

TEST_F(UiLanguageTest, DialogListsNeedACommaMenuListsDoNot) {
  Write("t.ini",
        "[One]\nDialogItems=1014\n1014=Eins\n"
        "[OneComma]\nDialogItems=1014,\n1014=Eins\n"
        "[Caption]\nDialogItems=0,1014,77\n0=Titel\n1014=Feld\n77=\n"
        "[Menu]\nDialogItems= 32787 , -1 ,,57665\n32787=Oeffnen\n-1=nie\n57665=Ende\n");
  CIniFile file((Utf8ToWide(folder() + "/t.ini")).c_str());
  EXPECT_TRUE(DialogTranslations(file, u"One").empty());
  auto one = DialogTranslations(file, u"OneComma");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, 1014);
  auto caption = DialogTranslations(file, u"Caption");
  ASSERT_EQ(caption.size(), 2u);
  EXPECT_EQ(caption[0].id, 0);
  EXPECT_EQ(caption[0].text, u"Titel");
  EXPECT_EQ(caption[1].text, u"Feld");

  auto single = MenuTranslations(file, u"One");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, u"Eins");
  auto menu = MenuTranslations(file, u"Menu");
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, 32787);
  EXPECT_EQ(menu[1].id, 57665);
  EXPECT_EQ(menu[1].text, u"Ende");

  CIniFile none;
  EXPECT_TRUE(MenuTranslations(none, u"Menu").empty());
}

}  // namespace
