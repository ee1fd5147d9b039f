#include "Kestrum/DbWeb30/XmlToJson.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "platform/text/CharsetConvert.h"

namespace {

struct Case {
  const char* xml;
  const char* json;
};

TEST(XmlToJsonTest, Shapes) {
  const Case cases[] = {
      {"<a/>", R"({"a":null})"},
      {"<a>text</a>", R"({"a":"text"})"},
      {"<a><![CDATA[x<y]]></a>", R"({"a":{"#text":"x<y"}})"},
      {"<a k=\"1\">t</a>", R"({"a":{"#text":"t","@k":"1"}})"},
      {"<a k=\"1\"><![CDATA[t]]></a>", R"({"a":{"@k":"1","#text":"t"}})"},
      {"<a k=\"1\" m=\"2\"/>", R"({"a":{"@k":"1","@m":"2"}})"},
      {"<a><b>1</b><b>2</b></a>", R"({"a":{"b":["1","2"]}})"},
      {"<a><b>1</b><b>2</b><b/></a>", R"({"a":{"b":["1","2",null]}})"},
      {"<a>one<b/>two</a>", R"({"a":{"b":null,"#text":["one","two"]}})"},
      {"<a><x>1</x><y>2</y><x>3</x></a>", R"({"a":{"y":"2","x":["1","3"]}})"},
      // The last member takes the place of the one that repeats.
      {"<a><x>1</x><y>2</y><z>3</z><x>4</x></a>", R"({"a":{"z":"3","y":"2","x":["1","4"]}})"},
      {"<a>\r\n\t<b>7</b>\r\n</a>", R"({"a":{"b":"7"}})"},
      {"<a n=\"12\"><b>3.5</b><c>true</c></a>", R"({"a":{"@n":"12","b":"3.5","c":"true"}})"},
      {"<a b=\"x\"><b>y</b></a>", R"({"a":{"@b":"x","b":"y"}})"},
      {"<a>&amp;&lt;&#65;&#x263a;</a>", "{\"a\":\"&<A\xe2\x98\xba\"}"},
      {"<a>\"q\" \\ </a>", R"({"a":"\"q\" \\ "})"},
      {"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<!-- c --><velmo30><x>1</x></velmo30>",
       R"({"velmo30":{"x":"1"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlToJson(c.xml), c.json) << c.xml;
}

TEST(XmlToJsonTest, KeepsEveryCharacter) {
  // Characters outside the ANSI code page, a surrogate pair and a control character.
  const std::string xml = "<u n=\"\xd0\x96\xf0\x9f\x98\x80\">\xe4\xb8\xad\x01</u>";
  const std::string json = XmlToJson(xml);
  EXPECT_EQ(json, "{\"u\":{\"#text\":\"\xe4\xb8\xad\\u0001\",\"@n\":\"\xd0\x96\xf0\x9f\x98\x80\"}}");
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_STREQ(doc["u"]["@n"].GetString(), "\xd0\x96\xf0\x9f\x98\x80");
}

TEST(XmlToJsonTest, WideRepliesKeepEveryCharacter) {
  EXPECT_EQ(XmlReplyToJson(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><name>\u20ac \U0001F600 \u0142</name></velmo30>"),
            u"{\"velmo30\":{\"name\":\"\u20ac \U0001F600 \u0142\"}}");
  // What can't be converted is answered with an error object, never an empty reply.
  EXPECT_EQ(XmlReplyToJson(u"<a>&#xD800;</a>"), kJsonConversionError);
}

TEST(XmlToJsonTest, DeepNestingIsRefusedBeforeParsing) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a x='>'>";
  deep += "text";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_EQ(XmlToJson(deep), "");
  EXPECT_EQ(XmlReplyToJson(u"<velmo30><s>" + Utf8ToWide(deep) + u"</s></velmo30>"), kJsonConversionError);

  // Up to the bound it converts; comments, CDATA and self-closing tags add no level.
  std::string bounded = "<?xml version=\"1.0\"?><!-- <a><a> -->";
  for (size_t i = 0; i < kMaxXmlToJsonDepth - 1; ++i) bounded += "<a><b/><![CDATA[<c>]]>";
  for (size_t i = 0; i < kMaxXmlToJsonDepth - 1; ++i) bounded += "</a>";
  EXPECT_NE(XmlToJson(bounded), "");
}

TEST(XmlToJsonTest, TextThatIsNotWellFormedGivesNothing) {
  EXPECT_EQ(XmlToJson("<a><b></a"), "");
  EXPECT_EQ(XmlToJson("<a>&#xZZ;</a>"), "");
  EXPECT_EQ(XmlToJson(""), "{}");
}

}  // namespace
