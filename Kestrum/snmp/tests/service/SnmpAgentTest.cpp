#include "Kestrum/snmp/Ping.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/PrinterSnmpInfo.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "Kestrum/snmp/tests/SnmpTestAgents.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class SnmpAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!service_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << service_.missing();
      GTEST_SKIP() << service_.missing();
    }
    SnmpInitialize();
  }
  SnmpTestService service_;
};

TEST_F(SnmpAgentTest, ReadsCountersStatusAndErrorState) {
  CPrinterProbe probe(service_.Config());
  const std::string agent = "127.0.0.1";
  EXPECT_TRUE(SnmpIsPrinter(probe, agent));
  EXPECT_EQ(SnmpReadPageCount(probe, agent), 123456);
  // A Counter32 above 2^31 stays positive.
  EXPECT_EQ(SnmpGetPrintBwCount(probe, agent), 3000000000LL);
  EXPECT_EQ(SnmpGetPrintColorCount(probe, agent), 4321);
  EXPECT_EQ(SnmpGetCopyBwCount(probe, agent), 0);
  EXPECT_EQ(SnmpGetCopyColorCount(probe, agent), 0);
  EXPECT_EQ(SnmpGetPrinterStatus(probe, agent), 3);
  EXPECT_EQ(SnmpGetPrinterErrorState(probe, agent), 0x0481);
  std::string name = "kept";
  EXPECT_TRUE(SnmpGetText(probe, agent, kOidSysName, name));
  EXPECT_EQ(name, "Lab <P&1>");
}

TEST_F(SnmpAgentTest, UnknownObjectAndWrongCommunityAreNotAnswered) {
  CPrinterProbe probe(service_.Config());
  std::string value = "kept";
  EXPECT_FALSE(SnmpGetText(probe, "127.0.0.1", "1.3.6.1.2.1.1.5.9", value));
  int32_t number = 7;
  EXPECT_FALSE(SnmpGetInteger(probe, "127.0.0.1", "1.3.6.1.2.1.43.11.1.1.3.1.3", number));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(SnmpGetText(probe, "127.0.0.1", "not.an.oid", value));
  EXPECT_FALSE(SnmpGetText(probe, "127.0.0.1; rm", kOidSysName, value));

  PrinterQueryConfig wrong = service_.Config();
  wrong.community = "private";
  CPrinterProbe stranger(wrong);
  EXPECT_FALSE(SnmpIsPrinter(stranger, "127.0.0.1"));
  EXPECT_EQ(SnmpGetPageCount(stranger, "127.0.0.1"), 0);
  EXPECT_EQ(SnmpReadPageCount(stranger, "127.0.0.1"), std::nullopt);
  EXPECT_EQ(value, "kept");
}

TEST_F(SnmpAgentTest, StateFragmentOfTheAgent) {
  CPrinterProbe probe(service_.Config());
  std::u16string fragment;
  QueryPrinterSnmpInfo(probe, fragment, "127.0.0.1",
                       [](const std::u16string&, const std::u16string& text) { return text; });
  EXPECT_EQ(fragment,
            u"<printer>\r\n<name>Lab &lt;P&amp;1&gt;</name>"
            u"<status>Non Critical, Low Paper, Service Requested, Marker Supply Missing</status>"
            u"<pcount>123456</pcount><pcount_pr_bw>3000000000</pcount_pr_bw><pcount_pr_cl>4321</pcount_pr_cl>"
            u"<pcount_cp_bw>nda</pcount_cp_bw><pcount_cp_cl>nda</pcount_cp_cl>\r\n"
            u"<supp><type>toner</type><descr>Black Toner &lt;K&gt;</descr><color>black</color><scolor>#000000</scolor>"
            u"<level>25</level></supp>\r\n</printer>");
}

// Discovery asks only the scanned addresses: a host whose reverse name points at a printer
// elsewhere is not taken, and a name that does not lead back to its address is not used.
TEST_F(SnmpAgentTest, DiscoveryStaysInsideTheScannedAddresses) {
  PrinterQueryConfig config = service_.Config();
  config.pingTimeoutMs = 2000;
  config.reverse = [](const std::string& address) {
    if (address == "127.0.0.4") return std::string("127.0.0.1");  // the agent, outside the scan
    return address == "127.0.0.1" ? std::string("elsewhere.test") : std::string();
  };
  config.forward = [](const std::string& name, std::vector<std::string>& addresses) {
    if (name == "elsewhere.test") addresses = {"127.0.0.9"};
    else if (name.rfind("127.", 0) == 0) addresses = {name};
    return !addresses.empty();
  };
  std::mutex lock;
  const ProbeCancelTest never = [] { return false; };
  if (!PingHost("127.0.0.4", config.pingTimeoutMs)) GTEST_SKIP() << "no ICMP socket may be opened here";
  EXPECT_TRUE(ProbeHosts({"127.0.0.4"}, 2, lock, never, config).empty());
  EXPECT_EQ(ProbeHosts({"127.0.0.1"}, 2, lock, never, config), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
