#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/text/CharsetConvert.h"
#include "xml/tests/XmlTestTree.h"

namespace {

// ---- The writer, as a table of edits ----------------------------------------------------------

struct EditCase {
  const char* label;
  std::u16string start;
  std::function<bool(CXmlDocument&)> edit;  // moves into place and edits
  bool result;
  std::u16string text;  // the document afterwards
  bool reparses = true;  // the table must equal a fresh parse of the new text
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class XmlEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(XmlEditTest, TextAndTableFollowTheEdit) {
  const EditCase& c = GetParam();
  CXmlDocument doc;
  doc.ParseText(c.start);
  const std::u16string before = doc.GetDocumentText();
  EXPECT_EQ(c.edit(doc), c.result);
  EXPECT_EQ(doc.GetDocumentText(), c.text);
  if (c.reparses) {
    EXPECT_EQ(XmlTree(doc, true), XmlReparsedTree(doc));
  }
  EXPECT_EQ(doc.ElementAt(0)->length, static_cast<int>(doc.GetDocumentText().size()));
}

std::string Label(const testing::TestParamInfo<EditCase>& info) { return info.param.label; }

// Finds the root and enters it.
bool Enter(CXmlDocument& d) { return d.FindNextElement() && d.EnterElement(); }

const EditCase kEditCases[] = {
    // Adding elements
    {"SiblingAfterRoot", u"<a/>", [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"b", u"x<y"); },
     true, u"<a/><b>x&lt;y</b>\r\n"},
    {"ChildOfEmptyElement", u"<a/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"b", u"x<y", kXmlAsChild); }, true,
     u"<a>\r\n<b>x&lt;y</b>\r\n</a>"},
    {"ChildOfEmptyElementWithOddName", u"<a!b x='1' />",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"c", {}, kXmlAsChild | kXmlNoLineBreak); },
     true, u"<a!b x='1'><c/></a!b>"},
    {"ChildOfElementWithoutContent", u"<a></a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"b", {}, kXmlAsChild); }, true,
     u"<a>\r\n<b/>\r\n</a>"},
    {"ChildAppendedAtTheEnd", u"<a>\r\n<c/>\r\n</a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"b", {}, kXmlAsChild); }, true,
     u"<a>\r\n<c/>\r\n<b/>\r\n</a>"},
    {"ChildBeforeChildPosition", u"<a>\r\n<c/>\r\n</a>",
     [](CXmlDocument& d) {
       return d.FindNextChild(u"c") && d.AddElement(u"b", {}, kXmlAsChild | kXmlInsertBefore);
     },
     true, u"<a>\r\n<b/>\r\n<c/>\r\n</a>"},
    {"SiblingSkipsWhitespaceToMarkup", u"<r>\r\n  <a/>\r\n</r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.AddElement(u"b"); }, true,
     u"<r>\r\n  <a/>\r\n<b/>\r\n</r>"},
    {"SiblingBefore", u"<r><a/></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.AddElement(u"b", {}, kXmlInsertBefore); },
     true, u"<r><b/>\r\n<a/></r>"},
    {"NoLineBreak", u"<r><a/></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.AddElement(u"b", {}, kXmlNoLineBreak); },
     true, u"<r><a/><b/></r>"},
    {"BlankBeforeSlash", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.AddElement(u"b", {}, kXmlAsChild | kXmlNoLineBreak | kXmlSpaceBeforeSlash);
     },
     true, u"<r><b /></r>"},
    {"WithoutEndTag", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.AddElement(u"b", {}, kXmlAsChild | kXmlNoLineBreak | kXmlNoEndTag) &&
              (d.ElementAt(d.GetChildPosition())->flags & kElementNoEndTag);
     },
     true, u"<r><b></r>", false},
    {"CDataSplitsTheTerminator", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.AddElement(u"b", u"a]]>b", kXmlAsChild | kXmlNoLineBreak | kXmlCData) &&
              d.GetChildText() == u"a]]>b";
     },
     true, u"<r><b><![CDATA[a]]]]><![CDATA[>b]]></b></r>"},
    {"IntegerValue", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"n", -42, kXmlAsChild | kXmlNoLineBreak); },
     true, u"<r><n>-42</n></r>"},
    {"KeepReferences", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.AddElement(u"b", u"a&amp;b&c", kXmlAsChild | kXmlNoLineBreak | kXmlKeepReferences);
     },
     true, u"<r><b>a&amp;b&amp;c</b></r>"},
    {"IntoEmptyDocument", u"",
     [](CXmlDocument& d) {
       return d.AddElement(u"velmo30") && d.SetAttribute(d.GetCurrentPosition(), u"error", u"") &&
              d.AddElement(u"job", u"1", kXmlAsChild) && d.AddElement(u"job", u"2", kXmlAsChild) &&
              d.IsDocumentValid();
     },
     true, u"<velmo30 error=\"\">\r\n<job>1</job>\r\n<job>2</job>\r\n</velmo30>\r\n"},
    {"RefusedAsChildWithoutCurrent", u"<r/>", [](CXmlDocument& d) { return d.AddElement(u"b", {}, kXmlAsChild); },
     false, u"<r/>"},
    {"RefusedNoEndTagWithText", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddElement(u"b", u"x", kXmlNoEndTag); }, false, u"<r/>"},
    // Adding other nodes
    {"CommentAfterElement", u"<r><a/></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNextElement(u"a") && d.AddNode(NodeComment, u"note") &&
              d.GetNodeKind() == NodeComment && d.GetText() == u"note";
     },
     true, u"<r><a/><!--note-->\r\n</r>"},
    {"TextThenElementAfterIt", u"<r><a/></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNextElement(u"a") && d.AddNode(NodeText, u"hi &") && d.AddNode(NodeElement, u"z") &&
              d.GetName() == u"z";
     },
     true, u"<r><a/>hi &amp;<z/></r>"},
    {"ProcessingInstructionAndCData", u"<r/>",
     [](CXmlDocument& d) {
       return Enter(d) && d.AddNode(NodeProcessingInstruction, u"pi x", kXmlNoLineBreak) &&
              d.AddNode(NodeCData, u"<c>");
     },
     true, u"<r><?pi x?><![CDATA[<c>]]></r>"},
    {"RefusedNodes", u"<r/>",
     [](CXmlDocument& d) {
       return d.AddNode(NodeCData, u"a]]>b") || d.AddNode(NodeLoneEndTag, u"x") || d.AddNode(NodeElement, u"") ||
              d.AddNode(NodeFaulty, u"x");
     },
     false, u"<r/>"},
    // Fragments
    {"SubDocumentAsChild", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.AddSubDocument(u" <x a='1'><y/></x> ", kXmlAsChild) &&
              d.GetChildName() == u"x";
     },
     true, u"<r>\r\n<x a='1'><y/></x>\r\n</r>"},
    {"SubDocumentOfSeveralElements", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddSubDocument(u" <x/>t<y/> ", kXmlAsChild | kXmlNoLineBreak); },
     false, u"<r><x/>t<y/></r>"},
    {"IllFormedSubDocumentAddedWhole", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddSubDocument(u"<x><y></x>", kXmlAsChild); }, false,
     u"<r><x><y></x></r>"},
    {"SubDocumentFaultReachesTheParent", u"<r/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && !d.AddSubDocument(u"<x/><!x>", kXmlAsChild) &&
              (d.ElementAt(d.GetCurrentPosition())->flags & kElementFault);
     },
     true, u"<r><x/><!x></r>"},
    {"SubDocumentWithoutElement", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.AddSubDocument(u"just text", kXmlAsChild); }, false,
     u"<r/>"},
    {"ElementContentReplaced", u"<r><a>old<b/></a></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.SetElementContent(u"<c>1</c><d/>"); },
     true, u"<r><a><c>1</c><d/></a></r>"},
    {"ElementContentOfEmptyElement", u"<r/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetElementContent(u"x &amp; y") && d.GetText() == u"x & y"; },
     true, u"<r>x &amp; y</r>"},
    {"IllFormedElementContent", u"<r></r>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetElementContent(u"<c>"); }, false, u"<r><c></r>"},
    // Attributes
    {"AttributeAddedBeforeSlash", u"<a b='1'/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(d.GetCurrentPosition(), u"c", 2); }, true,
     u"<a b='1' c=\"2\"/>"},
    {"AttributeReplacedWithItsQuotes", u"<a b='1'/>",
     [](CXmlDocument& d) {
       return d.FindNextElement() && d.SetAttribute(1, u"c", 2) && d.SetAttribute(1, u"b", u"x\"<&'");
     },
     true, u"<a b=\"x&quot;&lt;&amp;&apos;\" c=\"2\"/>"},
    {"BareValueReplaced", u"<a b=1>t</a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(1, u"b", u"2") && d.GetAttribute(u"b") == u"2"; },
     true, u"<a b=\"2\">t</a>"},
    {"BareAttributeGetsAValue", u"<a sel>t</a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(1, u"sel", u"x"); }, true,
     u"<a sel=\"x\">t</a>"},
    {"AttributeOfDeclaration", u"<?xml version='1.0'?><a/>",
     [](CXmlDocument& d) {
       return d.FindNode(NodeProcessingInstruction) == NodeProcessingInstruction &&
              d.SetAttribute(d.GetCurrentPosition(), u"encoding", u"utf-8") && d.GetAttribute(u"encoding") == u"utf-8";
     },
     true, u"<?xml version='1.0' encoding=\"utf-8\"?><a/>"},
    {"AttributeRefusedInsideAnOddName", u"<a?b/>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(1, u"k", u"v"); }, false, u"<a?b/>"},
    {"AttributeOfBareDeclaration", u"<?xml?><a/>",
     [](CXmlDocument& d) {
       return d.FindNode() == NodeProcessingInstruction && d.SetAttribute(0, u"encoding", u"x");
     },
     true, u"<?xml encoding=\"x\"?><a/>"},
    {"AttributeOfTagEndingInSlashGoesBeforeItsEnd", u"<a b=c/></a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(1, u"k", u"v") && d.GetAttribute(u"k") == u"v"; },
     true, u"<a b=c/ k=\"v\"></a>"},
    {"AttributeRefusedWhereItWouldEmptyTheElement", u"<a sel/></a>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetAttribute(1, u"sel", u"v"); }, false, u"<a sel/></a>"},
    {"AttributeRefusedWithoutElement", u"<a/>", [](CXmlDocument& d) { return d.SetAttribute(1, u"b", u"x"); }, false,
     u"<a/>"},
    // Texts
    {"TextReplaced", u"<r><a>old</a></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.SetText(d.GetCurrentPosition(), u"n<1"); },
     true, u"<r><a>n&lt;1</a></r>"},
    {"TextOfEmptyElement", u"<r><a/></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNextElement(u"a") && d.SetText(d.GetCurrentPosition(), 7); },
     true, u"<r><a>7</a></r>"},
    {"TextAsCData", u"<r>x</r>", [](CXmlDocument& d) { return d.FindNextElement() && d.SetText(1, u"<&>", kXmlCData); },
     true, u"<r><![CDATA[<&>]]></r>"},
    {"TextClearsTheFaultMark", u"<r><a>x</b></a></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNextElement(u"a") && d.SetText(d.GetCurrentPosition(), u"y") &&
              !(d.ElementAt(d.GetCurrentPosition())->flags & kElementFault);
     },
     true, u"<r><a>y</a></r>"},
    {"TextRefusedWithChildren", u"<r><a/></r>",
     [](CXmlDocument& d) { return d.FindNextElement() && d.SetText(1, u"x"); }, false, u"<r><a/></r>"},
    {"TextRefusedForTheDocument", u"<r/>", [](CXmlDocument& d) { return d.SetText(0, u"x"); }, false, u"<r/>"},
    {"TextOfComment", u"<r><!--c--></r>",
     [](CXmlDocument& d) { return Enter(d) && d.FindNode() == NodeComment && d.SetText(0, u"new"); }, true,
     u"<r><!--new--></r>"},
    // Removing
    {"RemoveElement", u"<r>\r\n<a/>\r\n<b>x</b>\r\n</r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNextElement(u"b") && d.RemoveElement() && d.GetName() == u"a";
     },
     true, u"<r>\r\n<a/>\r\n</r>"},
    {"RemoveFirstElement", u"<r><a><x/></a><b/></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNextElement(u"a") && d.RemoveElement() && d.GetName() == u"" &&
              d.FindNextElement() && d.GetName() == u"b";
     },
     true, u"<r><b/></r>"},
    {"RemoveChildElement", u"<r><a/><b/></r>",
     [](CXmlDocument& d) { return d.FindNextChild(u"b") && d.RemoveChildElement() && d.GetChildName() == u"a"; },
     true, u"<r><a/></r>"},
    {"RemoveNode", u"<r><a/><!--c--><b/></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNode(NodeComment) == NodeComment && d.RemoveNode() && d.GetName() == u"a" &&
              d.GetNodeKind() == NodeElement;
     },
     true, u"<r><a/><b/></r>"},
    {"RemoveNodeAfterText", u"<r>t<b/></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNode(NodeElement) == NodeElement && d.RemoveNode() && d.GetNodeKind() == NodeText &&
              d.GetText() == u"t";
     },
     true, u"<r>t</r>"},
    {"RemoveLoneEndTagClearsFault", u"<r><a/></x></r>",
     [](CXmlDocument& d) {
       return Enter(d) && d.FindNode(NodeLoneEndTag) == NodeLoneEndTag && d.GetName() == u"x" && d.RemoveNode() &&
              !(d.ElementAt(1)->flags & kElementFault);
     },
     true, u"<r><a/></r>"},
    {"RemoveRefusedWithoutCurrent", u"<r/>",
     [](CXmlDocument& d) { return d.RemoveElement() || d.RemoveChildElement() || d.RemoveNode(); }, false, u"<r/>"},
};

