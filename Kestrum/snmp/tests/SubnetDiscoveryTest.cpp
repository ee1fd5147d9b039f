#include "Kestrum/snmp/Ping.h"
#include "Kestrum/snmp/SubnetDiscovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(SubnetDiscoveryTest, ParsesDottedAddresses) {
  EXPECT_EQ(ParseIPv4(""), 0u);
  EXPECT_EQ(ParseIPv4("10"), 0u);
  EXPECT_EQ(ParseIPv4("192.168.1.10"), 0xC0A8010Au);
  EXPECT_EQ(ParseIPv4("255.255.255.0"), 0xFFFFFF00u);
  IPv4Range range("192.168.1.10", "255.255.255.0");
  EXPECT_EQ(range.FirstHost(), 0xC0A80101u);
  EXPECT_EQ(range.LastHost(), 0xC0A801FEu);
  EXPECT_EQ(range.FormatHost(0xC0A801FEu), "192.168.1.254");
}

TEST(SubnetDiscoveryTest, ListsTheHostsOfEachSubnetUpToTheLimit) {
  std::vector<std::string> hosts;
  EXPECT_EQ(ListSubnetHosts({{"127.0.0.1", "255.0.0.0"}, {"192.168.1.10", "255.255.255.0"}}, hosts), 254u);
  EXPECT_EQ(hosts.front(), "192.168.1.1");
  EXPECT_EQ(hosts.back(), "192.168.1.254");

  hosts.clear();
  EXPECT_EQ(ListSubnetHosts({{"10.1.2.3", "255.255.0.0"}, {"192.168.1.10", "255.255.255.0"}}, hosts), 1024u);
  EXPECT_EQ(hosts.front(), "10.1.0.1");
  EXPECT_EQ(hosts.back(), "10.1.4.0");

  hosts.clear();
  EXPECT_EQ(ListSubnetHosts({{"10.9.9.9", "255.255.255.255"}, {"10.8.8.8", "255.255.255.254"}}, hosts), 1u);
  EXPECT_EQ(hosts, std::vector<std::string>{"10.9.9.9"});
}

// An echo reply as a raw socket delivers it: a 20-byte IP header, then the ICMP message.
std::vector<uint8_t> Packet(uint8_t type, uint16_t id, uint16_t sequence) {
  std::vector<uint8_t> p(20 + 12, 0);
  p[0] = 0x45;
  p[20] = type;
  std::memcpy(&p[24], &id, 2);
  std::memcpy(&p[26], &sequence, 2);
  return p;
}

TEST(SubnetDiscoveryTest, OnlyOurReplyFromThePingedHostCounts) {
  CPing ping;
  const uint32_t pinged = 0x7F000002, other = 0x7F000003;
  using M = CPing::Match;
  struct Case {
    std::vector<uint8_t> packet;
    uint32_t from;
    M match;
  } cases[] = {
      {Packet(0, 77, 5), pinged, M::Reply},
      {Packet(0, 77, 5), other, M::Foreign},   // another host's reply
      {Packet(0, 78, 5), pinged, M::Foreign},  // another process's identifier
      {Packet(0, 77, 6), pinged, M::Foreign},  // another sequence
      {Packet(8, 77, 5), pinged, M::Foreign},  // our own request seen on the loopback
      {std::vector<uint8_t>(25, 0x45), pinged, M::Foreign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ping.CheckReply(c.packet.data(), c.packet.size(), true, c.from, pinged, 77, 5), c.match);
  }
  // An unreachable message quoting our echo to the host ends the wait as a failure.
  std::vector<uint8_t> error(20 + 8 + 20 + 8, 0);
  error[0] = 0x45;
  error[20] = 3;
  uint8_t* inner = &error[28];
  inner[0] = 0x45;
  inner[9] = 1;
  const uint32_t destination = htonl(pinged);
  std::memcpy(inner + 16, &destination, 4);
  inner[20] = 8;
  const uint16_t id = 77, sequence = 5;
  std::memcpy(inner + 24, &id, 2);
  std::memcpy(inner + 26, &sequence, 2);
  EXPECT_EQ(ping.CheckReply(error.data(), error.size(), true, 0x0A000001, pinged, 77, 5), M::Failure);
}

TEST(SubnetDiscoveryTest, EchoRequestCarriesAValidChecksum) {
  CPing ping;
  const std::string message = ping.BuildEchoRequest(0x1234, 7, 99, 32);
  ASSERT_EQ(message.size(), 44u);
  EXPECT_EQ(static_cast<uint8_t>(message[0]), 8);
  EXPECT_EQ(message[12], 0x45);
  EXPECT_EQ(ping.Checksum(reinterpret_cast<const uint8_t*>(message.data()), message.size()), 0);
}

TEST(SubnetDiscoveryTest, PingsTheLoopback) {
  int datagram = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  int raw = datagram < 0 ? socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
  if (datagram >= 0) close(datagram);
  if (raw >= 0) close(raw);
  if (datagram < 0 && raw < 0) GTEST_SKIP() << "no ICMP socket may be opened here (neither ping_group_range nor root)";
  EXPECT_TRUE(PingHost("127.0.0.1", 5000));
}

}  // namespace
