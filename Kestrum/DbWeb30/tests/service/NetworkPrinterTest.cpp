#include "Kestrum/DbWeb30/NetworkPrinterWatch.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/snmp/tests/SnmpTestAgents.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

class NetworkPrinterTest : public WebTest {
 protected:
  void SetUp() override {
    if (!service_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << service_.missing();
      GTEST_SKIP() << service_.missing();
    }
    WebTest::SetUp();
    SnmpInitialize();
    web_->Load();
    ChangeSettings([](ServerSettings& s) { s.NetworkPrinterAutoDiscovery = 0; });
  }
  uint32_t AddNetworkPrinter(const std::u16string& name) {
    PrinterRecord d;
    return Engine().AddNewPrinter(0, 0, 0, 0, name, 1, 1, 1, name, d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc, d.pcqcc,
                                  d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  }
  std::map<int32_t, int32_t> PrintedPages() {
    std::map<int32_t, PrintInfoRecord> totals;
    EXPECT_TRUE(Engine().LoadPrintInfo(totals, 4, time(nullptr) - 86400, time(nullptr) + 86400));
    std::map<int32_t, int32_t> pages;
    for (const auto& [id, row] : totals) pages[id] = row.PrintedPages;
    return pages;
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }

  SnmpTestService service_;
  TestFolder folder_;
};

TEST_F(NetworkPrinterTest, CounterGrowthOfTwoAgentsIsBilledOnce) {
  SnmpTestAgent a(service_, folder_ / "a"), b(service_, folder_ / "b");
  a.Set(kOidMarkerLifeCount, "counter", "100");
  b.Set(kOidMarkerLifeCount, "counter", "500");
  b.Set(kOidPrinterStatus, "integer", "4");
  b.Set(kOidPrinterErrorState, "octet", "00 04");
  ASSERT_TRUE(a.Start("127.0.0.2"));
  ASSERT_TRUE(b.Start("127.0.0.3", a.port()));
  PrinterQueryConfig config = service_.Config();
  config.snmpPort = a.port();
  web_->SetPrinterQueryConfig(config);
  const uint32_t printerA = AddNetworkPrinter(u"127.0.0.2");
  const uint32_t printerB = AddNetworkPrinter(u"127.0.0.3");
  web_->Load();

  // First sighting: the counters are noted, nothing is billed.
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"100");
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.3"), u"500");
  EXPECT_TRUE(PrintedPages().empty());
  const PrinterRecord cachedB = web_->PrinterCache.Get()->at(printerB);
  EXPECT_EQ(cachedB.Status, 4);
  EXPECT_EQ(cachedB.StatusJob, 4);

  a.Set(kOidMarkerLifeCount, "counter", "130");
  b.Set(kOidMarkerLifeCount, "counter", "520");
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(PrintedPages(), (std::map<int32_t, int32_t>{{printerA, 30}, {printerB, 20}}));

  // B stops answering: its counter is kept, its status becomes "not available".
  b.Stop();
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.3"), u"520");
  EXPECT_EQ(web_->PrinterCache.Get()->at(printerB).Status, 0);

  // Back with five more pages: only those are billed.
  b.Set(kOidMarkerLifeCount, "counter", "525");
  ASSERT_TRUE(b.Restart());
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(PrintedPages(), (std::map<int32_t, int32_t>{{printerA, 30}, {printerB, 25}}));
  EXPECT_EQ(web_->PrinterCache.Get()->at(printerB).Status, 4);

  // A jump of 3000 pages or more is a replaced counter: taken over, not billed.
  a.Set(kOidMarkerLifeCount, "counter", "3130");
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"3130");
  EXPECT_EQ(PrintedPages()[static_cast<int32_t>(printerA)], 30);
}

