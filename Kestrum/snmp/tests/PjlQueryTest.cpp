#include "Kestrum/snmp/PrinterQueries.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(PjlQueryTest, StatusCodeLines) {
  EXPECT_EQ(ParsePjlStatusCode("@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"Ready\"\r\n"), 10001);
  EXPECT_EQ(ParsePjlStatusCode("@PJL INFO STATUS\r\nCode=40000\r\n"), 40000);
  EXPECT_EQ(ParsePjlStatusCode("CODE=10001"), 0);
  EXPECT_EQ(ParsePjlStatusCode("DISPLAY=\"Ready\"\r\n"), 0);
  EXPECT_EQ(ParsePjlStatusCode("CODE=ready\r\n"), 0);
  // Outside the five-digit codes: no code.
  EXPECT_EQ(ParsePjlStatusCode("CODE=-1\r\n"), 0);
  EXPECT_EQ(ParsePjlStatusCode("CODE=4294967295\r\n"), 0);
  EXPECT_EQ(ParsePjlStatusCode("CODE=999\r\n"), 0);
  EXPECT_EQ(PjlStatusRequest().size(), 44u);
  EXPECT_EQ(PjlStatusRequest(), "\x1b\x1b%-12345X@PJL\r\n@PJL INFO STATUS\r\n\x1b\x1b%-12345X");
}

// Only counting types with a value of 0 to 2^63 - 1 are page counts.
TEST(PjlQueryTest, PageCountsOnlyFromCountingTypesInRange) {
  const struct {
    int type;
    const char* text;
    bool taken;
    int64_t value;
  } cases[] = {
      {ASN_COUNTER, "4294967295", true, 4294967295},
      {ASN_GAUGE, "12", true, 12},
      {ASN_INTEGER, "0", true, 0},
      {ASN_INTEGER, "-2147483648", false, 0},
      {ASN_INTEGER, "-1", false, 0},
      {ASN_COUNTER64, "9223372036854775807", true, INT64_MAX},
      {ASN_COUNTER64, "9223372036854775808", false, 0},
      {ASN_COUNTER64, "18446744073709551615", false, 0},
      {ASN_OCTET_STR, "12345abc", false, 0},
      {ASN_OCTET_STR, "12345", false, 0},
      {ASN_TIMETICKS, "100", false, 0},
      {ASN_INTEGER, "", false, 0},
  };
  for (const auto& c : cases) {
    SnmpValue answer;
    answer.type = c.type;
    answer.text = c.text;
    int64_t value = -7;
    EXPECT_EQ(PageCountOf(answer, value), c.taken) << c.type << " " << c.text;
    EXPECT_EQ(value, c.taken ? c.value : -7) << c.text;
  }
}

TEST(PjlQueryTest, FormatOidIndexFillsTheIndex) {
  EXPECT_EQ(FormatOidIndex("1.3.6.1.2.1.43.11.1.1.9.1.%i", 3), "1.3.6.1.2.1.43.11.1.1.9.1.3");
  EXPECT_EQ(ErrorStateBits(std::string("\x00\x00", 2)), 0);
  EXPECT_EQ(ErrorStateBits(std::string("\x04\x00", 2)), 0x400);
  EXPECT_EQ(ErrorStateBits("A"), 0x41);
  EXPECT_EQ(ErrorStateBits(""), 0);
}

// A printer's port 9100 on 127.0.0.1 that reads the request whole and answers once.
TEST(PjlQueryTest, AnswerFromALoopbackPrinterIsParsed) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
  std::string request;
  std::thread printer([&] {
    int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    char buffer[256];
    ssize_t got;
    while ((got = recv(peer, buffer, sizeof buffer, 0)) > 0) request.append(buffer, static_cast<size_t>(got));
    const std::string reply = "@PJL INFO STATUS\r\nCODE=35078\r\nDISPLAY=\"Power Saver\"\r\nONLINE=TRUE\r\n\f";
    send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(peer);
  });
  PrinterQueryConfig config;
  config.pjlPort = ntohs(address.sin_port);
  config.pjlConnectTimeoutMs = 5000;
  config.pjlReceiveTimeoutMs = 5000;
  CPrinterProbe probe(config);
  EXPECT_EQ(PjlQueryStatusCode(probe, "127.0.0.1"), 35078);
  printer.join();
  close(listener);
  EXPECT_EQ(request, PjlStatusRequest());
}

TEST(PjlQueryTest, RefusedPortGivesNoCode) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<struct sockaddr*>(&address), &length);
  // Bound but not listening: connects are refused.
  PrinterQueryConfig config;
  config.pjlPort = ntohs(address.sin_port);
  CPrinterProbe probe(config);
  EXPECT_EQ(PjlQueryStatusCode(probe, "127.0.0.1"), 0);
  close(holder);
}

}  // namespace