INSTANTIATE_TEST_SUITE_P(Edits, XmlEditTest, testing::ValuesIn(kEditCases), Label);

TEST(XmlEditingTest, NewElementPositionsAndOffsets) {
  CXmlDocument doc;
  doc.ParseText(u"<a/>");
  ASSERT_TRUE(doc.FindNextElement());
  ASSERT_TRUE(doc.AddElement(u"b", u"x<y", kXmlAsChild));
  const ElementEntry& b = *doc.ElementAt(doc.GetChildPosition());
  EXPECT_EQ(b.start, 5);
  EXPECT_EQ(doc.GetChildName(), u"b");
  EXPECT_EQ(doc.GetName(), u"a");
  EXPECT_EQ(doc.GetChildText(), u"x<y");

  // The table stays in step through a run of edits.
  ASSERT_TRUE(doc.AddElement(u"c", 1, kXmlAsChild));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPosition(), u"k", u"v"));
  ASSERT_TRUE(doc.AddElement(u"d", u"", kXmlAsChild));
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_FALSE(doc.FindNextChild(u"b"));  // b lies before the child position c
  doc.ResetPosition();
  ASSERT_TRUE(doc.FindNextChild(u"b"));
  ASSERT_TRUE(doc.RemoveChildElement());
  EXPECT_EQ(doc.GetDocumentText(), u"<a>\r\n<c k=\"v\">1<d/>\r\n</c>\r\n</a>");
  EXPECT_EQ(XmlTree(doc, true), XmlReparsedTree(doc));
  EXPECT_EQ(doc.GetElementPath(doc.ElementAt(doc.ElementAt(1)->firstChild)->firstChild), u"/a/c/d");
}

