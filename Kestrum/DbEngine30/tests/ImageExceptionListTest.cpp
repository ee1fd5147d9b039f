#include "Kestrum/DbEngine30/ImageExceptionList.h"

#include <gtest/gtest.h>

namespace {

const ImageExceptionList kBefore = {{7, 8}};

struct ReadCase {
  const char* what;
  std::u16string text;
  ImageExceptionList expected;
};

TEST(ImageExceptionListTest, ReadsOnlyVersion43Documents) {
  const ReadCase cases[] = {
      {"default text is empty", std::u16string(kEmptyImageExceptionsXml), {}},
      {"entries in order, duplicates kept",
       u"<ExceptionsSaveImage version=\"4.3\"><ExceptionSaveImage type=\"2\" id=\"10\" />"
       u"<ExceptionSaveImage type=\"1\" id=\"5\"/><ExceptionSaveImage type=\"1\" id=\"5\"/></ExceptionsSaveImage>",
       {{2, 10}, {1, 5}, {1, 5}}},
      {"root of another name", u"<Other version='4.3'><ExceptionSaveImage type='3' id='4'/></Other>", {{3, 4}}},
      {"zero, missing or non-numeric values skipped, other elements passed over",
       u"<ExceptionsSaveImage version=\"4.3\"><ExceptionSaveImage type=\"0\" id=\"1\"/><ExceptionSaveImage id=\"1\"/>"
       u"<ExceptionSaveImage type=\"x\" id=\"1\"/><Other type=\"1\" id=\"1\"/>"
       u"<ExceptionSaveImage type=\" 6\" id=\"9z\"/></ExceptionsSaveImage>",
       {{6, 9}}},
      {"negative type kept", u"<ExceptionsSaveImage version=\"4.3\"><ExceptionSaveImage type=\"-1\" id=\"2\"/>"
                             u"</ExceptionsSaveImage>",
       {{0xFFFFFFFFu, 2}}},
      {"version 4.30", u"<ExceptionsSaveImage version=\"4.30\"></ExceptionsSaveImage>", kBefore},
      {"version 4.2", u"<ExceptionsSaveImage version=\"4.2\"></ExceptionsSaveImage>", kBefore},
      {"empty text", u"", kBefore},
      {"not well-formed", u"<ExceptionsSaveImage version=\"4.3\"><ExceptionSaveImage type=\"1\" id=\"2\">", kBefore},
      {"two roots", u"<a version=\"4.3\"/><b version=\"4.3\"/>", kBefore},
  };
  for (const auto& c : cases) {
    ImageExceptionList list = kBefore;
    ImageExceptionsFromXml(list, c.text);
    EXPECT_EQ(list, c.expected) << c.what;
  }
}

TEST(ImageExceptionListTest, WritesTheStoredFormAndReadsItBack) {
  EXPECT_EQ(ImageExceptionsToXml({}), u"<ExceptionsSaveImage version=\"4.3\">\n</ExceptionsSaveImage>");
  ImageExceptionList list = {{0xFFFFFFFFu, 2}, {3, 4}, {3, 4}};
  std::u16string text = ImageExceptionsToXml(list);
  EXPECT_EQ(text,
            u"<ExceptionsSaveImage version=\"4.3\">\n<ExceptionSaveImage type=\"-1\" id=\"2\" />\n"
            u"<ExceptionSaveImage type=\"3\" id=\"4\" />\n<ExceptionSaveImage type=\"3\" id=\"4\" />\n"
            u"</ExceptionsSaveImage>");
  ImageExceptionList back = {{9, 9}};
  ImageExceptionsFromXml(back, text);
  EXPECT_EQ(back, list);
}

}  // namespace
