#include "httpcore/ResponseWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "httpcore/HttpContext.h"
#include "httpcore/tests/FakeIo.h"
#include "testsupport/TempFolder.h"

namespace {

struct Reply {
  CHttpContext ctx;
  FakeIo io;
  Reply() {
    ctx.Init();
    io.Install(ctx);
  }
};

TEST(ResponseWriterTest, OkReplySortsHeadersAndAddsConnection) {
  Reply r;
  r.ctx.GetReplyHeaders()["Content-Type"] = "text/xml";
  r.ctx.GetReplyHeaders()["Cache-Control"] = "no-store";
  r.ctx.GetReplyHeaders()["Content-Length"] = "2";
  r.ctx.AppendReply("ok");
  EXPECT_EQ(0, out_commit(r.ctx, kReplyOk));
  EXPECT_EQ(
      "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Length: 2\r\nContent-Type: text/xml\r\n"
      "Connection: close\r\n\r\nok",
      r.io.sent);
  EXPECT_EQ(0u, r.ctx.GetReplySize());
}

TEST(ResponseWriterTest, FixedRepliesReplaceTheBodyAndSetKeepAlive) {
  struct Case {
    int32_t kind;
    bool keepAliveBefore;
    bool secure;
    std::string sent;
    bool keepAliveAfter;
  } cases[] = {
      {kReplyOk, false, false, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nbody", false},
      {kReplyOk, true, false, "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\nbody", true},
      {kReplyLengthRequired, true, false, "HTTP/1.0 411 Length Required\r\nConnection: close\r\n\r\n", false},
      {kReplyUnauthorized, true, false,
       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\", "
       "accept-charset=\"UTF-8\"\r\nSet-Cookie: Logged=on; SameSite=Strict\r\nConnection: close\r\n\r\n",
       false},
      {kReplyUnauthorized, false, true,
       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmora Secure Area\", "
       "accept-charset=\"UTF-8\"\r\nSet-Cookie: Logged=on; SameSite=Strict; Secure\r\nConnection: close\r\n\r\n",
       false},
      {kReplyNotModified, true, false, "HTTP/1.0 304 Not Modified\r\nConnection: Keep-Alive\r\n\r\n", true},
      {kReplyNotModified, false, false, "HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n", false},
      {kReplyNotFound, false, false, "HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\nbody", false},
      {kReplyTooLarge, true, false, "HTTP/1.0 413 Payload Too Large\r\nConnection: close\r\n\r\n", false},
      {99, true, false, "body", true},
  };
  for (const Case& c : cases) {
    Reply r;
    r.ctx.keepAlive = c.keepAliveBefore;
    r.ctx.secureTransport = c.secure;
    r.ctx.AppendReply("body");
    EXPECT_EQ(0, out_commit(r.ctx, c.kind));
    EXPECT_EQ(c.sent, r.io.sent) << c.kind;
    EXPECT_EQ(c.keepAliveAfter, r.ctx.keepAlive) << c.kind;
  }
  Reply raw;
  raw.ctx.keepAlive = true;
  EXPECT_EQ(0, out_commit(raw.ctx, kReplyRaw, std::string("HTTP/1.1 301 Moved\r\n\r\n")));
  EXPECT_EQ("HTTP/1.1 301 Moved\r\n\r\n", raw.io.sent);
  EXPECT_FALSE(raw.ctx.keepAlive);
}

TEST(ResponseWriterTest, HeaderValuesCannotSplitTheHead) {
  Reply r;
  r.ctx.GetReplyHeaders()["Content-Disposition"] = "attachment; filename=\"a\r\nSet-Cookie: x=1\"";
  out_commit(r.ctx, kReplyOk);
  EXPECT_EQ(std::string::npos, r.io.sent.find("\r\nSet-Cookie"));
}

TEST(ResponseWriterTest, WouldBlockIsRetriedNineTimesButNotTen) {
  Reply nine;
  nine.io.failSends = 9;
  nine.ctx.AppendReply("x");
  EXPECT_EQ(0, out_commit(nine.ctx, kReplyOk));
  EXPECT_NE(std::string::npos, nine.io.sent.find("\r\n\r\nx"));

  Reply ten;
  ten.io.failSends = 10;
  EXPECT_EQ(-1, out_commit(ten.ctx, kReplyOk));
  EXPECT_TRUE(ten.io.sent.empty());

  Reply broken;
  broken.io.failSendsHard = 1;
  EXPECT_EQ(-1, out_commit(broken.ctx, kReplyOk));
}

TEST(ResponseWriterTest, MimeTypes) {
  struct Case {
    const char* name;
    const char* type;
    int32_t kind;
  } cases[] = {
      {"LOGO.PNG", "image/png", 6},       {"archive.tar.GZ", "text/plain", 7},
      {"README", "text/plain", 7},        {"file.", "text/plain", 7},
      {"icon.svg", "image/svg+xml", 6},   {"a.jpeg", "image/jpg", 6},
      {"index.html", "text/html", 7},     {"app.js", "application/javascript", 7},
      {"f.woff2", "application/font-woff2", 6},
  };
  for (const Case& c : cases) {
    int32_t kind = -1;
    EXPECT_EQ(c.type, GetMimeType(c.name, kind)) << c.name;
    EXPECT_EQ(c.kind, kind) << c.name;
  }
}

TEST(ResponseWriterTest, HttpDates) {
  EXPECT_EQ("Thu, 1 Jan 1970 00:00:00 GMT", FormatHttpDate(0));
  EXPECT_EQ("Wed, 12 Jun 2024 08:05:09 GMT", FormatHttpDate(1718179509));
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", FormatCookieDate(0));
  EXPECT_EQ("-1", LongToText(-1));
}

TEST(ResponseWriterTest, TextFilesLoseCrBeforeLfAndTemplatesGetTokens) {
  TempFolder dir;
  dir.Write("page.html", "a\r\nb\rc ##X## \x1A tail");
  dir.Write("page.Htm", "##X##");
  dir.Write("page.HTM", "##X##");
  dir.Write("raw.png", std::string("\x89PNG\r\n\0\x1A", 8));
  for (auto [name, expected] : {std::pair<const char*, std::string>{"page.html", "a\nb\rc Y "},
                                {"page.Htm", "##X##"},
                                {"page.HTM", "Y"}}) {
    Reply r;
    r.ctx.SetTemplateToken("##X##", "Y");
    r.ctx.SetReplyFile(dir.Path(name), kContentText);
    EXPECT_EQ(0, ReadFileToReply(r.ctx));
    EXPECT_EQ(expected, r.ctx.reply) << name;
    EXPECT_FALSE(r.ctx.replyFileMissing);
  }
  Reply bin;
  bin.ctx.SetReplyFile(dir.Path("raw.png"), kContentBinary);
  EXPECT_EQ(6, ReadFileToReply(bin.ctx));
  EXPECT_EQ(std::string("\x89PNG\r\n\0\x1A", 8), bin.ctx.reply);
}

TEST(ResponseWriterTest, MissingFileGivesTheNotFoundPage) {
  TempFolder dir;
  Reply text;
  text.ctx.SetTemplateToken("404", "four-oh-four");
  text.ctx.SetReplyFile(dir.Path("none.html"), kContentText);
  EXPECT_EQ(0, ReadFileToReply(text.ctx));
  EXPECT_TRUE(text.ctx.replyFileMissing);
  EXPECT_NE(std::string::npos, text.ctx.reply.find("four-oh-four"));  // tokens apply to the page too

  Reply bin;
  bin.ctx.SetReplyFile(dir.Path("none.png"), kContentBinary);
  EXPECT_EQ(6, ReadFileToReply(bin.ctx));
  EXPECT_TRUE(bin.ctx.replyFileMissing);
  EXPECT_EQ(MakeNotFoundPage(), bin.ctx.reply);

  Reply folder;
  folder.ctx.SetReplyFile(dir.Path(""), kContentText);
  ReadFileToReply(folder.ctx);
  EXPECT_TRUE(folder.ctx.replyFileMissing);
}

TEST(ResponseWriterTest, FileDateAndETag) {
  TempFolder dir;
  dir.Write("a.css", "body{}");
  struct timeval times[2] = {{1718179509, 0}, {1718179509, 0}};
  ASSERT_EQ(0, utimes(dir.Path("a.css").c_str(), times));
  std::string date = "unchanged";
  std::string etag = "unchanged";
  EXPECT_FALSE(GetFileDateAndETag(dir.Path("b.css"), date, etag));
  EXPECT_EQ("unchanged", date);
  ASSERT_TRUE(GetFileDateAndETag(dir.Path("a.css"), date, etag));
  EXPECT_EQ("Wed, 12 Jun 2024 08:05:09 GMT", date);
  EXPECT_EQ("AA676972BBD2B68E94EF8E91E81D20BE", etag);

  // The digest is kept for the file as it is; new bytes of the same size with another time
  // give a new one, and so do new bytes written back under the old time but another size.
  dir.Write("a.css", "head{}");
  struct timeval later[2] = {{1718179510, 0}, {1718179510, 0}};
  ASSERT_EQ(0, utimes(dir.Path("a.css").c_str(), later));
  ASSERT_TRUE(GetFileDateAndETag(dir.Path("a.css"), date, etag));
  EXPECT_EQ("Wed, 12 Jun 2024 08:05:10 GMT", date);
  EXPECT_NE("AA676972BBD2B68E94EF8E91E81D20BE", etag);
  const std::string changed = etag;
  dir.Write("a.css", "body{ }");
  ASSERT_EQ(0, utimes(dir.Path("a.css").c_str(), later));
  ASSERT_TRUE(GetFileDateAndETag(dir.Path("a.css"), date, etag));
  EXPECT_NE(changed, etag);
}

}  // namespace