TEST(XmlEditingTest, NodeWalk) {
  CXmlDocument doc;
  doc.ParseText(
      u"<?xml version='1.0' encoding='utf-8'?>\r\n<r a='1'>t<!--c--><![CDATA[d]]><x/>\r\n</q><?p i?><1></r>");
  ASSERT_EQ(doc.FindNode(), NodeProcessingInstruction);
  EXPECT_EQ(doc.GetName(), u"xml");
  EXPECT_EQ(doc.GetAttribute(u"encoding"), u"utf-8");
  EXPECT_EQ(doc.GetAttributeName(0), u"version");
  EXPECT_EQ(doc.GetText(), u"xml version='1.0' encoding='utf-8'");
  EXPECT_EQ(doc.FindNode(), NodeWhitespace);
  EXPECT_EQ(doc.GetName(), u"#text");
  ASSERT_EQ(doc.FindNode(), NodeElement);
  EXPECT_EQ(doc.GetName(), u"r");
  EXPECT_EQ(doc.FindNode(), 0);

  ASSERT_TRUE(doc.EnterElement());
  std::vector<std::pair<int, std::u16string>> seen;
  for (int kind; (kind = doc.FindNode()) != 0;) seen.emplace_back(kind, doc.GetName() + u":" + doc.GetText());
  const std::vector<std::pair<int, std::u16string>> expected = {
      {NodeText, u"#text:t"},          {NodeComment, u"#comment:c"},
      {NodeCData, u"#cdata-section:d"}, {NodeElement, u"x:"},
      {NodeWhitespace, u"#text:\r\n"},  {NodeLoneEndTag, u"q:q"},
      {NodeProcessingInstruction, u"p:p i"}, {NodeFaultyMarkup, u":<1>"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(doc.GetName(), u"");  // the last node stays current
  ASSERT_TRUE(doc.LeaveElement());

  // A mask picks kinds; an element passed over stays the current element.
  doc.ResetPosition();
  ASSERT_TRUE(doc.FindNextElement() && doc.EnterElement());
  EXPECT_EQ(doc.FindNode(NodeLoneEndTag | NodeComment), NodeComment);
  EXPECT_EQ(doc.FindNode(NodeLoneEndTag | NodeComment), NodeLoneEndTag);
  EXPECT_EQ(doc.GetCurrentPosition(), doc.ElementAt(1)->firstChild);

  // DOCTYPE names read as the word after DOCTYPE.
  doc.ParseText(u"<!DOCTYPE velmo30 [<!ENTITY x 'y'>]><velmo30/>");
  ASSERT_EQ(doc.FindNode(), NodeDeclaration);
  EXPECT_EQ(doc.GetName(), u"velmo30");
}

TEST(XmlEditingTest, MarkupReads) {
  CXmlDocument doc;
  doc.ParseText(u"<r> <a>x<b/></a>\r\n<i/><i/></r>");
  ASSERT_TRUE(doc.FindNextElement() && doc.EnterElement() && doc.FindNextElement(u"a"));
  const int a = doc.GetCurrentPosition();
  EXPECT_EQ(doc.GetContentMarkup(a), u"x<b/>");
  EXPECT_EQ(doc.GetElementMarkup(a), u"<a>x<b/></a>\r\n");
  ASSERT_TRUE(doc.FindNextElement(u"i"));
  EXPECT_EQ(doc.GetElementPath(doc.GetCurrentPosition()), u"/r/i");
  EXPECT_EQ(doc.GetElementMarkup(doc.GetCurrentPosition()), u"<i/>");
  ASSERT_TRUE(doc.FindNextElement(u"i"));
  EXPECT_EQ(doc.GetElementPath(doc.GetCurrentPosition()), u"/r/i[2]");
  EXPECT_EQ(doc.GetContentMarkup(doc.GetCurrentPosition()), u"");
  EXPECT_EQ(doc.GetElementPath(0), u"");

  EXPECT_EQ(CXmlDocument::GetDeclaredEncoding(u"<?xml version='1.0' encoding='ISO-8859-1'?><a/>"), u"ISO-8859-1");
  EXPECT_EQ(CXmlDocument::GetDeclaredEncoding(u"  <?xml encoding=\"a&amp;b\"?>"), u"a&b");
  EXPECT_EQ(CXmlDocument::GetDeclaredEncoding(u"<?xml version='1.0'?><a encoding='x'/>"), u"");
  EXPECT_EQ(CXmlDocument::GetDeclaredEncoding(u"<a/><?xml encoding='x'?>"), u"");
  EXPECT_EQ(CXmlDocument::GetDeclaredEncoding(u"<?xml encoding='x"), u"x");
}

TEST(XmlEditingTest, EscapingAndCData) {
  EXPECT_EQ(CXmlDocument::EscapeText(u"a&amp;b&c", kXmlKeepReferences), u"a&amp;b&amp;c");
  EXPECT_EQ(CXmlDocument::EscapeText(u"a&amp;b&c", 0), u"a&amp;amp;b&amp;c");
  EXPECT_EQ(CXmlDocument::EscapeText(u"&#x41;&\u00e9t\u00e9;&;&a b;", kXmlKeepReferences),
            u"&#x41;&\u00e9t\u00e9;&amp;;&amp;a b;");
  EXPECT_EQ(CXmlDocument::EscapeText(u"<'\">", 0), u"&lt;'\"&gt;");
  EXPECT_EQ(CXmlDocument::EscapeText(u"<'\">", kXmlEscapeQuotes), u"&lt;&apos;&quot;&gt;");
  EXPECT_EQ(CXmlDocument::WrapCData(u"a]]>b"), u"<![CDATA[a]]]]><![CDATA[>b]]>");
  EXPECT_EQ(CXmlDocument::WrapCData(u""), u"<![CDATA[]]>");
}

TEST(XmlEditingTest, SavedPositions) {
  CXmlDocument doc;
  doc.ParseText(u"<r><a><x/></a><b/></r>");
  EXPECT_FALSE(doc.SavePosition(u""));
  EXPECT_TRUE(doc.SavePosition(u"top"));  // the document itself, as parent
  ASSERT_TRUE(doc.FindNextChild(u"a"));
  EXPECT_TRUE(doc.SavePosition(u"child-a"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_TRUE(doc.SavePosition(u"current-a"));
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_TRUE(doc.SavePosition(u"in-a"));  // nothing current: the parent a
  // Names summing to the same bucket are kept apart.
  EXPECT_TRUE(doc.SavePosition(u"ab"));
  EXPECT_TRUE(doc.SavePosition(u"ba"));

  EXPECT_FALSE(doc.RestorePosition(u"unknown"));
  ASSERT_TRUE(doc.RestorePosition(u"child-a"));
  EXPECT_EQ(doc.GetName(), u"r");
  EXPECT_EQ(doc.GetChildName(), u"a");
  ASSERT_TRUE(doc.RestorePosition(u"current-a"));
  EXPECT_EQ(doc.GetName(), u"a");
  EXPECT_EQ(doc.GetChildName(), u"");
  ASSERT_TRUE(doc.RestorePosition(u"in-a"));
  EXPECT_EQ(doc.GetName(), u"");
  EXPECT_TRUE(doc.FindNextElement(u"x"));
  ASSERT_TRUE(doc.RestorePosition(u"top"));
  EXPECT_TRUE(doc.FindNextElement(u"r"));

  // Removing a drops the positions that named it (or anything inside it).
  ASSERT_TRUE(doc.RestorePosition(u"current-a"));
  ASSERT_TRUE(doc.RemoveElement());
  EXPECT_FALSE(doc.RestorePosition(u"current-a"));
  EXPECT_FALSE(doc.RestorePosition(u"child-a"));
  EXPECT_TRUE(doc.RestorePosition(u"top"));

  // A parse discards them.
  doc.ParseText(u"<r/>");
  EXPECT_FALSE(doc.RestorePosition(u"top"));
}

// ---- Files ------------------------------------------------------------------------------------

class XmlFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xmlfileXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::u16string PathOf(const char* name) const { return Utf8ToWide((dir_ / name).string()); }
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(XmlFileTest, SaveAndLoadReportTheirCounts) {
  // 116 ASCII units and two of two bytes: 118 units, 120 bytes.
  const std::u16string text = u"<a>" + std::u16string(107, u'x') + u"\u00e9\u00e9</a>\r\n";
  ASSERT_EQ(text.size(), 118u);
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text));
  ASSERT_TRUE(doc.SaveFile(PathOf("a.xml")));
  EXPECT_EQ(doc.GetError(), u"118 wide chars to 120 bytes");
  EXPECT_EQ(Read("a.xml").size(), 120u);

  CXmlDocument loaded;
  ASSERT_TRUE(loaded.LoadFile(PathOf("a.xml")));
  EXPECT_EQ(loaded.GetError(), u"120 bytes to 118 wide chars");
  EXPECT_EQ(loaded.GetDocumentText(), text);
}

TEST_F(XmlFileTest, CharactersBeyondTheBmpRoundTrip) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(u"<a>\U0001F600 \u20ac</a>"));
  ASSERT_TRUE(doc.SaveFile(PathOf("e.xml")));
  EXPECT_EQ(Read("e.xml"), "<a>\xF0\x9F\x98\x80 \xE2\x82\xAC</a>");
  CXmlDocument loaded;
  ASSERT_TRUE(loaded.LoadFile(PathOf("e.xml")));
  ASSERT_TRUE(loaded.FindNextElement());
  EXPECT_EQ(loaded.GetText(), u"\U0001F600 \u20ac");
}

