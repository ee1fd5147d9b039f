// The status reports: the <status30> document against golden texts, the PJL exchange with a
// fake device (one end of a socketpair), the matching of queues to USB devices, and whole
// rounds on the in-memory spooler reported to a scripted server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Grisholt/StatusReport.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/ScriptedServer.h"
#include "platform/text/CharsetConvert.h"
#include "platform/spooler/MemorySpooler.h"

namespace {

using namespace std::chrono_literals;

const std::string kPjlAnswer = "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";

// A USB printer as the connector reaches it: reads the 44-byte query and answers.
class FakeDevice {
 public:
  explicit FakeDevice(std::string answer) : answer_(std::move(answer)) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    connector_ = fds[0];
    device_ = fds[1];
    thread_ = std::thread([this] {
      char buffer[64];
      while (query.size() < kPjlStatusQueryBytes) {
        ssize_t n = read(device_, buffer, sizeof buffer);
        if (n <= 0) return;
        query.append(buffer, static_cast<size_t>(n));
      }
      if (!answer_.empty() && write(device_, answer_.data(), answer_.size()) < 0) return;
    });
  }
  ~FakeDevice() {
    shutdown(device_, SHUT_RDWR);
    thread_.join();
    close(device_);
    if (connector_ >= 0) close(connector_);
  }
  // The connector's end; the caller closes it.
  int Take() {
    int fd = connector_;
    connector_ = -1;
    return fd;
  }
  std::string query;

 private:
  std::string answer_;
  int connector_ = -1;
  int device_ = -1;
  std::thread thread_;
};

TEST(StatusDocumentTest, Status30MatchesItsGoldenTexts) {
  PrinterStatusTable table;
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><status30><printers></printers></status30>",
            BuildStatus30(table));
  table[u"Office"].Update(0x400, 0);
  table[u"A&B <1>"].Update(0x10, 0x50);
  table[u"USB-1"].Update(10001, -1);
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><status30><printers>"
            u"<printer><name>A&amp;B &lt;1&gt;</name><status>16</status><jstatus>80</jstatus></printer>"
            u"<printer><name>Office</name><status>1024</status><jstatus>0</jstatus></printer>"
            u"<printer><name>USB-1</name><status>10001</status><jstatus>-1</jstatus></printer>"
            u"</printers></status30>",
            BuildStatus30(table));
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(BuildStatus30(table)) && doc.IsDocumentValid());
}

TEST(PjlTest, TheQueryIsFortyFourBytesWithTwoEscapesBeforeEachExit) {
  ASSERT_EQ(44u, kPjlStatusQueryBytes);
  EXPECT_EQ(std::string("\x1b\x1b%-12345X@PJL\r\n@PJL INFO STATUS\r\n\x1b\x1b%-12345X"),
            std::string(kPjlStatusQuery, kPjlStatusQueryBytes));
}

TEST(PjlTest, CodesAreReadUpToTheLineEnd) {
  struct Case {
    std::string answer;
    bool found;
    int32_t code;
  } cases[] = {
      {kPjlAnswer, true, 10001},
      {"@PJL INFO STATUS\r\nCode=40021\r\n", true, 40021},
      {"CODE=35078\r\nCode=1\r\n", true, 35078},
      {"@PJL INFO STATUS\r\nCODE=10001", false, 0},  // no line end yet
      {"@PJL INFO STATUS\r\nONLINE=TRUE\r\n", false, 0},
      {"code=10001\r\n", false, 0},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(c.found, ParsePjlStatusCode(c.answer, code)) << c.answer;
    if (c.found) {
      EXPECT_EQ(c.code, code) << c.answer;
    }
  }
}

TEST(PjlTest, AFakeDeviceIsAskedAndItsAnswerParsed) {
  FakeDevice device(kPjlAnswer);
  const int fd = device.Take();
  std::string answer;
  ASSERT_TRUE(ExchangePjlStatus(fd, answer));
  close(fd);
  int32_t code = 0;
  ASSERT_TRUE(ParsePjlStatusCode(answer, code));
  EXPECT_EQ(10001, code);
  EXPECT_EQ(std::string(kPjlStatusQuery, kPjlStatusQueryBytes), device.query);
}

TEST(PjlTest, ASilentDeviceEndsTheExchangeAtTheBound) {
  FakeDevice device("");
  const int fd = device.Take();
  std::string answer;
  EXPECT_FALSE(ExchangePjlStatus(fd, answer, 200ms));
  close(fd);
}

