// The text operations of the desktop utility module, case by case.
#include "deskutil/DeskUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using List = std::vector<std::u16string>;

struct TextCase {
  const char* what;
  std::function<std::u16string()> run;
  std::u16string expected;
};

std::u16string Joined(const List& list) {
  std::u16string out;
  for (const std::u16string& field : list) out += u"[" + field + u"]";
  return out;
}

// SplitList into a list that already holds something: the old content must go.
std::u16string Split(const std::u16string& text, char16_t separator) {
  List list{u"old", u"content"};
  SplitList(text, list, separator);
  return Joined(list);
}

// ExtractField as "result:field"; the out text starts as "untouched".
std::u16string Extract(const char16_t* source, int index, char16_t separator) {
  std::u16string out = u"untouched";
  bool ok = ExtractField(out, source, index, separator);
  return (ok ? u"true:" : u"false:") + out;
}

}  // namespace

TEST(DeskUtilTest, TextOperations) {
  const TextCase cases[] = {
      // SplitList: empty fields kept, each trimmed, also of the wider Unicode spaces.
      {"split fields", [] { return Split(u"a, b ,,c", u','); }, u"[a][b][][c]"},
      {"split empty text", [] { return Split(u"", u','); }, u"[]"},
      {"split blanks around one field", [] { return Split(u" x ", u','); }, u"[x]"},
      {"split trailing separator", [] { return Split(u"a,", u','); }, u"[a][]"},
      {"split only separators", [] { return Split(u",,", u','); }, u"[][][]"},
      {"split unicode spaces", [] { return Split(u"\u3000de\u00A0|\tfr\v\f|\u2009en\u0085", u'|'); }, u"[de][fr][en]"},
      {"split inner blanks stay", [] { return Split(u" zh CN ;ja", u';'); }, u"[zh CN][ja]"},
      // ExtractField: untrimmed; missing field empties, a null source leaves the text alone.
      {"field 0", [] { return Extract(u"a| b |c", 0, u'|'); }, u"true:a"},
      {"field 1 untrimmed", [] { return Extract(u"a| b |c", 1, u'|'); }, u"true: b "},
      {"last field", [] { return Extract(u"a| b |c", 2, u'|'); }, u"true:c"},
      {"field past the end", [] { return Extract(u"a| b |c", 3, u'|'); }, u"false:"},
      {"empty last field", [] { return Extract(u"a|", 1, u'|'); }, u"true:"},
      {"field of empty text", [] { return Extract(u"", 0, u'|'); }, u"true:"},
      {"negative index", [] { return Extract(u"a|b", -1, u'|'); }, u"false:"},
      {"null source", [] { return Extract(nullptr, 0, u'|'); }, u"false:untouched"},
      // Paper-size names, the odd capitals and the tab included.
      {"paper 1", [] { return PaperSizeName(1); }, u"Letter"},
      {"paper 8", [] { return PaperSizeName(8); }, u"A3 sheet"},
      {"paper 9", [] { return PaperSizeName(9); }, u"A4 Sheet"},
      {"paper 31", [] { return PaperSizeName(31); }, u"C6 Envelope\t"},
      {"paper 42", [] { return PaperSizeName(42); }, u"B4 (ISO)"},
      {"paper 70", [] { return PaperSizeName(70); }, u"A6"},
      {"paper 83", [] { return PaperSizeName(83); }, u"A6 Rotated"},
      {"paper 88", [] { return PaperSizeName(88); }, u"B6 (JIS)"},
      {"paper 89", [] { return PaperSizeName(89); }, u"B6 (JIS)"},
      {"paper 90", [] { return PaperSizeName(90); }, u"12 x 11 in"},
      {"paper gap 43", [] { return PaperSizeName(43); }, u"Custom"},
      {"paper gap 72", [] { return PaperSizeName(72); }, u"Custom"},
      {"paper gap 87", [] { return PaperSizeName(87); }, u"Custom"},
      {"paper 0", [] { return PaperSizeName(0); }, u"Custom"},
      {"paper -1", [] { return PaperSizeName(-1); }, u"Custom"},
      {"paper 91", [] { return PaperSizeName(91); }, u"Custom"},
      {"paper 256", [] { return PaperSizeName(256); }, u"Custom"},
      // Number texts.
      {"uint max", [] { return UIntToText(4294967295u); }, u"4294967295"},
      {"ratio", [] { return FormatRatio(1.5f, -1.0f); }, u"1.500/NA"},
      {"ratio zero", [] { return FormatRatio(0.0f, 2.25f); }, u"0.000/2.250"},
      {"ratio uint", [] { return FormatRatioUInt(3, 4); }, u"3/4"},
      {"ratio uint both negative", [] { return FormatRatioUInt(-1, -1); }, u"NA/NA"},
      {"ratio uint max", [] { return FormatRatioUInt(2147483647, 0); }, u"2147483647/0"},
      // Error texts: code 0 reads "-", every other code as the server's.
      {"error 0", [] { return FormatErrorTextDesktop(0); }, u"-"},
      {"error 2", [] { return FormatErrorTextDesktop(2); }, FormatErrorText(2)},
      {"error 1060", [] { return FormatErrorTextDesktop(kErrorServiceDoesNotExist); }, FormatErrorText(1060)},
      {"error xml 0", [] { return MakeErrorXmlDesktop(0, u"Pipe"); },
       u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"0\" explain=\"Pipe\" "
       u"details=\"-\"></error></velmo30>"},
      {"error xml 0, text that looks like the attribute", [] { return MakeErrorXmlDesktop(0, u"x\" details=\"y"); },
       u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"0\" explain=\"x&quot; "
       u"details=&quot;y\" details=\"-\"></error></velmo30>"},
      {"error xml 2", [] { return MakeErrorXmlDesktop(2, u"Open"); }, MakeErrorXml(2, u"Open")},
      // Shared helpers under the desktop programs' names.
      {"xml escape", [] { return XmlEscape(u"<a&b>"); }, u"&lt;a&amp;b&gt;"},
      {"computer name", [] { return GetComputerNameText(); }, GetLocalComputerName()},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(DeskUtilTest, GuidTextIsThirtyTwoUpperHexDigits) {
  std::u16string first = NewGuidText();
  std::u16string second = NewGuidText();
  for (const std::u16string& guid : {first, second}) {
    ASSERT_EQ(guid.size(), 32u);
    for (char16_t c : guid) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << char(c);
  }
  EXPECT_NE(first, second);
}

TEST(DeskUtilTest, NotUnderWow64OnA64BitBuild) {
  if (sizeof(void*) == 8) {
    EXPECT_FALSE(IsRunningUnderWow64());
  }
}
