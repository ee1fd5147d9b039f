// Arbitrary input is a normal input: random units, random markup and damaged documents go
// through the parser, every read and a few edits without a fault.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text/CharsetConvert.h"
#include "xml/XmlDocument.h"
#include "xml/tests/XmlExercise.h"

namespace {

const std::u16string kPieces[] = {
    u"<", u">", u"/", u"</", u"/>", u"<a", u"<b", u"</a>", u"</b>", u"<a>", u"<b/>", u"=", u"'", u"\"", u" ",
    u"\r\n", u"<!--", u"-->", u"<![CDATA[", u"]]>", u"<?", u"?>", u"<!DOCTYPE r [", u"<!ENTITY", u"]>", u"&",
    u"&amp;", u"&#x1F600;", u"&#", u";", u"x", u"k=v", u"k='v'", u"\U0001F600", u"\xD800", u"\0", u"!", u"-",
};

const std::u16string kDocuments[] = {
    u"<?xml version='1.0' encoding='utf-8'?>\r\n<velmo30 error=\"\"><job id='1'><printer>P &amp; Q</printer>"
    u"<pages>3</pages><Images><Image type='png' source='a'/></Images></job></velmo30>",
    u"<!DOCTYPE r [<!ENTITY x 'y>'><!-- > -->]><r a=\"1\" b c=d><![CDATA[<x>]]><e/>t<!--c--><?p q?></r>",
};

std::u16string RandomInput(std::mt19937& rng, int round) {
  std::u16string text;
  std::uniform_int_distribution<int> length(0, 200);
  const int n = length(rng);
  switch (round % 3) {
    case 0:  // any units
      for (int i = 0; i < n; ++i) text += static_cast<char16_t>(rng() & ((rng() & 1) ? 0x7F : 0xFFFF));
      break;
    case 1:  // markup pieces
      for (int i = 0; i < n / 3; ++i) text += kPieces[rng() % std::size(kPieces)];
      break;
    default: {  // a real document, damaged in a few places
      text = kDocuments[rng() % std::size(kDocuments)];
      for (int i = 0, k = 1 + static_cast<int>(rng() % 4); i < k && !text.empty(); ++i) {
        const size_t at = rng() % text.size();
        if (rng() & 1)
          text.erase(at, 1 + rng() % 8);
        else
          text.insert(at, kPieces[rng() % std::size(kPieces)]);
      }
    }
  }
  return text;
}

TEST(XmlRandomInputTest, ParserReadsAndEditsSurviveAnyInput) {
  std::mt19937 rng(20240521);
  for (int round = 0; round < 3000; ++round) {
    const std::u16string text = RandomInput(rng, round);
    CXmlDocument doc;
    doc.ParseText(text);
    const std::string fault = ExerciseXmlDocument(doc);
    ASSERT_EQ(fault, "") << "round " << round << ": " << WideToUtf8NoThrow(text);
  }
}

TEST(XmlRandomInputTest, RealDocumentsPassTheChecks) {
  for (const auto& text : kDocuments) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.ParseText(text));
    EXPECT_EQ(ExerciseXmlDocument(doc), "");
  }
}

}  // namespace
