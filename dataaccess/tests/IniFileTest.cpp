#include "dataaccess/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/tests/ScratchDir.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A zero-separated list as strings.
std::vector<std::u16string> Items(const char16_t* list) {
  std::vector<std::u16string> items;
  CIniFile::ForEachListItem(
      list,
      [](const char16_t* item, void* out) {
        static_cast<std::vector<std::u16string>*>(out)->push_back(item);
        return 1;
      },
      &items);
  return items;
}

class IniFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.file("db_params.ini");
  CIniFile ini_{dir_.wfile("db_params.ini").c_str()};
};

TEST_F(IniFileTest, ReadsWhatOthersWroteAndKeepsNoCopy) {
  WriteBytes(path_,
             "; set-up parameters\r\n"
             "[Database]\r\n"
             "  DBType = 1 \r\n"
             "DBConnString=Driver={PostgreSQL Unicode};Server=db;Pwd=x=y\r\n"
             "Quoted = \"  two blanks  \"\r\n"
             "Single='it'\r\n"
             "Bare\r\n"
             "\r\n"
             "[database]\r\n"
             "DBType=2\r\n");
  EXPECT_EQ(ini_.GetString(u"DATABASE", u"dbtype"), u"1");  // any case; the first section counts
  EXPECT_EQ(ini_.GetString(u"Database", u"DBConnString"), u"Driver={PostgreSQL Unicode};Server=db;Pwd=x=y");
  EXPECT_EQ(ini_.GetString(u"Database", u"Quoted"), u"  two blanks  ");
  EXPECT_EQ(ini_.GetString(u"Database", u"Single"), u"it");
  EXPECT_TRUE(ini_.HasKey(u"Database", u"Bare"));
  EXPECT_EQ(ini_.GetString(u"Database", u"Missing", u"fallback"), u"fallback");
  EXPECT_EQ(ini_.GetString(u"Nowhere", u"DBType", u"d"), u"d");
  EXPECT_EQ(ini_.GetString(nullptr, u"DBType", u"d"), u"d");
  EXPECT_EQ(ini_.GetString(u"Database", nullptr, u"d"), u"d");
  EXPECT_FALSE(ini_.HasKey(u"Database", u"; set-up parameters"));

  // Another writer changes the file: the next read sees it.
  WriteBytes(path_, "[Database]\nDBType=3\n");
  EXPECT_EQ(ini_.GetUInt(u"Database", u"DBType", 0), 3u);

  std::u16string longValue(2000, u'v');
  longValue += u"\u20AC";
  ASSERT_TRUE(ini_.WriteString(u"Database", u"Long", longValue.c_str()));
  EXPECT_EQ(CIniFile(dir_.wfile("db_params.ini").c_str()).GetString(u"Database", u"Long"), longValue);

  char16_t small[5];
  EXPECT_EQ(ini_.GetString(u"Database", u"Long", small, 5), 4);
  EXPECT_EQ(std::u16string(small), u"vvvv");
  EXPECT_EQ(ini_.GetString(u"Database", u"Long", nullptr, 0), 2001);
}

