#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/tests/XmlTestTree.h"

namespace {

struct ParseCase {
  std::u16string text;
  bool valid;
  std::u16string error;
  std::string tree;  // see XmlTree
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << XmlCaseLabel(c.text); }

class ParseTextTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTextTest, ValidityErrorAndTable) {
  const ParseCase& c = GetParam();
  CXmlDocument doc;
  EXPECT_EQ(doc.ParseText(c.text), c.valid);
  EXPECT_EQ(doc.IsDocumentValid(), c.valid);
  EXPECT_EQ(doc.GetError(), c.error);
  EXPECT_EQ(XmlTree(doc), c.tree);
}

const ParseCase kParseCases[] = {
    {u"", false, u"Empty document", ""},
    {u"  \r\n", false, u"No root element", ""},
    {u"<!-- only a comment -->", false, u"No root element", ""},
    {u"</a>", false, u"No root element", ""},
    {u"<a/>", true, u"", "a"},
    {u"<r><a>1</a><b>2</b></r>", true, u"", "r(a b)"},
    {u"x<a/>y", true, u"", "a"},  // text outside the root element is ignored
    {u"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<velmo30 error=\"\"></velmo30>", true, u"", "velmo30"},
    {u"<a><b c='</b>'/></a>", true, u"", "a(b)"},
    {u"<a>1 > 0</a>", true, u"", "a"},
    {u"<?xml version='1.0'?><!DOCTYPE a [<!ENTITY x 'y>'>]><a b='>' c='/'/>", true, u"", "a"},
    {u"<a>x</a><b/>", false, u"Root element has sibling", "a b"},
    {u"<a>", false, u"Element 'a' at offset 0 not ended", "a!"},
    {u"<a b=c/>", false, u"Element 'a' at offset 0 not ended", "a!"},
    {u"<a><b></a>", false, u"End tag 'a' at offset 7 does not match start tag 'b' at offset 3", "a(b!)"},
    {u"<a><b><c></b></a>", false, u"End tag 'b' at offset 10 does not match start tag 'c' at offset 6",
     "a(b(c!))"},
    {u"<a><b><c/></a>", false, u"End tag 'a' at offset 11 does not match start tag 'b' at offset 3",
     "a(b! c)"},
    {u"<a><b>", false, u"Root element has sibling", "a! b!"},
    {u"<a></ a></a>", false, u"No start tag for end tag '' at offset 3", "a*"},
    {u"<A></a>", false, u"No start tag for end tag 'a' at offset 3", "A!"},
    {u"<a><1/></a>", false, u"Incorrect tag name character at offset 3", "a*"},
    {u"<a><!-- x</a>", false, u"Comment at offset 3 unterminated", "a!"},
    {u"<a><b><!x></b></a>", false, u"Incorrect ! tag at offset 6", "a(b*)"},
    {u"<a><b><c><!x></b></a>", false, u"Incorrect ! tag at offset 9", "a(b*(c!))"},  // the mark moves up
    {u"<a><item/><items/></a>", true, u"", "a(item items)"},
    {u"<a></a >", true, u"", "a"},
    {u"<a></a/>", true, u"", "a"},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseTextTest, testing::ValuesIn(kParseCases));

TEST(CXmlDocumentTest, NewDocumentIsEmptyAndNotValid) {
  CXmlDocument doc;
  EXPECT_FALSE(doc.IsDocumentValid());
  EXPECT_EQ(doc.GetError(), u"Empty document");
  EXPECT_FALSE(doc.ParseText(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(doc.GetError(), u"Empty document");
  EXPECT_FALSE(doc.FindNextElement());
  EXPECT_EQ(doc.GetText(), u"");
}

TEST(CXmlDocumentTest, EntriesHoldPositionsAndLengths) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(u"<a/>"));
  ASSERT_EQ(doc.GetElementCount(), 2);
  const ElementEntry& a = *doc.ElementAt(1);
  EXPECT_EQ(a.start, 0);
  EXPECT_EQ(a.length, 4);
  EXPECT_EQ(a.startTagLength, 4);
  EXPECT_EQ(a.endTagLength, 0);
  EXPECT_EQ(doc.ElementAt(0)->firstChild, 1);
  EXPECT_EQ(doc.ElementAt(2), nullptr);

  doc.ParseText(u"<a>");
  EXPECT_EQ(doc.ElementAt(1)->length, 3);
  EXPECT_TRUE(doc.ElementAt(1)->flags & kElementNoEndTag);
  EXPECT_TRUE(doc.ElementAt(0)->flags & kElementIllFormed);

  // <a><b></a>: a ends at offset 9 and b, closed by recovery, is its start tag only.
  doc.ParseText(u"<a><b></a>");
  EXPECT_EQ(XmlTree(doc, true), "a@0+10[3,4](b@3+3[3,0]!)");

  // <a><b><c/></a>: c moves out of b and is a's last child.
  doc.ParseText(u"<a><b><c/></a>");
  const ElementEntry& outer = *doc.ElementAt(1);
  const int c = doc.ElementAt(outer.firstChild)->nextSibling;
  EXPECT_EQ(doc.NameAt(c), u"c");
  EXPECT_EQ(doc.ElementAt(outer.firstChild)->previousSibling, c);
  EXPECT_FALSE(doc.ElementAt(c)->flags & kElementFirstChild);
  EXPECT_TRUE(doc.ElementAt(outer.firstChild)->flags & kElementFirstChild);
}