// A hostile agent: impossible counters are never billed nor stored, a counter that goes back
// writes an event, and an error state of all bits does not pass for a PJL reading.
TEST_F(NetworkPrinterTest, HostileCounterValuesBillNothing) {
  SnmpTestAgent a(service_, folder_ / "a");
  a.Set(kOidMarkerLifeCount, "counter", "1000");
  a.Set(kOidPrinterStatus, "integer", "-2147483648");
  a.Set(kOidPrinterErrorState, "octet", "FF FF FF FF");
  ASSERT_TRUE(a.Start("127.0.0.2"));
  PrinterQueryConfig config = service_.Config();
  config.snmpPort = a.port();
  web_->SetPrinterQueryConfig(config);
  const uint32_t printer = AddNetworkPrinter(u"127.0.0.2");
  web_->Load();
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"1000");
  const PrinterRecord cached = web_->PrinterCache.Get()->at(printer);
  EXPECT_EQ(cached.Status, 0);
  EXPECT_GE(cached.StatusJob, 0);

  const struct {
    const char* type;
    const char* value;
  } hostile[] = {
      {"integer", "-2147483648"},
      {"counter64", "18446744073709551615"},
      {"counter64", "9223372036854775809"},
      {"string", "1005abc"},
      {"integer", "-1"},
  };
  for (const auto& h : hostile) {
    a.Set(kOidMarkerLifeCount, h.type, h.value);
    ASSERT_EQ(web_->ProcessNetwork(nullptr), 1) << h.value;
    EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"1000") << h.value;
  }
  EXPECT_TRUE(PrintedPages().empty());

  // A counter that goes back bills nothing and tells the administrator; growth from there counts.
  a.Set(kOidMarkerLifeCount, "counter", "400");
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_TRUE(PrintedPages().empty());
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const EventRecord& e) {
    return e.Info.find(u"127.0.0.2 (1000 -> 400)") != std::u16string::npos;
  }));
  a.Set(kOidMarkerLifeCount, "gauge", "410");
  ASSERT_EQ(web_->ProcessNetwork(nullptr), 1);
  EXPECT_EQ(PrintedPages(), (std::map<int32_t, int32_t>{{printer, 10}}));
}

