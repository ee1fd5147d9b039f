#include "Grisholt/JobImageInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <fstream>
#include <memory>
#include <thread>

#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/LoopbackTlsListener.h"
#include "testsupport/TestCert.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/Md5.h"
#include "common/StringUtil.h"

namespace {

TEST(JobImageInfoTest, SpoolerDocument) {
  CJobImageInfo upload(u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B", u"/tmp/CNVabc", 0);
  EXPECT_EQ(32u, upload.LockName.size());
  upload.CreatedTime = 1709802000;  // 2024-03-07 09:00 UTC
  upload.SpoolerMD5 = u"0123456789abcdef0123456789abcdef";
  upload.SpoolerBytes = std::string("%!PS\0\xff", 6);
  struct tm local {};
  localtime_r(&upload.CreatedTime, &local);
  const std::u16string expected =
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n\r\n<JobGUID>"
      u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B</JobGUID>\r\n" +
      Format(u"<Year>%d</Year>\r\n<Month>%d</Month>\r\n<Day>%d</Day>\r\n<Hour>%d</Hour>\r\n", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour) +
      u"<SpoolerMD5>0123456789abcdef0123456789abcdef</SpoolerMD5>\r\n<Spooler>JSFQUwD/</Spooler>\r\n"
      u"</process_spooler>";
  EXPECT_EQ(expected, upload.BuildSpoolerXml());

  // A file that could not be read still gives a document, with an empty Spooler.
  upload.SpoolerBytes.clear();
  EXPECT_NE(std::u16string::npos, upload.BuildSpoolerXml().find(u"<Spooler></Spooler>\r\n</process_spooler>"));
}

}  // namespace

// A spool upload many times larger than the memory it may take. The server stand-in runs in a
// child process of its own and decodes the body as it arrives (escapes, then base64 into an
// MD5), so that the test process's peak is the upload's own.
namespace {

class DigestingServer {
 public:
  DigestingServer(const std::string& cert, const std::string& key) {
    listener_ = std::make_unique<LoopbackTlsListener>(cert, key, 4);
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(result[0]);
      Serve();
      const std::string line = std::to_string(announced) + " " + std::to_string(bodyBytes) + " " + md5Hex + " " +
                               std::to_string(before.size()) + " " + after;
      if (write(result[1], line.data(), line.size()) < 0) _exit(2);
      _exit(0);
    }
    close(result[1]);
    result_ = result[0];
  }
  ~DigestingServer() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (result_ >= 0) close(result_);
  }
  uint16_t Port() const { return listener_->port(); }
  // What the server took in, once it has answered: the length announced and read, the MD5 of
  // the decoded spool data, the length of the document before it and the text after it.
  std::string Result() {
    std::string text;
    char buffer[256];
    ssize_t got;
    while (result_ >= 0 && (got = read(result_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  uint64_t bodyBytes = 0, announced = 0;
  std::string before, after;  // the document around the Spooler element's text
  std::string md5Hex;         // of the decoded spool data

 private:
  void Serve() {
    struct pollfd p = {listener_->fd(), POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int client = accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    struct timeval tv = {20, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(listener_->ctx());
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      Read(ssl);
      const std::string document = "<velmo30><process_spooler><result>ok</result></process_spooler></velmo30>";
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document;
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(client);
  }
  void Read(SSL* ssl) {
    std::string head, carry;
    char buffer[65536];
    bool inBody = false;
    int got;
    while ((!inBody || bodyBytes < announced) && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
      std::string_view bytes(buffer, static_cast<size_t>(got));
      if (!inBody) {
        head.append(bytes);
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const size_t at = head.find("Content-Length: ");
        announced = std::stoull(head.substr(at + 16));
        inBody = true;
        const std::string rest = head.substr(end + 4);
        Body(rest, carry);
        continue;
      }
      Body(bytes, carry);
    }
    Md5Final();
  }
  // "process_spooler30=" and then "\u00XX" groups, split anywhere.
  void Body(std::string_view bytes, std::string& carry) {
    bodyBytes += bytes.size();
    for (char c : bytes) {
      if (!fieldDone_) {
        fieldDone_ = c == '=';
        continue;
      }
      carry += c;
      if (carry.size() < 6) continue;
      auto hex = [](char h) { return h <= '9' ? h - '0' : h - 'a' + 10; };
      Char(static_cast<char>(hex(carry[4]) * 16 + hex(carry[5])));
      carry.clear();
    }
  }
  void Char(char c) {
    if (stage_ == 0) {
      before += c;
      if (before.size() >= 9 && before.compare(before.size() - 9, 9, "<Spooler>") == 0) stage_ = 1;
    } else if (stage_ == 1 && c != '<') {
      if (c == '=') return;
      quad_ = (quad_ << 6) | static_cast<uint32_t>(std::string_view(kAlphabet).find(c));
      if (++count_ % 4 == 0) {
        Byte(quad_ >> 16), Byte(quad_ >> 8), Byte(quad_);
        quad_ = 0;
      }
    } else {
      if (stage_ == 1) {
        // padding: the last group's bits
        if (count_ % 4 == 2) Byte(quad_ >> 4);
        if (count_ % 4 == 3) Byte(quad_ >> 10), Byte(quad_ >> 2);
        stage_ = 2;
      }
      after += c;
    }
  }
  void Byte(uint32_t b) {
    decoded_ += static_cast<char>(b & 0xFF);
    if (decoded_.size() >= 65536) {
      md5_.Update(decoded_.data(), decoded_.size());
      decoded_.clear();
    }
  }
  void Md5Final() {
    md5_.Update(decoded_.data(), decoded_.size());
    for (uint8_t byte : md5_.Final()) md5Hex += FormatA("%02x", byte);
  }

  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::unique_ptr<LoopbackTlsListener> listener_;
  pid_t child_ = -1;
  int result_ = -1;
  bool fieldDone_ = false;
  int stage_ = 0;
  uint32_t quad_ = 0;
  uint64_t count_ = 0;
  std::string decoded_;
  Md5Context md5_;
};

// kB of a line of /proc/self/status.
int64_t StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(std::strlen(name)));
  return -1;
}

TEST(JobImageInfoTest, TheSpoolUploadTakesBoundedMemoryWhateverTheFileSize) {
  ConnectorEnvironment env;
  ASSERT_TRUE(WriteSelfSignedCert(env / "server.cert", env / "server.key"));
  constexpr size_t kFileBytes = 16u << 20;
  const std::string file = env / "CNVbig";
  Md5Context md5;
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    uint32_t x = 12345;
    for (size_t written = 0; written < kFileBytes + 7; written += block.size()) {
      if (written + block.size() > kFileBytes + 7) block.resize(kFileBytes + 7 - written);  // not a multiple of 3
      for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
      md5.Update(block.data(), block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string expected;
  for (uint8_t byte : md5.Final()) expected += FormatA("%02x", byte);

  auto server = std::make_unique<DigestingServer>(env / "server.cert", env / "server.key");
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHost", u"127.0.0.1"));
  ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server->Port()));
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostCert", Utf8ToWide(env / "server.cert")));
  CJobImageInfo upload(u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B", Utf8ToWide(file), 0);
  upload.SpoolerMD5 = Utf8ToWide(expected);

  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak starts again from here
  }
  const int64_t before = StatusKb("VmHWM:");
  const std::u16string reply = upload.SendSpooler("u:p");
  const int64_t peak = StatusKb("VmHWM:");
  EXPECT_NE(std::u16string::npos, reply.find(u"<result>ok</result>")) << WideToUtf8NoThrow(reply);
  std::istringstream taken(server->Result());
  uint64_t announced = 0, read = 0;
  size_t headLength = 0;
  std::string digest, tail;
  taken >> announced >> read >> digest >> headLength >> tail;
  EXPECT_EQ(announced, read);
  EXPECT_EQ(expected, digest);
  EXPECT_EQ(WideToUtf8NoThrow(upload.SpoolerXmlHead()).size(), headLength);
  EXPECT_EQ("</Spooler>", tail.substr(0, 10));
  // The peak grew by less than half the file's size: neither the file nor its base64 nor its
  // escapes (eight times the file) ever sit in memory whole. The figure holds the sanitizer's
  // own bookkeeping too, a few megabytes here.
  EXPECT_LT(peak - before, static_cast<int64_t>(kFileBytes / 1024 / 2)) << before << " kB, then " << peak << " kB";
}

}  // namespace