TEST_F(XmlFileTest, LoadDecodesLeniently) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"a\xC3(b", u"a?(b"},         // a broken sequence resumes at the breaking byte
      {"x\xE2\x82", u"x"},          // cut off by the end of the file
      {"a\xC0\x80z", u"a"},         // a decoded NUL ends the text
      {"\xFF\x80z", u"??z"},        // impossible lead bytes
      {"\xEF\xBB\xBF<a/>", u"\uFEFF<a/>"},  // the byte-order mark stays
  };
  for (const auto& [bytes, expected] : cases) {
    Write("l.xml", bytes);
    CXmlDocument doc;
    doc.LoadFile(PathOf("l.xml"));
    EXPECT_EQ(doc.GetDocumentText(), expected) << bytes;
  }
  CXmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(PathOf("l.xml")));  // text before the root is no fault
}

TEST_F(XmlFileTest, EmptyAndMissingFiles) {
  Write("empty.xml", "");
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(PathOf("empty.xml")));
  EXPECT_EQ(doc.GetDocumentText(), u"");
  EXPECT_EQ(doc.GetError(), u"0 bytes to 0 wide chars, Empty document");

  doc.ParseText(u"<keep/>");
  EXPECT_FALSE(doc.LoadFile(PathOf("missing.xml")));
  EXPECT_EQ(doc.GetError(), AnsiToWide(std::strerror(ENOENT), -1));
  EXPECT_EQ(doc.GetDocumentText(), u"<keep/>");

  EXPECT_FALSE(doc.SaveFile(Utf8ToWide(dir_.string())));  // a folder
  EXPECT_EQ(doc.GetError(), AnsiToWide(std::strerror(EISDIR), -1));

  Write("bad.xml", "<a><b></a>");
  EXPECT_FALSE(doc.LoadFile(PathOf("bad.xml")));
  EXPECT_EQ(doc.GetError(),
            u"10 bytes to 10 wide chars, End tag 'a' at offset 7 does not match start tag 'b' at offset 3");
}

TEST_F(XmlFileTest, SaveStopsAtNulAndMendsLoneSurrogates) {
  CXmlDocument doc;
  doc.ParseText(std::u16string(u"<a>\xD800x</a>\0tail", 14));
  ASSERT_TRUE(doc.SaveFile(PathOf("s.xml")));
  EXPECT_EQ(Read("s.xml"), "<a>\xEF\xBF\xBDx</a>");
  EXPECT_EQ(doc.GetError(), u"9 wide chars to 11 bytes");
}

}  // namespace
