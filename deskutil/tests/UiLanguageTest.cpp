// The desktop programs' UI language: the code from the registry, the choice of the translation
// file, and the texts read from it for messages, dialogs and menus.

#include "deskutil/UiLanguage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "dataaccess/IniFile.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

constexpr std::u16string_view kCloud = u"Software\\Brannoch\\VelmoraCloud";

class UiLanguageTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(env / name, std::ios::binary) << text;
  }
  // A translation file of this test's folder in use.
  CIniFile& Use(const std::string& text) {
    Write("setup_x.ini", text);
    file.SetPathName(Utf8ToWide(env / "setup_x.ini").c_str());
    return file;
  }
  TestEnvironment env;
  CIniFile file;
};

TEST_F(UiLanguageTest, TheCodeComesFromTheFirstKeyThatHoldsLang) {
  EXPECT_EQ(u"en", GetUiLanguage());  // no key at all
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloud}) ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, key));
  EXPECT_EQ(u"en", GetUiLanguage());  // keys without the value
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kCloud, u"Lang", u"it"));
  EXPECT_EQ(u"it", GetUiLanguage());
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"Lang", u"zh-CN"));
  EXPECT_EQ(u"zh-CN", GetUiLanguage());  // used unchanged
  // Present but empty under the product key: the other keys are not asked.
  ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u""));
  EXPECT_EQ(u"", GetUiLanguage());
}

TEST_F(UiLanguageTest, TheFileServingTheCodeExactlyIsChosen) {
  Write("setup_a.ini", "[Language]\nName=DE\n");
  Write("setup_b.ini", "[Language]\n");
  Write("setup_c.ini", "[Language]\nName=de\n");
  Write("setup_d.ini", "[Language]\nName=de\n");
  Write("other_e.ini", "[Language]\nName=de\n");
  Write("setup_f.ini", "[Language]\nName=zh\n");
  Write("setup_\xff.ini", "[Language]\nName=xx\n");  // not UTF-8: passed over, not thrown on
  struct Case {
    const char16_t* language;
    const char* chosen;  // empty: none
  } cases[] = {{u"de", "setup_c.ini"}, {u"DE", "setup_a.ini"}, {u"zh-CN", ""}, {u"zh", "setup_f.ini"}, {u"", ""},
               {u"xx", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.language));
    CIniFile chosen;
    const std::u16string path = FindTranslationFileIn(chosen, env.registry() + "/..", u"setup_*.ini", c.language);
    if (*c.chosen) {
      EXPECT_EQ(Utf8ToWide(env.registry() + "/../" + c.chosen), path);
      EXPECT_EQ(path, chosen.GetPathName());
    } else {
      EXPECT_TRUE(path.empty());
      EXPECT_FALSE(HasTranslation(chosen));
    }
  }
}

TEST_F(UiLanguageTest, TextsAreUnescapedAndFallBackToTheirDefaults) {
  // No translation: the default as it stands.
  EXPECT_EQ(u"a\\nb", GetTranslatedText(file, u"Messages", u"Key", u"a\\nb"));
  Use("[Messages]\nKey=one\\ntwo\\tthree \\\"q\\\" c:\\\\x\\y\n");
  EXPECT_EQ(u"one\ntwo\tthree \"q\" c:\\\\x\\y", GetTranslatedText(file, u"Messages", u"Key", u"d"));
  // A key the file lacks: the default, unescaped.
  EXPECT_EQ(u"a\nb", GetTranslatedText(file, u"Messages", u"Missing", u"a\\nb"));
}

TEST_F(UiLanguageTest, DialogListsNameTheirControls) {
  struct Case {
    const char* items;
    std::vector<std::pair<int, std::u16string>> expected;
  } cases[] = {
      // A single identifier needs no comma.
      {"1014", {{1014, u"Heading"}}},
      {"1014,", {{1014, u"Heading"}}},
      {"0,1014", {{0, u"Caption"}, {1014, u"Heading"}}},
      // Listed without a text, or not a number (then control 0 under its own key): skipped
      // unless the key holds a text.
      {"1015,,1014,x", {{1014, u"Heading"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Use(std::string("[Page]\nDialogItems=") + c.items + "\n0=Caption\n1014=Heading\n1015=\n");
    std::vector<std::pair<int, std::u16string>> got;
    for (const TranslatedItem& item : DialogTranslations(file, u"Page")) got.emplace_back(item.id, item.text);
    EXPECT_EQ(c.expected, got);
  }
}

TEST_F(UiLanguageTest, MenuListsAreTrimmedAndSkipMinusOne) {
  struct Case {
    const char* items;
    std::vector<std::pair<int, std::u16string>> expected;
  } cases[] = {
      {" 32771 , -1,32772", {{32771, u"Open"}, {32772, u"Close\tNow"}}},
      {"32771", {{32771, u"Open"}}},
      {"32771,,, ,32772", {{32771, u"Open"}, {32772, u"Close\tNow"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Use(std::string("[POPUPMENU]\nDialogItems=") + c.items + "\n32771=Open\n-1=Never\n32772=Close\\tNow\n");
    std::vector<std::pair<int, std::u16string>> got;
    for (const TranslatedItem& item : MenuTranslations(file, u"POPUPMENU")) got.emplace_back(item.id, item.text);
    EXPECT_EQ(c.expected, got);
  }
  EXPECT_TRUE(MenuTranslations(CIniFile(), u"POPUPMENU").empty());
}

}  // namespace
