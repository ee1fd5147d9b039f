#include "deskutil/XmlLookup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlLookupTest, ReplyHasError) {
  const struct {
    const char* what;
    std::u16string reply;
    bool error;
  } cases[] = {
      {"not xml", u"Could not open pipe. GLE=2", true},
      {"empty", u"", true},
      {"not well-formed", u"<velmo30><ok/>", true},
      {"two top-level elements", u"<velmo30/><velmo30/>", true},
      {"an error element is not the attribute", u"<?xml version=\"1.0\"?><velmo30><error/></velmo30>", false},
      {"error attribute", u"<velmo30 error=\"Unknown user\"/>", true},
      {"empty error attribute", u"<velmo30 error=\"\"><x/></velmo30>", false},
      {"no error attribute", u"<velmo30 result=\"1\"/>", false},
      {"another root with an error", u"<reply error=\"x\"/>", false},
      {"root name case matters", u"<Velmo30 error=\"x\"/>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyHasError(c.reply), c.error) << c.what;
}

TEST(XmlLookupTest, FindXmlElementTextAfter) {
  const std::u16string doc = u"<r><b>before</b><a><b>inside</b></a><b>after</b></r>";
  const struct {
    const char* what;
    std::u16string xml;
    const char16_t* anchor;
    const char16_t* tag;
    bool found;
    const char16_t* text;
  } cases[] = {
      {"a b before the anchor is passed over", doc, u"a", u"b", true, u"inside"},
      {"anchor and tag one name: the first", doc, u"b", u"b", true, u"before"},
      {"the anchor itself does not count as the tag", doc, u"a", u"a", true, u""},
      {"after the anchor's subtree", u"<r><b>1</b><a/><x><b>2</b></x></r>", u"a", u"b", true, u"2"},
      {"empty text found", u"<r><a/><b></b></r>", u"a", u"b", true, u""},
      {"no anchor", doc, u"zz", u"b", false, u"untouched"},
      {"no tag after the anchor", u"<r><b>1</b><a/></r>", u"a", u"b", false, u"untouched"},
      {"the root is no anchor", u"<a><b>1</b></a>", u"a", u"b", false, u"untouched"},
      {"case matters", doc, u"A", u"b", false, u"untouched"},
      {"not xml", u"text", u"a", u"b", false, u"untouched"},
  };
  for (const auto& c : cases) {
    std::u16string text = u"untouched";
    EXPECT_EQ(FindXmlElementTextAfter(c.xml, c.anchor, c.tag, text), c.found) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

}  // namespace
