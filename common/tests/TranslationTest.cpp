#include "common/Translation.h"

#include "platform/text/CharsetConvert.h"
#include "common/ProgramResource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const std::string kBom = "\xEF\xBB\xBF";

// Values named after their section show which section answered. [de], [fr], [zh-CN] and [en]
// hold entries of the real table: a key given twice, an apostrophe, an empty value.
const char kFixture[] =
    "\xEF\xBB\xBF[en]\r\n"
    "Economical print costs for volume printing=Economical print-costs for volume printing\r\n"
    "[de]\r\n"
    "Save=Speichern\r\n"
    "Filter.=Filter ('%s').\r\n"
    "Save=Sparen\r\n"
    "Loop=x #!#Loop#!# #!#Save#!# y\r\n"
    "[fr]\r\n"
    "Computer name=Nom de l'ordinateur\r\n"
    "[pt]\r\n"
    "Printer=[pt] Printer\r\n"
    "[zh]\r\n"
    "Printer=[zh] Printer\r\n"
    "Only zh=[zh] Only zh\r\n"
    "Reset now=[zh] Reset now\r\n"
    "[zh-CN]\r\n"
    "Users=[zh-CN] Users\r\n"
    "Reset now=\r\n"
    "[zh-TW]\r\n"
    "Printer=[zh-TW] Printer";

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(table_.Parse(kFixture, sizeof kFixture - 1, TextEncoding::Utf8)); }

  std::string Page(std::u16string_view lang, const std::string& page) const {
    return TranslatePage(table_, lang, page);
  }

  CINIFile table_;
};

}  // namespace