TEST_F(IniFileTest, NumbersFollowTheCConversions) {
  struct {
    const char16_t* value;
    int base;
    unsigned expected;
  } uints[] = {
      {u"1F", 16, 31},         {u"0x1f", 16, 31},         {u"101", 2, 5},        {u"17", 7, 17},
      {u"17", 8, 15},          {u"  42xyz", 10, 42},      {u"abc", 10, 0},       {u"-1", 10, 4294967295u},
      {u"99999999999", 10, 4294967295u}, {u"+12", 10, 12}, {u"0x", 16, 0},
  };
  for (const auto& c : uints) {
    ASSERT_TRUE(ini_.WriteString(u"N", u"v", c.value));
    EXPECT_EQ(ini_.GetUInt(u"N", u"v", 777, c.base), c.expected) << WideToUtf8(c.value) << " base " << c.base;
  }
  ini_.WriteString(u"N", u"v", u"-5");
  EXPECT_EQ(ini_.GetInt(u"N", u"v", 0), -5);
  ini_.WriteString(u"N", u"v", nullptr);
  EXPECT_EQ(ini_.GetUInt(u"N", u"v", 777), 777u);  // empty: the default
  EXPECT_EQ(ini_.GetUInt(u"N", u"absent", 778), 778u);

  struct {
    const char16_t* value;
    bool expected;
  } bools[] = {{u"Yes", true}, {u"TRUE", true}, {u"2", true}, {u"-1", true}, {u"no", false}, {u"0", false},
               {u"false", false}};
  for (const auto& c : bools) {
    ini_.WriteString(u"B", u"v", c.value);
    EXPECT_EQ(ini_.GetBool(u"B", u"v", !c.expected), c.expected) << WideToUtf8(c.value);
  }
  ini_.WriteString(u"B", u"v", u"");
  EXPECT_TRUE(ini_.GetBool(u"B", u"v", true));
  EXPECT_FALSE(ini_.GetBool(u"B", u"v", false));

  ini_.WriteString(u"D", u"v", u" 2.5e1xyz");
  EXPECT_EQ(ini_.GetDouble(u"D", u"v", -1), 25.0);
  ini_.WriteString(u"D", u"v", u"x");
  EXPECT_EQ(ini_.GetDouble(u"D", u"v", -1), 0.0);
  // Only the first 64 characters are parsed.
  ini_.WriteString(u"D", u"v", (std::u16string(63, u'0') + u"17").c_str());
  EXPECT_EQ(ini_.GetUInt(u"D", u"v", 9), 1u);
  EXPECT_EQ(ini_.GetChar(u"D", u"v", u'z'), u'0');
  EXPECT_EQ(ini_.GetChar(u"D", u"absent", u'z'), u'z');
}

TEST_F(IniFileTest, WritersFormatAsTheSystemDid) {
  struct {
    std::function<int()> write;
    const char16_t* expected;
  } cases[] = {
      {[&] { return ini_.WriteInt(u"W", u"v", 5, 2); }, u"101"},
      {[&] { return ini_.WriteInt(u"W", u"v", 0, 2); }, u"0"},
      {[&] { return ini_.WriteInt(u"W", u"v", -1, 16); }, u"FFFFFFFF"},
      {[&] { return ini_.WriteInt(u"W", u"v", 8, 8); }, u"10"},
      {[&] { return ini_.WriteInt(u"W", u"v", -12, 10); }, u"-12"},
      {[&] { return ini_.WriteUInt(u"W", u"v", 4000000000u, 10); }, u"4000000000"},
      {[&] { return ini_.WriteBool(u"W", u"v", true); }, u"1"},
      {[&] { return ini_.WriteDouble(u"W", u"v", 2.5, 2); }, u"2.50"},
      {[&] { return ini_.WriteDouble(u"W", u"v", 2.5); }, u"2.500000"},
      {[&] { return ini_.WriteChar(u"W", u"v", u'\u00E9'); }, u"\u00E9"},
      {[&] { return ini_.WriteHexUInt64(u"W", u"v", 0x0102030405060708ull); }, u"0807060504030201"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.write(), 1);
    EXPECT_EQ(ini_.GetString(u"W", u"v"), c.expected);
  }
  EXPECT_EQ(ini_.GetHexUInt64(u"W", u"v", 0), 0x0102030405060708ull);

  ini_.WriteInt(u"W", u"n", 6, 2);
  EXPECT_EQ(ini_.AddToInt(u"W", u"n", 3, 2), 1);
  EXPECT_EQ(ini_.GetString(u"W", u"n"), u"1001");
  EXPECT_EQ(ini_.AddToUInt(u"W", u"fresh", 7), 1);
  EXPECT_EQ(ini_.GetUInt(u"W", u"fresh", 0), 7u);
  EXPECT_EQ(ini_.AddToDouble(u"W", u"d", 1.25, 2), 1);
  EXPECT_EQ(ini_.GetString(u"W", u"d"), u"1.25");
  EXPECT_EQ(ini_.ToggleBool(u"W", u"t"), 1);
  EXPECT_EQ(ini_.GetString(u"W", u"t"), u"1");
  ini_.ToggleBool(u"W", u"t");
  EXPECT_EQ(ini_.GetString(u"W", u"t"), u"0");
  ini_.WriteString(u"W", u"s", u"ab");
  EXPECT_EQ(ini_.AppendString(u"W", u"s", u"cd"), 1);
  EXPECT_EQ(ini_.AppendString(u"W", u"s", nullptr), 0);
  EXPECT_EQ(ini_.GetString(u"W", u"s"), u"abcd");
}

