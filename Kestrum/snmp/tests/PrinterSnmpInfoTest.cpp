#include "Kestrum/snmp/PrinterSnmpInfo.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/tests/HostileSnmpAgent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testsupport/TempFolder.h"

namespace {

std::u16string English(const std::u16string&, const std::u16string& text) { return text; }

TEST(PrinterSnmpInfoTest, StatusNamesFollowTheRulesThenTheErrorBits) {
  struct Case {
    int32_t d, p, bits;
    const char16_t* text;
  } cases[] = {
      {1, 2, 0, u"Unknown"},
      {2, 3, 0x0004, u"Idle, Low Toner"},
      {2, 4, 0, u"Busy/Active"},
      {3, 3, 0x0081, u"Non Critical, Low Paper, Service Requested"},
      {5, 1, 0x0020, u"Critical, Jammed"},
      {5, 1, 0, u"Unavailable"},
      {5, 1, 0x0060, u"Off-line, Jammed, Offline"},
      {3, 4, 0x0040, u"Moving off-line, Offline"},
      {5, 5, 0, u"Moving on-line"},
      {2, 1, 0x4000, u"Standby, Overdue Prevent Maint"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrinterStatusName(c.d, c.p, c.bits, English), c.text) << c.d << " " << c.p;
}

// net-snmp makes an index folder of certificates in its persistent folder as it starts: that
// must be the server's runtime folder, never the system's /var/lib/snmp.
TEST(PrinterSnmpInfoTest, TheLibraryKeepsItsFilesInTheRuntimeFolder) {
  TempFolder dir;
  const std::string run = dir.Path("run");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VELMORA_RUN_DIR", run.c_str(), 1);
    unsetenv("SNMP_PERSISTENT_DIR");
    SnmpInitialize();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st {};
  EXPECT_EQ(0, stat((run + "/snmp/cert_indexes").c_str(), &st));
}

TEST(PrinterSnmpInfoTest, ColorantsAgreeOverTheShorterLength) {
  EXPECT_STREQ(ColorantColor(""), "#000000");
  EXPECT_STREQ(ColorantColor("Cyan"), "#00FFFF");
  EXPECT_STREQ(ColorantColor("dark"), "#404040");
  EXPECT_STREQ(ColorantColor("magenta"), "#FF00FF");
  EXPECT_STREQ(ColorantColor("light"), "#606060");
  EXPECT_STREQ(ColorantColor("violet"), "#000000");
  EXPECT_STREQ(SupplyTypeName(9), "photo conductor");
  EXPECT_STREQ(SupplyTypeName(35), "unknown");
  EXPECT_STREQ(SupplyTypeName(0), "unknown");
}

TEST(PrinterSnmpInfoTest, NothingAnsweredGivesTheEmptyFragment) {
  EXPECT_EQ(FormatPrinterSnmpInfo(PrinterSnmpState{}, English),
            u"<printer>\r\n<name>nda</name><status>Unknown</status><pcount>nda</pcount><pcount_pr_bw>nda</pcount_pr_bw>"
            u"<pcount_pr_cl>nda</pcount_pr_cl><pcount_cp_bw>nda</pcount_cp_bw><pcount_cp_cl>nda</pcount_cp_cl>\r\n"
            u"</printer>");
}

TEST(PrinterSnmpInfoTest, HostileTextsAreEscaped) {
  PrinterSnmpState state;
  state.name = "</name><status>pwn&'\"";
  state.deviceStatus = 2;
  state.printerStatus = 3;
  state.total = 3000000000LL;
  state.printBw = 12;
  PrinterSupply supply;
  supply.type = "toner";
  supply.description = "<![CDATA[x]]>";
  supply.colorant = "black & <white>";
  supply.level = 25;
  state.supplies.push_back(supply);
  // A translation that carries markup stays as the translation table gives it.
  auto translate = [](const std::u16string& key, const std::u16string& text) {
    return key == u"Idle" ? std::u16string(u"<![CDATA[l'inactif]]>") : text;
  };
  EXPECT_EQ(FormatPrinterSnmpInfo(state, translate),
            u"<printer>\r\n<name>&lt;/name&gt;&lt;status&gt;pwn&amp;&apos;&quot;</name>"
            u"<status><![CDATA[l'inactif]]></status><pcount>3000000000</pcount><pcount_pr_bw>12</pcount_pr_bw>"
            u"<pcount_pr_cl>nda</pcount_pr_cl><pcount_cp_bw>nda</pcount_cp_bw><pcount_cp_cl>nda</pcount_cp_cl>\r\n"
            u"<supp><type>toner</type><descr>&lt;![CDATA[x]]&gt;</descr><color>black &amp; &lt;white&gt;</color>"
            u"<scolor>#000000</scolor><level>25</level></supp>\r\n</printer>");
}

}  // namespace

namespace {

// A printer that answers its page counter with values no counter can have: each is refused,
// never read as a page count; plain counts of every counting type still pass.
TEST(HostileAgentTest, ImpossiblePageCountsAreRefused) {
  HostileSnmpAgent agent;
  ASSERT_NE(agent.port(), 0);
  PrinterQueryConfig config;
  config.snmpPort = agent.port();
  config.snmpTimeoutMs = 400;
  config.snmpRetries = 0;
  CPrinterProbe probe(config);
  using A = HostileSnmpAgent;
  const struct {
    uint8_t type;
    std::string content;
    bool taken;
    int64_t count;
  } cases[] = {
      {A::kInteger, std::string("\x80\x00\x00\x00", 4), false, 0},               // -2147483648
      {A::kInteger, std::string("\xFF", 1), false, 0},                           // -1
      {A::kCounter64, std::string("\x00", 1) + std::string(8, '\xFF'), false, 0},  // 2^64 - 1
      {A::kCounter64, std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x01", 9), false, 0},  // 2^63 + 1
      {A::kOctets, "12345abc", false, 0},
      {A::kOctets, "12345", false, 0},
      {A::kInteger, std::string("\x03\xE8", 2), true, 1000},
      {A::kCounter32, std::string("\x00\xFF\xFF\xFF\xFF", 5), true, 4294967295},
      {A::kGauge32, std::string("\x07", 1), true, 7},
      {A::kCounter64, std::string("\x01\x00\x00\x00\x00", 5), true, 4294967296},
  };
  for (const auto& c : cases) {
    agent.Set(c.type, c.content);
    int64_t count = -5;
    EXPECT_EQ(SnmpGetCounter(probe, "127.0.0.1", kOidMarkerLifeCount, count), c.taken) << int(c.type) << " " << c.count;
    if (c.taken) {
      EXPECT_EQ(count, c.count);
    }
  }
}

}  // namespace
