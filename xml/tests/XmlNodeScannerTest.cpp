#include "xml/XmlNodeScanner.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/tests/XmlTestTree.h"

namespace {

struct ScanCase {
  std::u16string text;
  int from;              // offset the scan starts at
  int kind;
  int length;
  bool empty;            // kNodeEmptyElement
  std::u16string name;   // name, target or message
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << XmlCaseLabel(c.text) << " from " << c.from; }

class ScanNodeTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanNodeTest, KindLengthAndName) {
  const ScanCase& c = GetParam();
  ScanCursor cursor(c.text, 0);
  cursor.position = c.from;
  ScannedNode node;
  EXPECT_EQ(ScanNode(cursor, node), c.kind);
  EXPECT_EQ(node.kind, c.kind);
  EXPECT_EQ(node.start, c.from);
  EXPECT_EQ(node.length, c.length);
  EXPECT_EQ((node.flags & kNodeEmptyElement) != 0, c.empty);
  EXPECT_EQ(node.name, c.name);
  EXPECT_EQ(cursor.position, c.from + c.length);

  // No state is kept between calls: the same node scans the same way again.
  ScanCursor again(c.text, 0);
  again.position = c.from;
  ScannedNode second;
  ScanNode(again, second);
  EXPECT_EQ(second.kind, node.kind);
  EXPECT_EQ(second.length, node.length);
  EXPECT_EQ(second.name, node.name);
}

const ScanCase kScanCases[] = {
    // Character data
    {u"text<", 0, NodeText, 4, false, u""},
    {u"  <", 0, NodeWhitespace, 2, false, u""},
    {u"  x<", 0, NodeText, 3, false, u""},
    {u" \r\n\t", 0, NodeWhitespace, 4, false, u""},
    {u"abc > d<", 0, NodeText, 5, false, u""},  // a ">" in text ends the node after it
    {u"abc > d<", 5, NodeText, 2, false, u""},
    {u"> a<", 0, NodeText, 3, false, u""},      // but not as the first unit
    {u"", 0, NodeEndOfText, 0, false, u""},
    {std::u16string(u"ab\0<c>", 6), 0, NodeText, 2, false, u""},
    {std::u16string(u"ab\0<c>", 6), 2, NodeEndOfText, 0, false, u""},
    // Start and end tags
    {u"<a/>", 0, NodeElement, 4, true, u"a"},
    {u"<a />", 0, NodeElement, 5, true, u"a"},
    {u"<a b='1'/>", 0, NodeElement, 10, true, u"a"},
    {u"<a b=c/>", 0, NodeElement, 8, false, u"a"},
    {u"<a b = 'x>y'>", 0, NodeElement, 13, false, u"a"},
    {u"<a b=\"'>\" c='\"'>x", 0, NodeElement, 16, false, u"a"},
    {u"<a 'x>y'>", 0, NodeElement, 6, false, u"a"},  // a quote without "=" opens nothing
    {u"<ns:item\tk=v>", 0, NodeElement, 13, false, u"ns:item"},
    {u"<\u00e9t\u00e9/>", 0, NodeElement, 6, true, u"\u00e9t\u00e9"},
    {u"</ab >", 0, NodeEndTag, 6, false, u""},
    // Other markup
    {u"<?xml version='1.0'?>", 0, NodeProcessingInstruction, 21, false, u"xml"},
    {u" <?>", 1, NodeProcessingInstruction, 3, false, u""},
    {u"<!-->", 0, NodeComment, 5, false, u""},
    {u"<!-- a > b -->", 0, NodeComment, 14, false, u""},
    {u"<![CDATA[<x>]]>", 0, NodeCData, 15, false, u""},
    {u"<!Dx>", 0, NodeDeclaration, 5, false, u""},
    {u"<!ENTITY a \"x>\" 'y\">'>", 0, NodeDeclaration, 22, false, u""},
    {u"<!DOCTYPE a [<!ENTITY x 'y>'><!-- > -->]>", 0, NodeDeclaration, 41, false, u""},
    {u"<!DOCTYPE a [<x><y>]>", 0, NodeDeclaration, 21, false, u""},  // faulty nested markup ended by ">"
    // Faulty markup
    {u"<1>", 0, NodeFaulty, 3, false, u"Incorrect tag name character at offset 0"},
    {u"<<a>", 0, NodeFaulty, 1, false, u"Incorrect tag name character at offset 0"},
    {u"<!x>", 0, NodeFaulty, 4, false, u"Incorrect ! tag at offset 0"},
    {u"<!- x>", 0, NodeFaulty, 6, false, u"Incorrect comment tag at offset 0"},
    {u"<![x>", 0, NodeFaulty, 5, false, u"Incorrect tag at offset 0"},
    {u"<1 a='>'>", 0, NodeFaulty, 9, false, u"Incorrect tag name character at offset 0"},
    {u"<!DOCTYPE a [<!ENTITY b 'c'><x<y>]>", 0, NodeFaulty, 30, false,
     u"Incorrect tag name character at offset 27"},
    // Unterminated at the end of the text
    {u"<a", 0, NodeFaulty, 2, false, u"Element tag at offset 0 unterminated"},
    {u"x<a b='>", 1, NodeFaulty, 7, false, u"Element tag at offset 1 unterminated"},
    {u"</a", 0, NodeFaulty, 3, false, u"Element end tag at offset 0 unterminated"},
    {u"<?>", 0, NodeFaulty, 3, false, u"Processing instruction at offset 0 unterminated"},
    {u"<!-- a", 0, NodeFaulty, 6, false, u"Comment at offset 0 unterminated"},
    {u"<![CDATA[ x]]", 0, NodeFaulty, 13, false, u"CDATA Section at offset 0 unterminated"},
    {u"<!DOCTYPE a [<!-- x", 0, NodeFaulty, 19, false, u"Doctype at offset 0 unterminated"},
    {u"<!ELEMENT 'a>", 0, NodeFaulty, 13, false, u"Doctype at offset 0 unterminated"},
    {u"<1 x", 0, NodeFaulty, 4, false, u"tag at offset 0 unterminated"},
    {u"<", 0, NodeFaulty, 1, false, u"tag at offset 0 unterminated"},
};