TEST_F(NetworkPrinterTest, WorkerPollsAtOnceAndStops) {
  SnmpTestAgent a(service_, folder_ / "a");
  a.Set(kOidMarkerLifeCount, "counter", "42");
  ASSERT_TRUE(a.Start("127.0.0.2"));
  PrinterQueryConfig config = service_.Config();
  config.snmpPort = a.port();
  web_->SetPrinterQueryConfig(config);
  AddNetworkPrinter(u"127.0.0.2");
  web_->Load();
  web_->NetworkWatchCycle = std::chrono::milliseconds(20);
  WorkerThreadControl control;
  ASSERT_TRUE(control.Start([this](WorkerThreadControl& c) { WatchNetworkPrinters(*web_, c); }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2") != u"42" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  control.Stop(std::chrono::seconds(30));
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"42");
  EXPECT_EQ(web_->NetworkPrintersRefresh, 0);
}

TEST_F(NetworkPrinterTest, SnmpInfoReplyOfANetworkPrinter) {
  web_->SetPrinterQueryConfig(service_.Config());
  const uint32_t net = AddNetworkPrinter(u"127.0.0.1");
  PrinterRecord d;
  const uint32_t spooler = Engine().AddNewPrinter(0, Engine().AddNewComputer(0, 0, 0, u"PS-01", 1), 0, 0, u"Office", 1,
                                                  0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc, d.pcqcc,
                                                  d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  web_->Load();
  const std::u16string head = kDeclaration + u"<snmp_info ver=\"4.2\" date=\"";
  const std::u16string reply = Call(u"/querynetworkprintersnmpinfo", {{u"id", IntToText(static_cast<int32_t>(net))}});
  ASSERT_EQ(reply.substr(0, head.size()), head);
  const size_t body = reply.find(u"\">\r\n");
  ASSERT_NE(body, std::u16string::npos);
  EXPECT_EQ(body, head.size() + 23);  // "yyyy-mm-dd hh:mm:ss.000"
  const std::u16string start = u"<printer>\r\n<name>Lab &lt;P&amp;1&gt;</name>";
  EXPECT_EQ(reply.substr(body + 4, start.size()), start);
  EXPECT_NE(reply.find(u"<pcount>123456</pcount>"), std::u16string::npos);
  const std::u16string end = u"</printer></snmp_info>\r\n";
  EXPECT_EQ(reply.substr(reply.size() - end.size()), end);

  const std::u16string none = Call(u"/querynetworkprintersnmpinfo", {{u"id", IntToText(static_cast<int32_t>(spooler))}});
  EXPECT_EQ(none.substr(none.find(u"\">\r\n")), u"\">\r\n</snmp_info>\r\n");
}

TEST_F(NetworkPrinterTest, DiscoveryAndCreationThroughTheApi) {
  SnmpTestAgent a(service_, folder_ / "a");
  a.Set(kOidMarkerLifeCount, "counter", "777");
  ASSERT_TRUE(a.Start("127.0.0.2"));
  PrinterQueryConfig config = service_.Config();
  config.snmpPort = a.port();
  config.pingTimeoutMs = 2000;
  config.reverse = [](const std::string& address) { return address == "127.0.0.2" ? "printer-a.test" : ""; };
  config.forward = [](const std::string& name, std::vector<std::string>& addresses) {
    if (name == "printer-a.test") addresses = {"127.0.0.2"};
    else if (name.rfind("127.", 0) == 0) addresses = {name};
    return !addresses.empty();
  };
  web_->SetPrinterQueryConfig(config);
  // 127.0.0.4 answers the ping but is no printer.
  web_->SetDiscoveryHostSource([] { return std::vector<std::string>{"127.0.0.2", "127.0.0.4"}; });
  web_->Load();
  // The picker answers while the scan runs (127.0.0.4 keeps it busy until its SNMP time-outs
  // pass): its first answer is empty, as it would not be had it waited; a later request
  // fetches the finished scan.
  const std::u16string none = kDeclaration + u"<velmo30>\r\n\t<printers>\r\n\t</printers>\r\n</velmo30>";
  auto pick = [&] { return Call(u"/querynetworkprintersnames_forcreate", {}); };
  EXPECT_EQ(pick(), none);
  std::u16string picked = none;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       picked == none && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    picked = pick();
  }
  EXPECT_EQ(picked, kDeclaration + u"<velmo30>\r\n\t<printers>\r\n\t\t<printer><![CDATA[printer-a.test]]></printer>\r\n"
                                   u"\t</printers>\r\n</velmo30>");

  // While the printers cannot be read, neither the request nor the watcher's discovery makes a
  // printer or its rows, and no cache is read again.
  auto rows = [&] {
    auto lite = Engine().LeaseDbLiteRead();
    return std::vector<int64_t>{lite->executeint64(u"SELECT COUNT(*) FROM Printers"),
                                lite->executeint64(u"SELECT COUNT(*) FROM Quotas"),
                                lite->executeint64(u"SELECT COUNT(*) FROM Restrictions")};
  };
  const std::vector<int64_t> before = rows();
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE Printers RENAME TO PrintersAway");
  EXPECT_EQ(Call(u"/createnetworkprinters", {{u"printers", u"127.0.0.2;"}}), web_->StoreFailedReply());
  WorkerThreadControl away;
  EXPECT_EQ(web_->ProcessNetworkDiscovery(away), 1);
  EXPECT_FALSE(web_->ReloadOwed());
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE PrintersAway RENAME TO Printers");
  EXPECT_EQ(rows(), before);

  // A lone address without the closing ";" is a list of one.
  const std::u16string created = Call(u"/createnetworkprinters", {{u"printers", u"127.0.0.2"}});
  EXPECT_NE(created.find(u"info = \"\""), std::u16string::npos);
  EXPECT_EQ(Engine().GetStringFromSettings(u"NetPrinter_Count_127.0.0.2"), u"777");
  PrinterRecord record;
  uint32_t id = 0;
  ASSERT_TRUE(Engine().QuickGetPrinterByName(u"127.0.0.2", record, id, -1));
  EXPECT_EQ(record.Networked, 1);
  EXPECT_EQ(record.Monitored, 1);
  EXPECT_EQ(record.ComputerID, 0);
  EXPECT_NE(created.find(u"id = \"" + IntToText(static_cast<int32_t>(id)) + u"\""), std::u16string::npos);
  EXPECT_EQ(Call(u"/createnetworkprinters", {{u"printers", u"127.0.0.2;"}}),
            kDeclaration + u"<velmo30><results id = \"0\" info = \"127.0.0.2 already exist.\"/></velmo30>");

  // Made by its address, the printer is known under its name too: neither the picker nor the
  // watcher's discovery offers it again.
  std::vector<FoundPrinterHost> found;
  ASSERT_TRUE(web_->FetchNetworkPrinterScan(4, std::chrono::seconds(60), found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "printer-a.test");
  EXPECT_TRUE(web_->NetworkPrintersNotYetKnown(found).empty());
  WorkerThreadControl control;
  ASSERT_EQ(web_->ProcessNetworkDiscovery(control), 1);
  std::map<uint32_t, PrinterRecord> printers;
  ASSERT_TRUE(Engine().LoadPrinters(printers));
  EXPECT_EQ(printers.size(), 1u);
}

// A printer that does not answer holds up its own round only: the lists and status reports
// that share the round's lock go on meanwhile.
TEST_F(NetworkPrinterTest, ADeadPrinterDoesNotHoldUpTheStatusReports) {
  PrinterQueryConfig config = service_.Config();
  config.snmpTimeoutMs = 3000;  // the round outlasts the status report by far
  config.snmpRetries = 0;
  web_->SetPrinterQueryConfig(config);
  AddNetworkPrinter(u"127.0.0.3");  // nothing listens there
  web_->Load();
  std::atomic<bool> done{false};
  std::thread round([&] {
    web_->ProcessNetwork(nullptr);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Call(u"/queryprintersprintinfo", {});
  EXPECT_FALSE(done.load());  // answered while the round was still probing
  round.join();
}

}  // namespace
