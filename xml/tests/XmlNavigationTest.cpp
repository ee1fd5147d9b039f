#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/CharsetConvert.h"
#include "xml/tests/XmlTestTree.h"

namespace {

CXmlDocument Parsed(const std::u16string& text) {
  CXmlDocument doc;
  doc.ParseText(text);
  return doc;
}

TEST(XmlNavigationTest, FindNextElementStaysAmongSiblings) {
  CXmlDocument doc = Parsed(u"<r><a>1</a><b>2</b></r>");
  EXPECT_EQ(doc.GetName(), u"");  // nothing current before the first move
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  EXPECT_EQ(doc.GetName(), u"r");
  EXPECT_FALSE(doc.FindNextElement(u"r"));
  EXPECT_EQ(doc.GetName(), u"r");  // unchanged by a failed search
  EXPECT_TRUE(doc.FindNextChild(u"b"));
  EXPECT_EQ(doc.GetChildText(), u"2");
  EXPECT_EQ(doc.GetChildName(), u"b");
  EXPECT_FALSE(doc.FindNextChild(u"a"));  // the search goes on after b
  EXPECT_EQ(doc.GetChildName(), u"b");
}

TEST(XmlNavigationTest, WantedNamesCarryQualifiers) {
  for (const char16_t* name : {u"r", u"r[1]", u"r/x", u""}) {
    CXmlDocument doc = Parsed(u"<r/>");
    EXPECT_TRUE(doc.FindNextElement(name)) << WideToUtf8NoThrow(name);
  }
  for (const char16_t* name : {u"R", u"rr", u"x"}) {
    CXmlDocument doc = Parsed(u"<r/>");
    EXPECT_FALSE(doc.FindNextElement(name)) << WideToUtf8NoThrow(name);
  }
}

TEST(XmlNavigationTest, EnterAndLeave) {
  CXmlDocument doc = Parsed(u"<r><leaf/><list><i>1</i><i>2</i><j/><i>3</i></list></r>");
  EXPECT_FALSE(doc.EnterElement());  // no current element
  EXPECT_FALSE(doc.LeaveElement());  // top level
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.GetName(), u"");
  ASSERT_TRUE(doc.FindNextElement(u"leaf"));
  ASSERT_TRUE(doc.EnterElement());  // a leaf can be entered
  EXPECT_FALSE(doc.FindNextElement());
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.GetName(), u"leaf");

  // A list is read by searching with the same name until it fails.
  ASSERT_TRUE(doc.FindNextElement(u"list"));
  ASSERT_TRUE(doc.EnterElement());
  std::u16string seen;
  while (doc.FindNextElement(u"i")) seen += doc.GetText();
  EXPECT_EQ(seen, u"123");
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.GetName(), u"list");
  EXPECT_EQ(doc.GetChildName(), u"i");  // the element left is the child position
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.GetName(), u"r");
  EXPECT_FALSE(doc.LeaveElement());

  // Entering after FindNextChild makes the child current.
  doc.ResetPosition();
  ASSERT_TRUE(doc.FindNextChild(u"list"));
  EXPECT_EQ(doc.GetName(), u"r");
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.GetName(), u"list");
  ASSERT_TRUE(doc.FindNextChild(u"j"));
  EXPECT_EQ(doc.GetChildName(), u"j");
}

TEST(XmlNavigationTest, FindNextChildFromTheStartWalksBelowTheRoot) {
  CXmlDocument doc = Parsed(u"<r><a>1</a><b><c>2</c></b></r>");
  ASSERT_TRUE(doc.FindNextChild());
  EXPECT_EQ(doc.GetName(), u"r");
  EXPECT_EQ(doc.GetChildName(), u"a");
  ASSERT_TRUE(doc.FindNextChild());
  EXPECT_EQ(doc.GetChildName(), u"b");
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.GetName(), u"b");
  ASSERT_TRUE(doc.FindNextChild());
  EXPECT_EQ(doc.GetChildText(), u"2");
  EXPECT_FALSE(doc.FindNextChild());
}

