#include "common/INIFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kUtf8Bom = "\xEF\xBB\xBF";

std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// The value of section/key, or "<none>" when either is missing.
std::u16string ValueOf(const CINIFile& file, std::u16string_view section, std::u16string_view key) {
  const CINISection* s = file.GetSection(section);
  const CINISetting* setting = s ? s->GetSetting(key) : nullptr;
  return setting ? setting->value() : u"<none>";
}

}  // namespace

TEST(INIFileTest, RepeatedKeyKeepsFirstKeyTextAndLastValue) {
  CINIFile file;
  ASSERT_TRUE(file.Parse("x=0\r\n=lost\r\n[A]\r\nx = 1\r\n=ignored\r\nno equals sign\r\nX=2", TextEncoding::Utf8));
  ASSERT_EQ(file.sections().size(), 1u);
  const CINISection* a = file.GetSection(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name(), u"A");
  ASSERT_EQ(a->settings().size(), 1u);
  const CINISetting* x = a->GetSetting(u"X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->key(), u"x");
  EXPECT_EQ(x->value(), u"2");
}

TEST(INIFileTest, LinesAndFields) {
  CINIFile file;
  ASSERT_TRUE(file.Parse(kUtf8Bom +
                             "\r\n\r\n"
                             "[ \tMain\t ]\r\n"
                             "\r\n"
                             "  Name \t=\t  Nom de l'ordinateur  \r\n"
                             "Formula=a=b\r\n"
                             "Empty=\r\n"
                             "Lone=one\ntwo\rthree\r\n"
                             "Tail=line end is CR LF only\n\r\n"
                             "; note=a comment is an ordinary entry\r\n"
                             "\xEF\xBB\xBF" "About=\xEF\xBB\xBF" "About\r\n"
                             "[]\r\n"
                             "Still=main\r\n",
                         TextEncoding::Utf8));
  ASSERT_EQ(file.sections().size(), 1u);
  const CINISection* main = file.GetSection(u"MAIN");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->name(), u"Main");

  struct Case {
    std::u16string key;
    std::u16string value;
  } cases[] = {
      {u"name", u"Nom de l'ordinateur"},  // blanks and tabs trimmed on both sides
      {u"Formula", u"a=b"},               // the key ends at the first "="
      {u"Empty", u""},
      {u"Lone", u"one\ntwo\rthree"},      // a lone LF or CR does not end a line
      {u"Tail", u"line end is CR LF only\n"},
      {u"; note", u"a comment is an ordinary entry"},
      {u"\uFEFFAbout", u"\uFEFFAbout"},   // a byte-order mark inside the text is part of it
      {u"Still", u"main"},                // "[]" is too short to open a section
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(file, u"main", c.key), c.value) << std::string(c.key.begin(), c.key.end());
  EXPECT_FALSE(main->HasKey(u"About"));
  EXPECT_EQ(main->settings().size(), std::size(cases));
}

TEST(INIFileTest, RepeatedSectionContinuesTheFirst) {
  CINIFile file;
  ASSERT_TRUE(file.Parse("[de]\r\nSave=Speichern\r\nOpen=Offnen\r\n[fr]\r\nSave=Enregistrer\r\n[DE]\r\nSave=Sparen\r\nClose=Schliessen",
                         TextEncoding::Utf8));
  ASSERT_EQ(file.sections().size(), 2u);
  EXPECT_EQ(file.GetSection(u"de")->name(), u"de");
  EXPECT_EQ(ValueOf(file, u"de", u"save"), u"Sparen");
  EXPECT_EQ(ValueOf(file, u"de", u"Open"), u"Offnen");
  EXPECT_EQ(ValueOf(file, u"de", u"Close"), u"Schliessen");
  EXPECT_EQ(ValueOf(file, u"fr", u"Save"), u"Enregistrer");
}