TEST_F(IniFileTest, HexBytes) {
  const uint8_t bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
  EXPECT_EQ(ini_.WriteHexBytes(u"H", u"k", bytes, 4), 1);
  EXPECT_EQ(ini_.GetString(u"H", u"k"), u"001FA0FF");
  const uint8_t more[] = {0x7E};
  EXPECT_EQ(ini_.AppendHexBytes(u"H", u"k", more, 1), 1);
  EXPECT_EQ(ini_.WriteHexBytes(u"H", u"none", bytes, 0), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(ini_.GetHexBytes(u"H", u"k", nullptr, 0, 1), 4);
  EXPECT_EQ(ini_.GetHexBytes(u"H", u"k", out, 2, 1), 2);
  EXPECT_EQ(out[0], 0x1F);
  EXPECT_EQ(out[1], 0xA0);
  EXPECT_EQ(ini_.GetHexBytes(u"H", u"k", out, 8, 5), 0);  // offset past the end
  ini_.WriteString(u"H", u"bad", u"00zz");
  EXPECT_EQ(ini_.GetHexBytes(u"H", u"bad", out, 8), 0);

  std::array<uint8_t, 16> guid{};
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i * 17);
  ini_.WriteHexBytes16(u"H", u"g", guid);
  EXPECT_EQ(ini_.GetString(u"H", u"g"), u"00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(ini_.GetHexBytes16(u"H", u"g", {}), guid);
  EXPECT_EQ(ini_.GetHexUInt64(u"H", u"g", 42), 42u);  // 16 bytes are not 8
}

TEST_F(IniFileTest, ValuesSurviveTheRoundTripAndCannotBreakTheFile) {
  const char16_t* values[] = {u"  padded  ", u"\"quoted\"", u"'single'", u"a=b;c", u"", u"\u4E2D\u6587 \u20AC"};
  for (const char16_t* v : values) {
    ASSERT_EQ(ini_.WriteString(u"S", u"k", v), 1);
    EXPECT_EQ(ini_.GetString(u"S", u"k"), v);
  }
  ini_.WriteString(u"S", u"k", u"safe");
  std::string before = ReadBytes(path_);
  // A line break in a name or value would add sections or keys of its own choosing.
  EXPECT_EQ(ini_.WriteString(u"S", u"k", u"x\n[Database]\nDBType=9"), 0);
  EXPECT_EQ(ini_.WriteString(u"S\n[T]", u"k", u"v"), 0);
  EXPECT_EQ(ini_.WriteString(u"S", u"k=v", u"v"), 0);
  EXPECT_EQ(ini_.WriteString(u"S]x", u"k", u"v"), 0);
  EXPECT_EQ(ini_.WriteString(u"S", u"[k", u"v"), 0);
  EXPECT_EQ(ReadBytes(path_), before);

  // A value written with none stays present, with an empty text.
  EXPECT_EQ(ini_.WriteString(u"S", u"empty", nullptr), 1);
  EXPECT_TRUE(ini_.HasKey(u"S", u"empty"));
  EXPECT_EQ(ini_.GetString(u"S", u"empty", u"d"), u"");
}

TEST_F(IniFileTest, ChangesKeepTheRestOfTheFileAsItWas) {
  const std::string original =
      "; comment kept\r\n"
      "[A]\r\n"
      "one = 1\r\n"
      "\r\n"
      "[B]\r\n"
      "two=2\r\n";
  WriteBytes(path_, original);
  chmod(path_.c_str(), 0600);
  ini_.WriteString(u"a", u"ONE", u"1");  // unchanged value: the file is not rewritten
  EXPECT_EQ(ReadBytes(path_), original);
  ini_.WriteString(u"A", u"three", u"3");
  ini_.WriteString(u"B", u"two", u"22");
  ini_.WriteString(u"C", u"four", u"4");
  EXPECT_EQ(ReadBytes(path_),
            "; comment kept\r\n"
            "[A]\r\n"
            "one = 1\r\n"
            "three=3\r\n"
            "\r\n"
            "[B]\r\n"
            "two=22\r\n"
            "[C]\r\n"
            "four=4\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a rewrite keeps the file's mode

  EXPECT_EQ(ini_.DeleteKey(u"A", u"one"), 1);
  EXPECT_EQ(ini_.DeleteSection(u"b"), 1);
  EXPECT_EQ(ini_.DeleteKey(u"Nowhere", u"x"), 1);  // nothing to remove is no failure
  EXPECT_EQ(ReadBytes(path_),
            "; comment kept\r\n"
            "[A]\r\n"
            "three=3\r\n"
            "\r\n"
            "[C]\r\n"
            "four=4\r\n");
}

TEST_F(IniFileTest, EncodingsAreReadAndKept) {
  // UTF-16LE with its mark, as Windows wrote Unicode profile files.
  std::u16string text = u"[Lang]\r\nName=Fran\u00E7ais \u20AC\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  WriteBytes(path_, utf16);
  EXPECT_EQ(ini_.GetString(u"lang", u"name"), u"Fran\u00E7ais \u20AC");
  ini_.WriteString(u"Lang", u"Code", u"fr");
  std::u16string extended = text + u"Code=fr\r\n";
  std::string expected = "\xFF\xFE";
  for (char16_t c : extended) expected += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  EXPECT_EQ(ReadBytes(path_), expected);

  // ANSI (Windows-1252) text, which is not valid UTF-8, is still read.
  WriteBytes(path_, "[Lang]\nName=Fran\xE7" "ais \x80\n");
  EXPECT_EQ(ini_.GetString(u"Lang", u"Name"), u"Fran\u00E7ais \u20AC");

  // UTF-8 with a byte-order mark keeps it.
  WriteBytes(path_, "\xEF\xBB\xBF[Lang]\nName=\xE4\xB8\xAD\n");
  EXPECT_EQ(ini_.GetString(u"Lang", u"Name"), u"\u4E2D");
  ini_.WriteString(u"Lang", u"Code", u"zh");
  EXPECT_EQ(ReadBytes(path_), "\xEF\xBB\xBF[Lang]\nName=\xE4\xB8\xAD\nCode=zh\n");
}

TEST_F(IniFileTest, SectionsKeysAndLists) {
  WriteBytes(path_, "[Src]\nA=1\nB = \" x \"\n[Other]\nC=3\n");
  char16_t buffer[64];
  EXPECT_EQ(ini_.ListSections(buffer, 64), 10);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u"Src", u"Other"}));
  EXPECT_EQ(ini_.ListSections(nullptr, 0), 12);
  EXPECT_TRUE(ini_.HasSection(u"OTHER"));
  EXPECT_FALSE(ini_.HasSection(u"Nope"));

  EXPECT_EQ(ini_.GetSectionText(u"src", buffer, 64), 12);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u"A=1", u"B=\" x \""}));
  EXPECT_EQ(ini_.GetSectionText(u"src", nullptr, 0), 14);
  EXPECT_EQ(ini_.GetSectionText(u"src", buffer, 6), 4);  // cut, ended by two zeros
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(ini_.ListKeys(u"Src", buffer, 64), 5);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u"A", u"B"}));

  ini_.WriteString(u"L", u"list", u" a , b,,c ,");
  EXPECT_EQ(ini_.GetList(u"L", u"list", nullptr, 0, nullptr, true), 7);
  EXPECT_EQ(ini_.GetList(u"L", u"list", buffer, 64, nullptr, true), 7);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(ini_.GetList(u"L", u"list", buffer, 5, nullptr, true), 5);  // whole pieces that fit
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u"a", u"b"}));
  ini_.GetList(u"L", u"list", buffer, 64, u" , ", false);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u" a", u"b,,c ,"}));
  ini_.GetList(u"L", u"list", buffer, 64, u"", false);
  EXPECT_EQ(Items(buffer), (std::vector<std::u16string>{u" a , b,,c ,"}));

  int seen = 0;
  const char16_t list[] = u"x\0y\0z\0";
  EXPECT_EQ(CIniFile::ForEachListItem(list, [](const char16_t*, void* n) { return ++*static_cast<int*>(n) < 2 ? 1 : 0; },
                                      &seen),
            0);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(CIniFile::ForEachListItem(nullptr, [](const char16_t*, void*) { return 1; }, nullptr), 0);
}