TEST(XmlNavigationTest, FindNextChildWithoutChildrenSearchesTheTopLevel) {
  CXmlDocument doc = Parsed(u"<r><a/></r>");
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindNextElement(u"a"));
  ASSERT_TRUE(doc.EnterElement());  // inside a, which has no children
  ASSERT_TRUE(doc.FindNextChild(u"r"));
  EXPECT_EQ(doc.GetChildName(), u"r");
  EXPECT_EQ(doc.GetParentPosition(), 0);
  EXPECT_EQ(doc.GetCurrentPosition(), 0);
  EXPECT_EQ(doc.GetNodeKind(), 0);
}

struct TextCase {
  std::u16string text;
  std::u16string expected;  // text of the first top-level element
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << XmlCaseLabel(c.text); }

class XmlTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(XmlTextTest, TextContent) {
  CXmlDocument doc = Parsed(GetParam().text);
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.GetText(), GetParam().expected);
}

const TextCase kTextCases[] = {
    {u"<a>plain</a>", u"plain"},
    {u"<a/>", u""},
    {u"<a></a>", u""},
    {u"<a>  x  </a>", u"  x  "},  // whitespace stays when no markup is inside
    {u"<a>x<b/>y</a>", u""},      // mixed content is not read
    {u"<a>1 &lt; 2 &#65;&#x42; &amp;amp;</a>", u"1 < 2 AB &amp;"},
    {u"<a>&apos;&quot;&gt;</a>", u"'\">"},
    {u"<a>&#0;</a>", u"&#0;"},
    {u"<a>&#12345678;</a>", u"&#12345678;"},  // the ";" is out of reach
    {u"<a>&#1234567;x</a>", u"\uFFFDx"},      // in reach, but no character has that number
    {u"<a>&#X41;</a>", u"&#X41;"},            // a capital X is no hexadecimal mark
    {u"<a>&#x 41;</a>", u"A"},                // leading blanks are accepted
    {u"<a>&#65x;</a>", u"A"},                 // conversion stops at the first non-digit
    {u"<a>&#;&#x;&lt</a>", u"&#;&#x;&lt"},
    {u"<a>&unknown;&nbsp;</a>", u"&unknown;&nbsp;"},
    {u"<a>&#x1F600;&#128512;</a>", u"\U0001F600\U0001F600"},  // beyond the BMP: a surrogate pair
    {u"<a>&#x10FFFF;&#xFFFF;</a>", u"\U0010FFFF\uFFFF"},
    {u"<a>&#x110000;</a>", u"\uFFFD"},
    {u"<a>x <!--c--> y<![CDATA[<z>&amp;]]></a>", u"x  y<z>&amp;"},  // CDATA is not decoded
    {u"<a> <!--c--> </a>", u""},
    {u"<a>x> <!--c--></a>", u"x>"},  // whitespace-only nodes are left out
    {u"<a><?pi x?>t&amp;<!DOCTYPE x></a>", u"t&"},
    {u"<a>\u00e9\u4e2d\U0001F600</a>", u"\u00e9\u4e2d\U0001F600"},
};

INSTANTIATE_TEST_SUITE_P(Texts, XmlTextTest, testing::ValuesIn(kTextCases));

TEST(XmlNavigationTest, TextWithoutCurrentElement) {
  CXmlDocument doc = Parsed(u"<a>x</a>");
  EXPECT_EQ(doc.GetText(), u"");  // the document has a root element
  CXmlDocument plain = Parsed(u"plain &amp; simple");
  EXPECT_FALSE(plain.IsDocumentValid());
  EXPECT_EQ(plain.GetText(), u"plain & simple");  // the whole text is read
}

TEST(XmlNavigationTest, Attributes) {
  CXmlDocument doc = Parsed(u"<a b='1' c=2 d e='x&amp;y' f = \"a 'q'\" g=x/y?z h=\"\"/>");
  ASSERT_TRUE(doc.FindNextElement());
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"b", u"1"}, {u"c", u"2"}, {u"d", u"d"}, {u"e", u"x&y"}, {u"f", u"a 'q'"},
      {u"g", u"x/y?z"}, {u"h", u""}, {u"x", u""}, {u"B", u""}, {u"a", u""}, {u"", u""},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(doc.GetAttribute(name), value) << WideToUtf8NoThrow(name);

  EXPECT_EQ(doc.GetAttributeName(0), u"b");
  EXPECT_EQ(doc.GetAttributeName(2), u"d");
  EXPECT_EQ(doc.GetAttributeName(6), u"h");
  EXPECT_EQ(doc.GetAttributeName(7), u"");
}