TEST_F(TranslationTest, TranslateFallbacks) {
  struct Case {
    std::u16string lang;
    std::u16string key;
    std::u16string defaultText;
    bool wrap;
    std::u16string expected;
  } cases[] = {
      // The full language's section.
      {u"de", u"Save", u"Save", true, u"Sparen"},  // the later of two lines counts
      {u"de", u"SAVE", u"Save", true, u"Sparen"},
      {u"DE", u"Save", u"Save", true, u"Sparen"},
      {u"zh-CN", u"Users", u"Users", true, u"[zh-CN] Users"},
      {u"zh-tw", u"Printer", u"Printer", true, u"[zh-TW] Printer"},
      {u"ZH-tW", u"Printer", u"Printer", true, u"[zh-TW] Printer"},
      {u"zh-CN", u"Reset now", u"Reset now", true, u""},  // present but empty: no fallback
      // The two-letter section: for keys the full section lacks, and for regions without one.
      {u"zh-CN", u"Printer", u"Printer", true, u"[zh] Printer"},
      {u"zh-CN", u"Only zh", u"Only zh", true, u"[zh] Only zh"},
      {u"zh-HK", u"Reset now", u"Reset now", true, u"[zh] Reset now"},
      {u"pt-BR", u"Printer", u"Printer", true, u"[pt] Printer"},
      {u"de-AT", u"Save", u"Save", true, u"Sparen"},
      // The caller's English default: a key found nowhere, an unknown or short language; [en]
      // is no fallback for other languages.
      {u"de", u"Open", u"Open file", true, u"Open file"},
      {u"zh-CN", u"Missing", u"Missing text", true, u"Missing text"},
      {u"xx-YY", u"Save", u"Save", true, u"Save"},
      {u"d", u"Save", u"Save", true, u"Save"},
      {u"", u"Save", u"Save", true, u"Save"},
      {u"de", u"Economical print costs for volume printing", u"Economical", true, u"Economical"},
      {u"en", u"Economical print costs for volume printing", u"Economical", true,
       u"Economical print-costs for volume printing"},
      {u"en", u"Save", u"Save", true, u"Save"},
      // Apostrophes: a table value is wrapped only when asked; a default never is.
      {u"fr", u"Computer name", u"Computer name", true, u"<![CDATA[Nom de l'ordinateur]]>"},
      {u"fr-CA", u"Computer name", u"Computer name", true, u"<![CDATA[Nom de l'ordinateur]]>"},
      {u"fr", u"Computer name", u"Computer name", false, u"Nom de l'ordinateur"},
      {u"de", u"Filter.", u"Filter.", true, u"<![CDATA[Filter ('%s').]]>"},
      {u"fr", u"Can't print", u"Can't print", true, u"Can't print"},
      {u"de", u"Save", u"Save", false, u"Sparen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.lang + u" / " + c.key + (c.wrap ? u" / wrap" : u"")));
    EXPECT_EQ(Translate(table_, c.lang, c.key, c.defaultText, c.wrap), c.expected);
  }
}

TEST_F(TranslationTest, TranslatePageFallbacks) {
  struct Case {
    std::u16string lang;
    std::string page;
    std::string expected;  // after the byte-order mark
  } cases[] = {
      {u"de", "<b>#!#Save#!#</b> #!#No such key#!# #!# end", "<b>Sparen</b> No such key  end"},
      {u"de", "#!#Save#!# and #!#save#!#, #!#Save#!#", "Sparen and Sparen, Sparen"},
      {u"de", "#!#Filter.#!#", "Filter ('%s')."},  // placeholders and apostrophes as they stand
      {u"fr", "#!#Computer name#!#", "Nom de l'ordinateur"},
      // With a full section, the two-letter one is never consulted.
      {u"zh-CN", "#!#Users#!#|#!#Only zh#!#|#!#Reset now#!#|", "[zh-CN] Users|Only zh||"},
      // Without one, the two-letter section answers, else the key itself.
      {u"zh-HK", "#!#Printer#!#|#!#Reset now#!#|#!#Users#!#", "[zh] Printer|[zh] Reset now|Users"},
      {u"ZH-TW", "#!#Printer#!#", "[zh-TW] Printer"},
      {u"en", "#!#Economical print costs for volume printing#!# #!#Save#!#",
       "Economical print-costs for volume printing Save"},
      {u"xx", "#!#Save#!#", "Save"},
      // Marker pairing is always from the first "#!#"; leftovers are removed.
      {u"de", "#!##!#x", "x"},
      {u"de", "#!#Save#!##!#Save#!#", "SparenSparen"},
      {u"de", "a #!# b #!#", "a  b "},  // " b " is a key that no section has
      {u"de", "#!#Save", "Save"},
      {u"de", "Gr\xC3\xBC\xC3\x9F" "e #!#Save#!#", "Gr\xC3\xBC\xC3\x9F" "e Sparen"},
      {u"de", "", ""},
      // A value is written as it stands, never translated again, even when it names itself.
      {u"de", "#!#Loop#!#!", "x Loop Save y!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.lang) + ": " + c.page);
    EXPECT_EQ(Page(c.lang, c.page), kBom + c.expected);
  }
}

TEST_F(TranslationTest, TranslatePageReencodesAsUtf8WithMark) {
  EXPECT_EQ(Page(u"de", kBom + "#!#Save#!#"), kBom + "Sparen");  // the mark is not doubled
  std::string utf16le("\xFF\xFE#\0!\0#\0S\0a\0v\0e\0#\0!\0#\0\xE9\0", 24);
  EXPECT_EQ(Page(u"de", utf16le), kBom + "Sparen\xC3\xA9");
}

TEST(TranslationEmptyTableTest, EverythingFallsBack) {
  CINIFile empty;
  EXPECT_EQ(Translate(empty, u"de", u"Save", u"Save file", true), u"Save file");
  EXPECT_EQ(Translate(empty, u"zh-CN", u"Can't", u"Can't", true), u"Can't");
  EXPECT_EQ(TranslatePage(empty, u"de", "#!#Save#!# #!#"), kBom + "Save ");
}

namespace {

struct FakeSettings {
  CINIFile TranslationTable;
  std::u16string Lang = u"en";
};

}  // namespace

TEST(TranslationSettingsTest, LanguageIsReadAtEachCall) {
  FakeSettings settings;
  ASSERT_TRUE(settings.TranslationTable.Parse(kFixture, sizeof kFixture - 1, TextEncoding::Utf8));
  EXPECT_EQ(Translate(settings, u"Save", u"Save", true), u"Save");
  EXPECT_EQ(TranslatePage(settings, "#!#Save#!#"), kBom + "Save");
  settings.Lang = u"de";
  EXPECT_EQ(Translate(settings, u"Save", u"Save", true), u"Sparen");
  EXPECT_EQ(TranslatePage(settings, "#!#Save#!#"), kBom + "Sparen");
}

TEST(TranslationResourceTest, ShippedTableLoads) {
  std::optional<std::string_view> resource = FindProgramResource(u"File", kTranslationResourceId);
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->substr(0, 3), kBom);
  EXPECT_FALSE(FindProgramResource(u"File", 101).has_value());

  CINIFile table;
  ASSERT_TRUE(LoadTranslationTable(table));
  EXPECT_EQ(table.encoding().encoding, TextEncoding::Utf8);
  EXPECT_TRUE(table.encoding().detected);

  // The thirteen languages, in this order in the file, under these names.
  const std::u16string languages[] = {u"en", u"de", u"es", u"fr", u"it", u"ko", u"ja",
                                      u"nl", u"pt", u"zh", u"zh-CN", u"zh-TW", u"ru"};
  EXPECT_EQ(table.sections().size(), std::size(languages));
  size_t previous = 0;
  for (const std::u16string& lang : languages) {
    SCOPED_TRACE(WideToUtf8NoThrow(lang));
    const CINISection* section = table.GetSection(lang);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->name(), lang);
    size_t at = resource->find("\r\n[" + WideToUtf8NoThrow(lang) + "]\r\n");
    ASSERT_NE(at, std::string_view::npos);
    EXPECT_GT(at, previous);
    previous = at;
    // Every language but English names a date format of its own, not the US one.
    EXPECT_EQ(section->HasKey(u"LocalDateFormat"), lang != u"en");
    if (lang != u"en") {
      EXPECT_NE(Translate(table, lang, u"LocalDateFormat", u"%x", true), u"%x");
    }
  }

  for (const auto& [name, section] : table.sections()) {
    for (const auto& [key, setting] : section->settings()) {
      SCOPED_TRACE(WideToUtf8NoThrow(section->name() + u": " + setting->key()));
      // TranslatePage pairs markers anew after each replacement: a value holding one would
      // be taken apart, or never end.
      EXPECT_EQ(setting->key().find(u"#!#"), std::u16string::npos);
      EXPECT_EQ(setting->value().find(u"#!#"), std::u16string::npos);
      // [en] restates the defaults of the code; an apostrophe there would come back wrapped
      // in CDATA where the default would not.
      if (name == u"en") {
        EXPECT_EQ(setting->value().find(u'\''), std::u16string::npos);
      }
    }
  }

  EXPECT_EQ(Translate(table, u"en", u"Service started", u"Service started", true), u"Service started");
  EXPECT_EQ(Translate(table, u"de", u"Service stopped", u"Service stopped", true), u"Dienst beendet");
  EXPECT_EQ(Translate(table, u"zh-CN", u"Service stopped", u"Service stopped", true), u"服务已停止");
  EXPECT_EQ(Translate(table, u"zh-TW", u"Service stopped", u"Service stopped", true), u"服務已停止");
}