TEST_F(IniFileTest, CopyAndMoveKeysAndSections) {
  WriteBytes(path_, "[Src]\nA=1\nB=\" x \"\n[Dst]\nOld=0\n");
  EXPECT_EQ(ini_.CopyKey(u"Src", u"A", u"src", u"a", false), 0);  // the same key
  EXPECT_EQ(ini_.CopyKey(u"Src", u"Missing", u"Dst", u"A", false), 0);
  EXPECT_EQ(ini_.CopyKey(u"Src", u"A", nullptr, u"A", false), 0);
  EXPECT_EQ(ini_.CopyKey(u"Src", u"B", u"Dst", u"B", false), 1);
  EXPECT_EQ(ini_.GetString(u"Dst", u"B"), u" x ");
  EXPECT_EQ(ini_.CopyKey(u"Src", u"A", u"Dst", u"Old", true), 0);  // present, and refused
  EXPECT_EQ(ini_.MoveKey(u"Src", u"A", u"Dst", u"A", false), 1);
  EXPECT_FALSE(ini_.HasKey(u"Src", u"A"));
  EXPECT_EQ(ini_.GetString(u"Dst", u"A"), u"1");

  EXPECT_EQ(ini_.CopySection(u"Dst", u"Src", true), 0);  // target present
  EXPECT_EQ(ini_.CopySection(u"Dst", u"dst", false), 0);
  EXPECT_EQ(ini_.CopySection(u"Nope", u"New", false), 0);
  EXPECT_EQ(ini_.CopySection(u"Dst", u"Src", false), 1);  // the target is replaced
  EXPECT_FALSE(ini_.HasKey(u"Src", u"Missing"));
  EXPECT_EQ(ini_.GetString(u"Src", u"Old"), u"0");
  EXPECT_EQ(ini_.GetString(u"Src", u"B"), u" x ");
  EXPECT_EQ(ini_.MoveSection(u"Src", u"Moved", false), 1);
  EXPECT_FALSE(ini_.HasSection(u"Src"));
  EXPECT_EQ(ini_.GetString(u"Moved", u"A"), u"1");
}