TEST(XmlNavigationTest, AttributesOfOddTags) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"<a b='1' b='2'/>", u"1"},    // the first wins
      {u"<a 'x' b='1'/>", u"1"},      // a stray value is passed over
      {u"<a b>x</a>", u"b"},          // bare attribute at the end of the tag
      {u"<a b c='1'/>", u"b"},        // bare attribute before another one
      {u"<a b='x>y'/>", u"x>y"},
      {u"<a\tb\r\n=\n'1'/>", u"1"},
  };
  for (const auto& [text, value] : cases) {
    CXmlDocument doc = Parsed(text);
    ASSERT_TRUE(doc.FindNextElement()) << WideToUtf8NoThrow(text);
    EXPECT_EQ(doc.GetAttribute(u"b"), value) << WideToUtf8NoThrow(text);
  }
  // Attributes are read only from an element that is current.
  CXmlDocument doc = Parsed(u"<a b='1'/>");
  EXPECT_EQ(doc.GetAttribute(u"b"), u"");
  EXPECT_EQ(doc.AttributeAt(1, u"b"), u"");
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.AttributeAt(1, u"b"), u"1");
}

TEST(XmlNavigationTest, ServerReplyIsReadAsTheSystemReadsIt) {
  CXmlDocument doc = Parsed(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Unknown PaidCard Code.\">"
      u"<job id=\"7\"><printer>HP &amp; Co</printer><pages>3</pages></job></velmo30>");
  ASSERT_TRUE(doc.IsDocumentValid());
  ASSERT_TRUE(doc.FindNextElement(u"velmo30"));
  EXPECT_EQ(doc.GetAttribute(u"error"), u"Unknown PaidCard Code.");
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindNextElement(u"job"));
  EXPECT_EQ(doc.GetAttribute(u"id"), u"7");
  ASSERT_TRUE(doc.FindNextChild(u"printer"));
  EXPECT_EQ(doc.GetChildText(), u"HP & Co");
  ASSERT_TRUE(doc.FindNextChild(u"pages"));
  EXPECT_EQ(doc.GetChildText(), u"3");
}

TEST(XmlNavigationTest, DamagedDocumentIsReadAsFarAsItGoes) {
  CXmlDocument doc = Parsed(u"<r><a>1</a></c><b>2</b></r>");  // a stray end tag
  EXPECT_FALSE(doc.IsDocumentValid());
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindNextElement(u"b"));
  EXPECT_EQ(doc.GetText(), u"2");

  // Unclosed at the end, r's children were moved out beside it: they follow at the top level.
  CXmlDocument cut = Parsed(u"<r><a>1</a><b>2</b><c>");
  ASSERT_TRUE(cut.FindNextElement(u"r"));
  EXPECT_FALSE(cut.EnterElement() && cut.FindNextElement());
  cut.ResetPosition();
  ASSERT_TRUE(cut.FindNextElement(u"b"));
  EXPECT_EQ(cut.GetText(), u"2");
}

TEST(XmlNavigationTest, ScanWordSplitsAtStopUnits) {
  ScanCursor cursor(u"  name=value /> ", 0);
  std::u16string words;
  while (CXmlDocument::ScanWord(cursor))
    words += std::u16string(cursor.text.substr(static_cast<size_t>(cursor.nameFirst),
                                               static_cast<size_t>(cursor.nameLast - cursor.nameFirst + 1))) + u"|";
  EXPECT_EQ(words, u"name|=|value|/|>|");
}

TEST(XmlNavigationTest, DecodeTextTakesAView) {
  // A reference cut by the end of the view is not one.
  EXPECT_EQ(CXmlDocument::DecodeText(std::u16string_view(u"&amp;", 4)), u"&amp");
  EXPECT_EQ(CXmlDocument::DecodeText(std::u16string_view(u"&#65;", 4)), u"&#65");
  EXPECT_EQ(CXmlDocument::DecodeText(u"&"), u"&");
}

}  // namespace
