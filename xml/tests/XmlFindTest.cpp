#include "xml/XmlFind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::u16string kDoc =
    u"<root>root text<a x=\"1\"><b>first b</b><c y=\"\"/></a><b y=\"later\">second b</b>"
    u"<d><e>&lt;e&amp;&#x1F600;</e></d><empty></empty></root>";

struct TextCase {
  const char* what;
  std::u16string xml;
  const char16_t* tag;
  bool found;
  const char16_t* text;  // "untouched" when not found
};

TEST(XmlFindTest, ElementTextOfTheFirstMatchBelowTheRoot) {
  const TextCase cases[] = {
      {"depth first: the nested b comes first", kDoc, u"b", true, u"first b"},
      {"after a subtree ends", kDoc, u"e", true, u"<e&\U0001F600"},
      {"empty element", kDoc, u"empty", true, u""},
      {"element with children has no text", kDoc, u"a", true, u""},
      {"the root is never compared", kDoc, u"root", false, u"untouched"},
      {"a lone root holding text", u"<r>text</r>", u"r", false, u"untouched"},
      {"case matters", kDoc, u"B", false, u"untouched"},
      {"no name qualifiers", kDoc, u"b[1]", false, u"untouched"},
      {"no prefix match", kDoc, u"em", false, u"untouched"},
      {"absent", kDoc, u"zz", false, u"untouched"},
      {"empty text", u"", u"a", false, u"untouched"},
      {"not xml", u"just words", u"a", false, u"untouched"},
      {"damaged text is searched as far as it goes", u"<r><a>1</a></x></r>", u"a", true, u"1"},
      {"only below the first top-level element", u"<r/><s><a>1</a></s>", u"a", false, u"untouched"},
  };
  for (const TextCase& c : cases) {
    std::u16string text = u"untouched";
    EXPECT_EQ(FindXmlElementText(c.xml, c.tag, text), c.found) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

struct AttributeCase {
  const char* what;
  const char16_t* tag;
  const char16_t* attribute;
  bool found;
  const char16_t* value;
};

TEST(XmlFindTest, AttributeOfTheFirstMatchOnly) {
  const AttributeCase cases[] = {
      {"present", u"a", u"x", true, u"1"},
      // The first b lacks y; the later b that has it is not visited.
      {"first match lacks it", u"b", u"y", false, u""},
      {"present but empty", u"c", u"y", false, u""},
      {"no such element", u"zz", u"x", false, u"untouched"},
      {"the root is never compared", u"root", u"x", false, u"untouched"},
  };
  for (const AttributeCase& c : cases) {
    std::u16string value = u"untouched";
    EXPECT_EQ(FindXmlAttribute(kDoc, c.tag, c.attribute, value), c.found) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
  std::u16string value;
  EXPECT_TRUE(FindXmlAttribute(u"<r><i v='a&amp;b'/></r>", u"i", u"v", value));
  EXPECT_EQ(value, u"a&b");
}

TEST(XmlFindTest, ParsedDocumentKeepsItsPosition) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(kDoc));
  ASSERT_TRUE(doc.FindNextElement(u"root"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindNextElement(u"d"));
  const int current = doc.GetCurrentPosition();
  const int parent = doc.GetParentPosition();

  std::u16string text, value;
  EXPECT_TRUE(FindElementText(doc, u"b", text));
  EXPECT_EQ(text, u"first b");
  EXPECT_TRUE(FindElementAttribute(doc, u"a", u"x", value));
  EXPECT_EQ(value, u"1");
  EXPECT_FALSE(FindElementText(doc, u"root", text));

  EXPECT_EQ(doc.GetCurrentPosition(), current);
  EXPECT_EQ(doc.GetParentPosition(), parent);
  EXPECT_EQ(doc.GetName(), u"d");
}

TEST(XmlFindTest, WalkVisitsEveryElementBelowTheRootInDocumentOrder) {
  CXmlDocument doc;
  doc.ParseText(u"<r><a><b><c/></b><d/></a><e><f/></e><g/></r>");
  std::u16string seen;
  EXPECT_FALSE(WalkElementsBelowRoot(doc, [&seen](const CXmlDocument& d) {
    seen += d.GetName();
    return false;
  }));
  EXPECT_EQ(seen, u"abcdefg");
  EXPECT_TRUE(WalkElementsBelowRoot(doc, [](const CXmlDocument& d) { return d.GetName() == u"f"; }));
  EXPECT_EQ(doc.GetName(), u"f");
}

}  // namespace

namespace {

// A stored value nested 100,000 deep is parsed and walked without using the call stack per
// level: the walk finds what lies at the bottom.
TEST(XmlFindTest, DeepNestingIsWalkedWithoutRecursion) {
  std::u16string deep = u"<root>";
  for (int i = 0; i < 100000; ++i) deep += u"<a>";
  deep += u"<code>1234</code>";
  for (int i = 0; i < 100000; ++i) deep += u"</a>";
  deep += u"</root>";
  std::u16string text;
  EXPECT_TRUE(FindXmlElementText(deep, u"code", text));
  EXPECT_EQ(u"1234", text);
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(deep));
  CXmlDocument copy(doc);
  EXPECT_TRUE(copy.IsDocumentValid());
}

TEST(XmlFindTest, ChildTextFromTheParentOn) {
  const std::u16string doc =
      u"<r><link>early</link><A><version>1.0.0</version></A><B><version>2.0.0</version></B><link>late</link></r>";
  struct Case {
    std::u16string parent, child, text;
    bool found;
  };
  const std::vector<Case> cases = {
      {u"A", u"version", u"1.0.0", true},  {u"B", u"version", u"2.0.0", true}, {u"A", u"link", u"late", true},
      {u"C", u"version", u"kept", false},  {u"r", u"version", u"kept", false}, {u"B", u"B", u"", true},
  };
  for (const Case& c : cases) {
    std::u16string text = u"kept";
    EXPECT_EQ(FindXmlChildText(doc, c.parent, c.child, text), c.found);
    EXPECT_EQ(text, c.text);
  }
  std::u16string text = u"kept";
  EXPECT_FALSE(FindXmlChildText(u"not xml", u"A", u"version", text));
}

}  // namespace
