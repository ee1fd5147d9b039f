// The connector's document read as it arrives gives what the handler's own decoding of the
// whole field gives, however the body is cut into pieces, with the spool data in its file.
#include "Kestrum/http/ConnectorUpload.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

namespace {

// The field as the handler decodes it from a whole body.
std::u16string WholeDecoding(const std::string& body, const std::string& field) {
  HttpTextMap form;
  ParseFormParams(body, form);
  auto it = form.find(field);
  if (it == form.end()) return {};
  try {
    return UnescapeUnicode(WideToUtf8(Utf8ToWide(UrlDecode(it->second))));
  } catch (...) {
    return {};
  }
}

struct Streamed {
  std::u16string document;
  std::string spool;
  bool spoolTaken = false;
  HttpTextMap fields;
};

Streamed Stream(const std::string& body, const std::string& field, bool spool, size_t piece) {
  Streamed out;
  FILE* file = spool ? tmpfile() : nullptr;
  CConnectorUpload upload(field, file ? fileno(file) : -1, 100);
  for (size_t at = 0; at < body.size(); at += piece) upload.Feed(body.data() + at, std::min(piece, body.size() - at));
  EXPECT_TRUE(upload.Finish());
  out.document = upload.TakeDocument();
  out.spoolTaken = upload.SpoolTaken();
  out.fields = upload.Fields();
  if (file) {
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) out.spool.append(buffer, got);
    fclose(file);
    EXPECT_EQ(out.spool.size(), upload.SpoolBytes());
  }
  return out;
}

std::string Escaped(const std::u16string& xml) { return EscapeUnicode(xml); }

TEST(ConnectorUploadTest, DocumentMatchesTheWholeDecoding) {
  const std::string field = "process_image30";
  const std::string doc = Escaped(u"<?xml version =\"1.0\"?><process_image><JobGUID>g\u00e9\U0001F600</JobGUID>"
                                  u"<Images black=\"2\"><Image source=\"QUJD\"/></Images></process_image>");
  const std::string bodies[] = {
      field + "=" + doc,
      "a=1&" + field + "=" + doc + "&b=2",
      field + "=" + doc + "&" + field + "=" + Escaped(u"<x>second</x>"),  // the last one counts
      field + "=0041" + doc,                       // a piece before the first separator counts
      field + "=0041",                             // no separator: nothing at all
      field + "=%5Cu0041%5cu0042%5G%%5Cu0043+\\u00",  // URL escapes, a stray "%", a short piece
      field + "=\\u0041\\\\u0042\\u00zz\\u004",   // backslashes, bad hex, a short last piece
      field + "=\\u0041%C3%A9\\u0042",            // UTF-8 inside a piece spoils only that piece
      field + "=\\u0041%C3\\u0042",               // not UTF-8: the field is empty
      field + "=\\u0041%00\\u0042",               // a NUL cuts the text
      field + "=\\u003c\\u0061\\u0020" + std::string(100, 'x') + "\\u003e",  // a long tag
      "x" + field + "=" + doc,                    // another field
  };
  for (const std::string& body : bodies) {
    const std::u16string expected = WholeDecoding(body, field);
    for (size_t piece : {size_t(1), size_t(5), size_t(7), body.size()}) {
      Streamed got = Stream(body, field, false, piece);
      EXPECT_EQ(WideToUtf8NoThrow(got.document), WideToUtf8NoThrow(expected)) << body << " in pieces of " << piece;
      EXPECT_EQ(got.document.size(), expected.size()) << body;
    }
  }
  Streamed fields = Stream("a=1&" + field + "=" + doc + "&b=x%2By&c", field, false, 3);
  EXPECT_EQ(fields.fields, (HttpTextMap{{"a", "1"}, {"b", "x%2By"}}));
}

TEST(ConnectorUploadTest, SpoolDataGoesToTheFile) {
  const std::string field = "process_spooler30";
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string base64 = Base64Encode(bytes);
  struct Case {
    std::u16string content;
    std::string spool;
  } cases[] = {
      {Utf8ToWide(base64), bytes},
      {Utf8ToWide(base64.substr(0, 10) + "\r\n" + base64.substr(10)), bytes},  // white space is skipped
      {u"QU&#74;D&amp;RA==", Base64Decode("QUJDRA==")},                    // references decoded
      {u"QUJDRA", Base64Decode("QUJDRA")},                                    // a short last group
      {u"", ""},
  };
  for (const Case& c : cases) {
    const std::u16string head = u"<?xml version =\"1.0\"?><process_spooler>\r\n<JobGUID>g</JobGUID><Spooler>";
    const std::u16string tail = u"</Spooler>\r\n<SpoolerMD5>AB</SpoolerMD5></process_spooler>";
    const std::string body = field + "=" + Escaped(head + c.content + tail);
    for (size_t piece : {size_t(1), size_t(4096)}) {
      Streamed got = Stream(body, field, true, piece);
      EXPECT_TRUE(got.spoolTaken);
      EXPECT_EQ(got.spool, c.spool);
      EXPECT_EQ(WideToUtf8NoThrow(got.document), WideToUtf8NoThrow(head + tail));
    }
  }
  // Only the first Spooler element, and not an empty one, is taken.
  const std::string two =
      field + "=" + Escaped(u"<p><Spooler/><Spooler a=\"1\">QUJD</Spooler><Spooler>REVG</Spooler></p>");
  Streamed got = Stream(two, field, true, 3);
  EXPECT_EQ(got.spool, "ABC");
  EXPECT_EQ(WideToUtf8NoThrow(got.document), "<p><Spooler/><Spooler a=\"1\"></Spooler><Spooler>REVG</Spooler></p>");
  // A document that is not UTF-8 is empty and hands over no spool data.
  Streamed spoiled = Stream(field + "=" + Escaped(u"<p><Spooler>QUJD</Spooler>") + "%FF", field, true, 5);
  EXPECT_FALSE(spoiled.spoolTaken);
  EXPECT_TRUE(spoiled.document.empty());
}

}  // namespace