TEST(INIFileTest, OnlyAsciiLettersFoldCase) {
  CINIFile file;
  ASSERT_TRUE(file.Parse("[Zh-Tw]\r\n\xC3\x89t\xC3\xA9=upper\r\n\xC3\xA9t\xC3\xA9=lower", TextEncoding::Utf8));
  EXPECT_TRUE(file.HasSection(u"zh-TW"));
  EXPECT_TRUE(file.HasSection(u"ZH-tw"));
  const CINISection* s = file.GetSection(u"zh-tw");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->settings().size(), 2u);  // "Été" and "été" are different keys
  EXPECT_EQ(ValueOf(file, u"zh-tw", u"\u00C9T\u00E9"), u"upper");
  EXPECT_EQ(ValueOf(file, u"zh-tw", u"\u00E9t\u00E9"), u"lower");
}

TEST(INIFileTest, EncodingFromByteOrderMarkElseDefault) {
  const std::u16string text = u"[fr]\r\nComputer name=Nom de l\u2019ordinateur";
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding defaultEncoding;
    TextEncoding found;
    bool detected;
    std::u16string value;
  } cases[] = {
      {"utf-8 mark", kUtf8Bom + "[fr]\r\nComputer name=Nom de l\xE2\x80\x99ordinateur", TextEncoding::Ansi,
       TextEncoding::Utf8, true, u"Nom de l\u2019ordinateur"},
      {"utf-16le mark", Utf16(text, false), TextEncoding::Utf8, TextEncoding::Utf16LE, true, u"Nom de l\u2019ordinateur"},
      {"utf-16be mark", Utf16(text, true), TextEncoding::Utf8, TextEncoding::Utf16BE, true, u"Nom de l\u2019ordinateur"},
      {"no mark, utf-8", "[fr]\r\nComputer name=Nom de l\xE2\x80\x99ordinateur", TextEncoding::Utf8,
       TextEncoding::Utf8, false, u"Nom de l\u2019ordinateur"},
      {"no mark, ansi", "[fr]\r\nComputer name=Nom de l\x92ordinateur", TextEncoding::Ansi, TextEncoding::Ansi, false,
       u"Nom de l\u2019ordinateur"},
      {"ill-formed utf-8", "[fr]\r\nComputer name=Nom de l\x92ordinateur", TextEncoding::Utf8, TextEncoding::Utf8,
       false, u"Nom de l\uFFFDordinateur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CINIFile file;
    ASSERT_TRUE(file.Parse(c.bytes, c.defaultEncoding));
    EXPECT_EQ(file.encoding().encoding, c.found);
    EXPECT_EQ(file.encoding().detected, c.detected);
    EXPECT_EQ(ValueOf(file, u"fr", u"computer name"), c.value);
  }
}

TEST(INIFileTest, ParseAddsToWhatIsHeld) {
  CINIFile file;
  ASSERT_TRUE(file.Parse("[en]\r\nA=1\r\nB=2", TextEncoding::Utf8));
  ASSERT_TRUE(file.Parse("", TextEncoding::Utf8));
  EXPECT_EQ(file.sections().size(), 1u);
  ASSERT_TRUE(file.Parse("[en]\r\nB=3\r\n[de]\r\nA=eins", TextEncoding::Utf8));
  EXPECT_EQ(ValueOf(file, u"en", u"A"), u"1");
  EXPECT_EQ(ValueOf(file, u"en", u"B"), u"3");
  EXPECT_EQ(ValueOf(file, u"de", u"A"), u"eins");

  CINIFile single;  // a text without any line end is one line
  ASSERT_TRUE(single.Parse("[only]", TextEncoding::Utf8));
  EXPECT_TRUE(single.HasSection(u"only"));
}

TEST(INIFileTest, CreateFlags) {
  CINIFile file;
  EXPECT_EQ(file.GetSection(u"New"), nullptr);
  EXPECT_FALSE(file.HasSection(u"new"));
  CINISection* section = file.GetSection(u"New", true);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->name(), u"New");
  EXPECT_EQ(file.GetSection(u"NEW", true), section);

  EXPECT_EQ(section->GetSetting(u"Key"), nullptr);
  CINISetting* setting = section->GetSetting(u"Key", true);
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting->key(), u"Key");
  EXPECT_EQ(setting->value(), u"");
  EXPECT_EQ(setting->GetValue(u"fallback"), u"fallback");
  setting->SetValue(u"set");
  EXPECT_EQ(setting->GetValue(u"fallback"), u"set");
  EXPECT_EQ(section->GetSetting(u"KEY", true), setting);
  EXPECT_TRUE(section->HasKey(u"kEy"));
}
