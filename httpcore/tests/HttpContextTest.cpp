#include "httpcore/HttpContext.h"

#include <gtest/gtest.h>

#include "httpcore/tests/FakeIo.h"

namespace {

struct Request {
  CHttpContext ctx;
  FakeIo io;
  std::string head;
  std::string rest;

  explicit Request(std::deque<std::string> pieces) {
    ctx.Init();
    io.pieces = std::move(pieces);
    io.Install(ctx);
  }
  // Head, request line and body, as the dispatch reads them.
  int32_t Read() {
    if (ReadRequestHead(ctx, 0, 0, head, rest) != 0) return -1;
    if (ParseRequestHead(ctx, 0, head) != 0) return -1;
    return ReadRequestBody(ctx, 0, 0, rest);
  }
};

TEST(HttpContextTest, HeadSplitAcrossReadsIsReadWholeAndTheRestStartsTheBody) {
  Request r({"POST /process?x=1&y HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r", "\nab=", "cd"});
  ASSERT_EQ(0, r.Read());
  EXPECT_EQ("/process", r.ctx.path);
  EXPECT_EQ("/process?x=1&y", r.ctx.requestTarget);
  EXPECT_EQ(kMethodPost, r.ctx.method);
  EXPECT_EQ("1", r.ctx.queryParams["x"]);
  EXPECT_EQ(1u, r.ctx.queryParams.size());
  EXPECT_EQ("a", r.ctx.RequestHeader("Host"));
  EXPECT_EQ(5, r.ctx.contentLength);
  EXPECT_EQ("cd", r.ctx.formParams["ab"]);
}

TEST(HttpContextTest, RequestLineWithoutHeadersParses) {
  Request r({"GET /index.html HTTP/1.0\r\n\r\n"});
  ASSERT_EQ(0, r.Read());
  EXPECT_EQ("GET /index.html HTTP/1.0\r\n", r.head);
  EXPECT_TRUE(r.ctx.IsGet());
  EXPECT_EQ("/index.html", r.ctx.GetPath());
}

TEST(HttpContextTest, MalformedHeadsFailWithoutReply) {
  const char* heads[] = {
      "GET /a HTTP/1.1\r\nX-Test:1\r\n\r\n",             // no blank after the colon
      "GET /a HTTP/1.1\r\nX-Test:1\r\nHost: b\r\n\r\n",  // ": " of the next line does not count
      "GET /a HTTP/1.1\r\n: empty\r\n\r\n",              // empty name
      "GET /a HTTP/2.0\r\nHost: b\r\n\r\n",              // unknown version
      "PUT /a HTTP/1.1\r\nHost: b\r\n\r\n",              // neither GET nor POST
      "GET HTTP/1.1\r\n\r\n",                            // no target
      "AB\r\n\r\n",                                      // too short
  };
  for (const char* head : heads) {
    Request r({head});
    EXPECT_EQ(-1, r.Read()) << head;
  }
}

TEST(HttpContextTest, HeaderNamesCompareWithoutCase) {
  Request r({"POST /x HTTP/1.1\r\ncontent-length: 3\r\nCONNECTION: keep-alive\r\n\r\na=b"});
  ASSERT_EQ(0, r.Read());
  EXPECT_EQ(3, r.ctx.contentLength);
  EXPECT_EQ("b", r.ctx.formParams["a"]);
  EXPECT_EQ("keep-alive", r.ctx.RequestHeader("Connection"));
}

TEST(HttpContextTest, GetBodyIsReadAndExtraBytesAreDropped) {
  Request r({"GET /a HTTP/1.1\r\nContent-Length: 4\r\n\r\na=1&b=2"});
  ASSERT_EQ(0, r.Read());
  EXPECT_EQ(1u, r.ctx.formParams.size());
  EXPECT_EQ("1", r.ctx.formParams["a"]);
}

TEST(HttpContextTest, BodyKeepsOnlyTheBytesBeforeANulOfEachPiece) {
  Request r({"POST /a HTTP/1.1\r\nContent-Length: 6\r\n\r\n", std::string("a=1\0zz", 6), "&b=2"});
  ASSERT_EQ(0, r.Read());
  EXPECT_EQ((HttpTextMap{{"a", "1"}, {"b", ""}}), r.ctx.formParams);
}

TEST(HttpContextTest, BodyThatStopsEarlyFails) {
  Request r({"POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\na=1"});
  EXPECT_EQ(-1, r.Read());
}

TEST(HttpContextTest, NegativeOrHugeLengthIsRefusedBeforeReading) {
  for (const char* length : {"-5", "4294967295", "300000000"}) {
    Request r({std::string("POST /a HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\na=1"});
    EXPECT_EQ(kBodyTooLarge, r.Read()) << length;
  }
}

TEST(HttpContextTest, HeadLargerThanTheLimitFails) {
  Request r({"GET /a HTTP/1.1\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n"});
  EXPECT_EQ(-1, r.Read());
  Request endless({"GET /a HTTP/1.1\r\n", std::string(40000, 'x'), std::string(40000, 'x')});
  EXPECT_EQ(-1, endless.Read());
}

TEST(HttpContextTest, ParseFormParamsPairs) {
  struct Case {
    const char* text;
    HttpTextMap expected;
  } cases[] = {
      {"a=1&b", {{"a", "1"}}},
      {"a&b=2", {{"a&b", "2"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"=x", {{"", "x"}}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a%41=%42", {{"a%41", "%42"}}},
  };
  for (const Case& c : cases) {
    HttpTextMap map;
    ParseFormParams(c.text, map);
    EXPECT_EQ(c.expected, map) << c.text;
  }
  HttpTextMap bounded;
  ParseFormParams("a=1&b=2&c=3&a=4", bounded, 2);
  EXPECT_EQ((HttpTextMap{{"a", "4"}, {"b", "2"}}), bounded);
}

TEST(HttpContextTest, UrlDecodeTurnsPlusToBlankBeforeEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41", "A"},  {"a+b", "a b"}, {"%2B", "+"},   {"%2b%2B+", "++ "},   {"100%", "100%"},
      {"%4", "%4"},  {"%-1x", "%-1x"}, {"%C3%A9", "\xC3\xA9"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, UrlDecode(c.in)) << c.in;
}

TEST(HttpContextTest, HexPairToByteValues) {
  EXPECT_EQ(0x4F, HexPairToByte('4', 'f'));
  EXPECT_EQ(0xAB, HexPairToByte('A', 'b'));
  EXPECT_EQ(static_cast<uint8_t>((16 * ('G' - 55) + 0) & 0xFF), HexPairToByte('g', '0'));
}

TEST(HttpContextTest, Base64OfBasicCredentials) {
  struct Case {
    const char* in;
    std::string out;
    size_t size;
  } cases[] = {
      {"YWRtaW46c2VjcmV0", "admin:secret", 13},
      {"YWRtaW46cGE6c3M=", "admin:pa:ss", 13},
      {"YQ==", "a", 4},
      {"YWI", "ab", 4},
      {"Y", "", 4},
      {"", "", 1},
      {"YW Jj", "a", 4},
  };
  for (const Case& c : cases) {
    std::string_view in = c.in;
    EXPECT_EQ(c.size, Base64DecodedSize(in)) << c.in;
    std::string buffer(Base64DecodedSize(in), 'x');
    size_t n = Base64DecodeToBuffer(buffer.data(), in);
    EXPECT_EQ(c.out, buffer.substr(0, n)) << c.in;
    EXPECT_EQ('\0', buffer[n]);
  }
}

TEST(HttpContextTest, ReplaceInTextNeverRescansInsertedText) {
  std::string text = "##A## and ##A##";
  CHttpContext::ReplaceInText(text, "##A##", "##A####A##");
  EXPECT_EQ("##A####A## and ##A####A##", text);
  CHttpContext::ReplaceInText(text, "", "x");
  EXPECT_EQ("##A####A## and ##A####A##", text);
}

}  // namespace