TEST(UsbDeviceTest, QueuesAreTiedToTheirDevicesBySerialOrByMakeAndModel) {
  const std::vector<UsbPrinterNode> nodes = {
      {"/dev/usb/lp0", "/sys/usb/1-1", "HP", "LaserJet P2015", "CN123"},
      {"/dev/usb/lp1", "/sys/usb/1-2", "Brother", "HL-2270DW", "E7"},
      {"/dev/usb/lp2", "/sys/usb/1-3", "Canon", "LBP", ""},
      {"/dev/usb/lp3", "/sys/usb/1-4", "Canon", "LBP", ""},
  };
  const std::map<std::u16string, std::u16string> uris = {
      {u"hp", u"usb://HP/LaserJet%20P2015?serial=CN123&interface=1"},
      {u"brother", u"usb://Brother/HL-2270DW"},
      {u"canon", u"usb://Canon/LBP"},  // two alike without serials: can't tell which
      {u"gone", u"usb://HP/LaserJet?serial=XX"},
      {u"network", u"ipp://10.0.0.5/ipp/print"},
  };
  UsbDeviceTable table;
  table[u"stale"] = {};
  MatchUsbPrinterDevices(uris, nodes, table);
  EXPECT_EQ(4u, table.size());
  EXPECT_EQ(u"/dev/usb/lp0", table[u"hp"].DevicePath);
  EXPECT_EQ(u"/sys/usb/1-1", table[u"hp"].ParentId);
  EXPECT_EQ(u"/dev/usb/lp1", table[u"brother"].DevicePath);
  EXPECT_EQ(u"", table[u"canon"].DevicePath);
  EXPECT_EQ(u"", table[u"gone"].DevicePath);
  EXPECT_EQ(0u, table.count(u"network"));
}

class StatusRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Set(u"ConnectorHost", u"127.0.0.1");
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server_.Port()));
    Set(u"ConnectorHostCert", Utf8ToWide(server_.CertFile()));
    Set(u"ConnectorPrintServer", u"PRINTSRV");
    Set(u"ConnectorHostPass", u"secret-a");
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
    spooler_.AddPrinter(u"Office");
    spooler_.AddPrinter(u"USB & Co");
    spooler_.SetPrinterStatus(u"Office", PRINTER_STATUS_PAPER_OUT);
    reporter_.Pause = 0ms;
    reporter_.FindDevices = [](UsbDeviceTable& table) {
      table.clear();
      table[u"USB & Co"] = {u"usb://X/Y?serial=1", u"/sys/usb/1-1", u"/dev/usb/lp0"};
    };
    reporter_.OpenDevice = [this](const std::u16string& path) {
      EXPECT_EQ(u"/dev/usb/lp0", path);
      ++opened_;
      device_ = std::make_unique<FakeDevice>(kPjlAnswer);
      return device_->Take();
    };
  }
  static void Set(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, name, value));
  }
  std::vector<std::u16string> StatusMessages() {
    std::vector<std::u16string> messages;
    for (const auto& r : server_.Requests())
      if (r.command == "status") messages.push_back(r.message);
    return messages;
  }
  bool Round(bool pjl) {
    return reporter_.RunRound(pjl, [] { return false; });
  }

  ConnectorEnvironment env_;
  ScriptedServer server_{env_ / ""};
  MemorySpooler spooler_;
  ScopedSpooler scoped_{spooler_};
  CStatusReporter reporter_;
  std::unique_ptr<FakeDevice> device_;
  int opened_ = 0;
};

TEST_F(StatusRoundTest, ARoundReportsSpoolerStatesAndPjlCodes) {
  auto script = server_.SetScript([](const std::string& command, const std::u16string&) {
    return ScriptedServer::Answer(command, "<result>ok</result>");
  });
  ASSERT_TRUE(Round(true));
  ASSERT_EQ(1, opened_);
  const auto messages = StatusMessages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?><status30><printers>"
            u"<printer><name>Office</name><status>16</status><jstatus>0</jstatus></printer>"
            u"<printer><name>USB &amp; Co</name><status>10001</status><jstatus>-1</jstatus></printer>"
            u"</printers></status30>",
            messages[0]);

  // A queue with a job in it is not asked by PJL: its state comes from the spooler.
  MemorySpooler::JobSpec spec;
  spec.data = "busy";
  spooler_.SetPrinterPaused(u"USB & Co", true);
  ASSERT_NE(0u, spooler_.SubmitJob(u"USB & Co", spec));
  ASSERT_TRUE(Round(true));
  EXPECT_EQ(1, opened_);
  ASSERT_EQ(2u, StatusMessages().size());
  EXPECT_NE(std::u16string::npos,
            StatusMessages()[1].find(u"<name>USB &amp; Co</name><status>1</status><jstatus>0</jstatus>"));
}

TEST_F(StatusRoundTest, AReportTheServerDidNotTakeIsSentAgainInFull) {
  std::atomic<int> answered{0};
  auto script = server_.SetScript([&](const std::string& command, const std::u16string&) {
    // The first report gets no answer at all.
    return answered++ == 0 ? std::string() : ScriptedServer::Answer(command, "<result>ok</result>");
  });
  ASSERT_TRUE(Round(false));
  spooler_.SetPrinterStatus(u"Office", 0);  // one change after the failed report
  ASSERT_TRUE(Round(false));
  ASSERT_TRUE(Round(false));  // nothing changed since
  const auto messages = StatusMessages();
  ASSERT_EQ(3u, messages.size());
  for (const std::u16string& m : {messages[1], messages[2]}) {
    EXPECT_NE(std::u16string::npos, m.find(u"<name>Office</name><status>0</status>"));
    EXPECT_NE(std::u16string::npos, m.find(u"<name>USB &amp; Co</name>"));
  }
}

TEST_F(StatusRoundTest, WithNoPrintersNothingIsSent) {
  spooler_.RemovePrinter(u"Office");
  spooler_.RemovePrinter(u"USB & Co");
  ASSERT_TRUE(Round(false));
  EXPECT_TRUE(StatusMessages().empty());
}

}  // namespace