TEST(CXmlDocumentTest, EmbeddedNulEndsTheParseButNotTheLength) {
  const std::u16string text(u"<a/>\0<b/>", 9);
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(text));
  EXPECT_EQ(XmlTree(doc), "a");
  EXPECT_EQ(doc.ElementAt(0)->length, 9);
  // The pointer form reads up to the NUL.
  EXPECT_TRUE(doc.ParseText(text.c_str()));
  EXPECT_EQ(doc.GetDocumentText(), u"<a/>");
}

TEST(CXmlDocumentTest, NamesMatchWithTheirQualifiers) {
  ScanCursor cursor(u"item", 0);
  cursor.nameFirst = 0;
  cursor.nameLast = 3;
  for (const char16_t* wanted : {u"item", u"item/x", u"item[2]", u"item=1", u"item x"})
    EXPECT_TRUE(CXmlDocument::NameMatches(cursor, wanted)) << WideToUtf8NoThrow(wanted);
  for (const char16_t* wanted : {u"items", u"ite", u"Item", u""})
    EXPECT_FALSE(CXmlDocument::NameMatches(cursor, wanted)) << WideToUtf8NoThrow(wanted);
  cursor.flags = kXmlIgnoreCase;
  EXPECT_TRUE(CXmlDocument::NameMatches(cursor, u"ITEM"));
}

TEST(CXmlDocumentTest, IgnoreCaseFlagMatchesEndTags) {
  CXmlDocument doc(kXmlIgnoreCase);
  EXPECT_TRUE(doc.ParseText(u"<A></a>"));
  EXPECT_TRUE(doc.FindNextElement(u"a"));
}

TEST(CXmlDocumentTest, MessageBeforeTheParseIsKeptInFront) {
  CXmlDocument doc;
  doc.ParseText(u"<a/>");
  doc.ParseText(u"<b>");  // ParseText clears the old message first
  EXPECT_EQ(doc.GetError(), u"Element 'b' at offset 0 not ended");
  ASSERT_FALSE(doc.ParseDocument());  // ParseDocument keeps it in front
  EXPECT_EQ(doc.GetError(), u"Element 'b' at offset 0 not ended, Element 'b' at offset 0 not ended");
}

TEST(CXmlDocumentTest, CopiesAreIndependent) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(u"<r><a>1</a><b>2</b></r>"));
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  ASSERT_TRUE(doc.SavePosition(u"root"));
  CXmlDocument copy(doc);
  EXPECT_TRUE(copy.IsDocumentValid());
  EXPECT_EQ(copy.GetName(), u"r");  // the position travels with the copy
  ASSERT_TRUE(copy.EnterElement());
  ASSERT_TRUE(copy.FindNextElement(u"b"));
  EXPECT_EQ(copy.GetText(), u"2");
  EXPECT_EQ(doc.GetName(), u"r");  // the original did not move
  EXPECT_TRUE(copy.RestorePosition(u"root"));
  EXPECT_EQ(copy.GetName(), u"r");

  CXmlDocument assigned;
  assigned = copy;
  assigned.ParseText(u"<z/>");
  EXPECT_EQ(XmlTree(copy), "r(a b)");
  EXPECT_EQ(XmlTree(assigned), "z");
}

TEST(CXmlDocumentTest, LargeTablesSpanSegments) {
  // More than two segments of 65536 entries; a reparse reuses the grown table.
  const int count = 200000;
  std::u16string text = u"<r>";
  for (int i = 0; i < count; ++i) text += (i % 2) ? u"<e/>" : u"<f>x</f>";
  text += u"</r>";
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text));
  EXPECT_EQ(doc.GetElementCount(), count + 2);
  const ElementEntry& last = *doc.ElementAt(count + 1);
  EXPECT_EQ(last.start, static_cast<int>(text.size()) - 4 - 4);
  EXPECT_EQ(doc.NameAt(count + 1), u"e");
  EXPECT_EQ(doc.ElementAt(doc.ElementAt(1)->firstChild)->previousSibling, count + 1);
  CXmlDocument copy(doc);
  EXPECT_EQ(copy.NameAt(count), u"f");
  EXPECT_EQ(copy.TextAt(count), u"x");
  EXPECT_TRUE(doc.ParseText(u"<r/>"));
  EXPECT_EQ(doc.GetElementCount(), 2);
}

TEST(CXmlDocumentTest, LongTagsKeepTheirLengths) {
  // Start tags of a million units and more, and end tags longer than 511 units.
  const std::u16string value(1100000, u'v');
  const std::u16string name(600, u'n');
  const std::u16string text = u"<r big='" + value + u"'><" + name + u">t</" + name + u"></r>";
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text));
  ASSERT_TRUE(doc.FindNextElement(u"r"));
  EXPECT_EQ(doc.GetAttribute(u"big").size(), value.size());
  EXPECT_EQ(doc.ElementAt(1)->startTagLength, static_cast<int>(value.size()) + 10);
  ASSERT_TRUE(doc.FindNextChild(name));
  EXPECT_EQ(doc.GetChildText(), u"t");
  EXPECT_EQ(doc.ElementAt(2)->endTagLength, 603);
}

TEST(CXmlDocumentTest, DeepNestingIsNoProblem) {
  const int depth = 100000;
  std::u16string text;
  for (int i = 0; i < depth; ++i) text += u"<d>";
  text += u"x";
  for (int i = 0; i < depth; ++i) text += u"</d>";
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text));
  EXPECT_EQ(doc.TextAt(depth), u"x");
  EXPECT_EQ(doc.GetElementPath(depth).size(), static_cast<size_t>(depth) * 2);

  // Unclosed, every level is closed by recovery and its children move up.
  CXmlDocument broken;
  EXPECT_FALSE(broken.ParseText(text.substr(0, static_cast<size_t>(depth) * 3 + 1)));
  EXPECT_EQ(broken.GetError(), u"Root element has sibling");
}

}  // namespace