TEST_F(IniFileTest, PathsAndMissingFiles) {
  EXPECT_EQ(ini_.GetPathName(), dir_.wfile("db_params.ini"));
  char16_t small[4];
  EXPECT_EQ(ini_.GetPathName(small, 4), 3);

  CIniFile none;
  EXPECT_EQ(none.GetPathName(), u"");
  EXPECT_EQ(none.GetString(u"S", u"k", u"d"), u"d");
  EXPECT_EQ(none.WriteString(u"S", u"k", u"v"), 0);

  // A missing file reads as empty and is made by the first write.
  EXPECT_EQ(ini_.GetUInt(u"S", u"k", 5), 5u);
  EXPECT_EQ(ini_.WriteString(u"S", u"k", u"v"), 1);
  EXPECT_EQ(ReadBytes(path_), "[S]\nk=v\n");

  // Emptied, the path names no file: defaults and refusals, and nothing is created.
  ini_.SetPathName(nullptr);
  EXPECT_EQ(ini_.GetPathName(), u"");
  EXPECT_EQ(ini_.GetString(u"S", u"k", u"d"), u"d");
  EXPECT_EQ(ini_.WriteString(u"S", u"k", u"w"), 0);
  ini_.SetPathName(dir_.wfile("sub\\other.ini").c_str());  // "\" separators name folders
  EXPECT_EQ(ini_.WriteString(u"S", u"k", u"w"), 0);       // no such folder
  std::filesystem::create_directory(dir_.file("sub"));
  EXPECT_EQ(ini_.WriteString(u"S", u"k", u"w"), 1);
  EXPECT_EQ(ReadBytes(dir_.file("sub/other.ini")), "[S]\nk=w\n");
}

TEST_F(IniFileTest, WritersOnManyThreadsLoseNoKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      CIniFile own(dir_.wfile("db_params.ini").c_str());
      for (int i = 0; i < 20; ++i) {
        std::u16string key = u"k" + Utf8ToWide(std::to_string(t * 100 + i));
        own.WriteInt(u"Threads", key.c_str(), i);
      }
    });
  for (auto& th : threads) th.join();
  char16_t keys[4096];
  ini_.ListKeys(u"Threads", keys, 4096);
  EXPECT_EQ(Items(keys).size(), 80u);
}

}  // namespace