INSTANTIATE_TEST_SUITE_P(Nodes, ScanNodeTest, testing::ValuesIn(kScanCases));

TEST(ScanNodeTest, EndTagNameSpan) {
  ScanCursor cursor(u"</ab >", 0);
  ScannedNode node;
  ASSERT_EQ(ScanNode(cursor, node), NodeEndTag);
  EXPECT_EQ(cursor.nameFirst, 2);
  EXPECT_EQ(cursor.nameLast, 3);

  ScanCursor empty(u"</ a>", 0);
  ASSERT_EQ(ScanNode(empty, node), NodeEndTag);
  EXPECT_LT(empty.nameLast, empty.nameFirst);  // an empty name
}

TEST(ScanNodeTest, WalksADocumentNodeByNode) {
  const std::u16string text = u"<?xml version='1.0'?>\r\n<r a='1'><!--c--><x/>t &amp; u</r>";
  ScanCursor cursor(text, 0);
  ScannedNode node;
  std::vector<int> kinds;
  int covered = 0;
  while (ScanNode(cursor, node) != NodeEndOfText) {
    kinds.push_back(node.kind);
    EXPECT_EQ(node.start, covered);  // no unit is lost or read twice
    covered += node.length;
  }
  EXPECT_EQ(covered, static_cast<int>(text.size()));
  EXPECT_EQ(kinds, (std::vector<int>{NodeProcessingInstruction, NodeWhitespace, NodeElement, NodeComment,
                                     NodeElement, NodeText, NodeEndTag}));
}

}  // namespace
