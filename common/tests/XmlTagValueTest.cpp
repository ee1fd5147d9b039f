#include "common/XmlTagValue.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/CharsetConvert.h"

namespace {

struct Case {
  const char16_t* text;
  const char16_t* type;
  bool ok;
  const char16_t* message;
};

TEST(XmlTagValueTest, ChecksTheValueBetweenTheTags) {
  const Case cases[] = {
      {u"<r><Id>42</Id></r>", u"int", true, u"OK"},
      {u"<Id>007</Id>", u"int", true, u"OK"},
      {u"<Id>-1</Id>", u"int", false, u"Non int tag <Id>"},
      {u"<Id>+1</Id>", u"int", false, u"Non int tag <Id>"},
      {u"<Id> 5\r\n</Id>", u"int", true, u"OK"},  // the value is trimmed before its type test
      {u"<Id>5 6</Id>", u"int", false, u"Non int tag <Id>"},
      {u"<Id>1.0</Id>", u"int", false, u"Non int tag <Id>"},
      {u"<Id>\uFF11</Id>", u"int", false, u"Non int tag <Id>"},  // a full-width digit is no digit
      {u"<Id>1.5e3</Id>", u"float", true, u"OK"},
      {u"<Id>-0.25</Id>", u"double", true, u"OK"},
      {u"<Id> 2.5</Id>", u"float", true, u"OK"},  // leading blanks are read over
      {u"<Id>12abc</Id>", u"float", false, u"Non float tag <Id>"},
      {u"<Id>2.5 </Id>", u"double", true, u"OK"},
      {u"<Id>1,5</Id>", u"float", false, u"Non float tag <Id>"},
      {u"<Id>anything</Id>", u"string", true, u"OK"},
      {u"<Id> x </Id>", u"other", true, u"OK"},
      {u"<Id> \t\r\n </Id>", u"string", false, u"Empty tag <Id>"},
      {u"<Id></Id>", u"int", false, u"Empty tag <Id>"},
      {u"<Name>5</Name>", u"int", false, u"Not found tag <Id>"},
      {u"<Id>5", u"int", false, u"Not found tag </Id>"},
      // The close must follow the open: one before it leaves nothing between them.
      {u"</Id><Id>5", u"int", false, u"Empty tag <Id>"},
      // The first open and the close after it.
      {u"<Id>1</Id><Id>x</Id>", u"int", true, u"OK"},
  };
  for (const Case& c : cases) {
    std::u16string message = u"before";
    EXPECT_EQ(ValidateXmlTagValue(c.text, u"<Id>", u"</Id>", c.type, message), c.ok) << WideToUtf8NoThrow(c.text);
    EXPECT_EQ(message, c.message) << WideToUtf8NoThrow(c.text);
  }
}

}  // namespace
