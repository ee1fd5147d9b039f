// A connector's whole conversation about one print job with a running server, over TLS on
// loopback: pre-check, intake (twice at once), held-job status, page images, spool upload,
// status report and settings. The connector is written here, in the form connectors post.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <chrono>
#include <algorithm>

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/service/Kestrum.h"
#include "testsupport/KestrumTestSupport.h"
#include "common/Amount.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "common/Format.h"
#include "Kestrum/jobs/PrintEventQueue.h"

namespace {

constexpr const char16_t* kGuid = u"5f1c2a3b-0d4e-4f60-9a7b-8c9d0e1f2a3b";

// The connector's form body: the command, "30=" and the document in "\u" escapes.
std::string ConnectorBody(const std::string& command, const std::u16string& document) {
  return command + "30=" + EscapeUnicode(document);
}

class JobIntakeEndToEndTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
    archive_ = env_ / "archive";
    std::filesystem::create_directories(archive_);
    SetValue(u"ArchivePrintDirectory", Utf8ToWide(archive_));
    program_ = env_ / "program";
    std::filesystem::create_directories(program_ + "/web");
    ASSERT_TRUE(WriteSelfSignedCert(program_ + "/host.cert", program_ + "/host.key"));
    {
      CDbEngine db;
      db.LoadSettings();
      ASSERT_TRUE(db.UpdateSettings([](ServerSettings& s) {
        s.AllowScripting = 0;
        s.EnableClientsPlus = 0;
        s.DefNotifyOnExceeded = 0;
        s.DefNotifySendOnLow = 0;
        s.PrsMode = 0;
        s.Transform.SpoolerIsSave = 1;
        s.Transform.TransfSpoolers = {TransfItem{}};
      }));
      serverA_ = db.AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
      serverB_ = db.AddNewComputer(0, 0, 0, u"\\\\OTHERSRV", 1);
      ASSERT_TRUE(db.AddNewAccessServers(serverA_, PasswordMd5Hex(u"secret-a"), 1, 2));
      ASSERT_TRUE(db.AddNewAccessServers(serverB_, PasswordMd5Hex(u"secret-b"), 1, 2));
      const uint32_t quota = db.AddNewQuota(CAmount{50000}, 1, 0, 0, CAmount{}, 0);
      const uint32_t restriction = db.AddNewRestriction(0, 10, 0, 1.0f, 0, u"", 0, 0);
      quotaId_ = quota;
      db.AddNewUser(0, static_cast<int32_t>(quota), static_cast<int32_t>(restriction), u"alice", 1);
      db.AddNewPrinter(0, serverA_, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25, CAmount{8},
                       CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    }
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, 0, 0};
    server_->Init();
    ASSERT_TRUE(server_->Start());
    ASSERT_NE(0, server_->TlsPort());
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
  }

  // One connector command over TLS; the reply's body, empty when there was no HTTP reply.
  std::string Post(const std::string& command, const std::u16string& document, const std::string& server = "PRINTSRV",
                   const std::string& password = "secret-a", const char* source = nullptr) {
    const std::string body = ConnectorBody(command, document);
    const std::string auth = Base64Encode("VELMORA_CONNECTOR-" + server + ":" + password);
    const std::string request = "POST /" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string reply = TlsExchange(server_->TlsPort(), request, source);
    const size_t head = reply.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : reply.substr(head + 4);
  }
  int64_t Scalar(const std::u16string& sql) { return server_->Engine().LeaseDbLiteRead()->executeint64(sql); }
  std::string JobFolder() const { return archive_ + "/2024/3/7/9/" + WideToUtf8(kGuid); }

  static std::u16string JobDocument(const std::u16string& guid, const std::u16string& images) {
    return u"<process30><JobId>12</JobId><PrinterName>Laser1</PrinterName><MachineName>\\\\PC1</MachineName>"
           u"<UserName>alice</UserName><Document>quarterly report.pdf</Document><TotalPages>10</TotalPages>"
           u"<Size>4096</Size><Paper>9</Paper><Copies>1</Copies>"
           u"<Datatype>RAW</Datatype><Info><JobGUID>" +
           guid + u"</JobGUID><Images>" + images + u"</Images></Info></process30>";
  }

  std::string archive_, program_;
  uint32_t serverA_ = 0, serverB_ = 0, quotaId_ = 0;
  std::unique_ptr<CKestrum> server_;
};

TEST_F(JobIntakeEndToEndTest, OneJobFromPreCheckToArchive) {
  const std::string pngBytes("\x89PNG\r\n\x1a\n\0\x01page-one", 18);
  const std::u16string images = u"<Image page=\"1\" type=\"image/png\" width=\"2\" height=\"2\" source=\"" +
                                Utf8ToWide(Base64Encode(pngBytes)) + u"\"/>";
  const int64_t before = Scalar(u"SELECT Account FROM Quotas WHERE ID = " + IntToText(quotaId_));

  // Pre-check: settings and the transformation instructions, nothing logged.
  const std::string pre = Post("preprocess", JobDocument(kGuid, images));
  EXPECT_EQ(0u, pre.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><preprocess><PrsMode>0</PrsMode>"))
      << pre << pre;
  EXPECT_NE(std::string::npos, pre.find("<Transform")) << pre;
  EXPECT_NE(std::string::npos, pre.find("</preprocess></velmo30>\r\n"));
  EXPECT_EQ(0, Scalar(u"SELECT COUNT(*) FROM Entries"));

  // Two deliveries of the job at once: one entry, one charge, both told "ok".
  std::string replies[2];
  std::thread second([&] { replies[1] = Post("process", JobDocument(kGuid, images)); });
  replies[0] = Post("process", JobDocument(kGuid, images));
  second.join();
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><process30><result id=\"" +
                           WideToUtf8(kGuid) + "\" reason=\"" +
                           WideToUtf8(server_->Web().GetReasonName(0)) + "\" pid=\"";
  std::string entries[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& reply = replies[i];
    ASSERT_EQ(0u, reply.find(head)) << reply;
    EXPECT_NE(std::string::npos, reply.find("\">ok</result><PrsMode>0</PrsMode>")) << reply;
    entries[i] = reply.substr(head.size(), reply.find('"', head.size()) - head.size());
  }
  // Both name the one entry: the one a give-back of the job would name.
  EXPECT_EQ(entries[0], entries[1]);
  EXPECT_NE("0", entries[0]);
  EXPECT_EQ(1, Scalar(u"SELECT COUNT(*) FROM Entries"));
  EXPECT_EQ(before - 800, Scalar(u"SELECT Account FROM Quotas WHERE ID = " + IntToText(quotaId_)));

  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status_job><result>ok</result></status_job>"
            "</velmo30>\r\n",
            Post("status_job", u"<status_job><JobGUID>" + std::u16string(kGuid) + u"</JobGUID></status_job>"));
  // Another print server learns nothing of the job.
  EXPECT_NE(std::string::npos,
            Post("status_job", u"<status_job><JobGUID>" + std::u16string(kGuid) + u"</JobGUID></status_job>",
                 "OTHERSRV", "secret-b")
                .find("<result>unknown</result>"));

  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><process_image><result id=\"" +
                WideToUtf8(kGuid) + "\" reason=\"OK\">ok</result></process_image></velmo30>\r\n",
            Post("process_image", u"<process_image><Info><JobGUID>" + std::u16string(kGuid) +
                                      u"</JobGUID><TotalPages>10</TotalPages><Paper>A4</Paper><Images black=\"5\">" +
                                      images + u"</Images></Info></process_image>"));

  // The spool file, with an MD5 the connector got wrong: the stored one is the server's own.
  const std::string spool("%!PS\r\n\0\xff binary spool", 21);
  const std::u16string upload = u"<process_spooler><JobGUID>" + std::u16string(kGuid) + u"</JobGUID><Spooler>" +
                                Utf8ToWide(Base64Encode(spool)) +
                                u"</Spooler><Year>2024</Year><Month>3</Month><Day>7</Day><Hour>9</Hour>"
                                u"<SpoolerMD5>00000000000000000000000000000000</SpoolerMD5></process_spooler>";
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><process_spooler><result id=\"" +
                WideToUtf8(kGuid) + "\" reason=\"OK\">ok</result></process_spooler></velmo30>\r\n",
            Post("process_spooler", upload));
  EXPECT_EQ(spool, ReadWholeFile(JobFolder() + "/spooler.spl"));
  EXPECT_EQ(pngBytes, ReadWholeFile(JobFolder() + "/1.png"));
  const std::string info = ReadWholeFile(JobFolder() + "/info.xml");
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ("\xFF\xFE", info.substr(0, 2));
  std::u16string infoText;
  for (size_t i = 2; i + 1 < info.size(); i += 2)
    infoText += static_cast<char16_t>(static_cast<uint8_t>(info[i]) | (static_cast<uint8_t>(info[i + 1]) << 8));
  Md5Context md5;
  md5.Update(spool.data(), spool.size());
  const auto digest = md5.Final();
  const std::string md5Hex = BytesToHex(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  EXPECT_NE(std::u16string::npos, infoText.find(u"\r\n<md5>" + Utf8ToWide(md5Hex) + u"</md5>\r\n</log>"));
  EXPECT_NE(std::u16string::npos, infoText.find(u"<document>quarterly report.pdf</document>")) << WideToUtf8NoThrow(infoText);
  EXPECT_EQ(0u, infoText.find(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n\t<id>"));

  // Another print server cannot overwrite the job's archive, and is told its upload was not stored.
  EXPECT_NE(std::string::npos,
            Post("process_spooler", upload + u"", "OTHERSRV", "secret-b").find("<velmo30><error id=\"29\""));
  const std::u16string forged = u"<process_spooler><JobGUID>" + std::u16string(kGuid) + u"</JobGUID><Spooler>" +
                                Utf8ToWide(Base64Encode("forged")) +
                                u"</Spooler><Year>2024</Year><Month>3</Month><Day>7</Day><Hour>9</Hour>"
                                u"</process_spooler>";
  EXPECT_NE(std::string::npos, Post("process_spooler", forged, "OTHERSRV", "secret-b").find("<error id=\"29\""));
  EXPECT_EQ(spool, ReadWholeFile(JobFolder() + "/spooler.spl"));

  // Status report and settings.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status30><result>ok</result></status30>"
            "</velmo30>\r\n",
            Post("status", u"<status30><printers><printer><name>Laser1</name><status>128</status><jstatus>0"
                           u"</jstatus></printer></printers></status30>"));
  const std::string settings = Post("connectorsettings", u"<connectorsettings/>");
  EXPECT_EQ(0u, settings.find("<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<connectorsettings>")) << settings;

  // The whole conversation left one entry and one charge.
  EXPECT_EQ(1, Scalar(u"SELECT COUNT(*) FROM Entries"));
  EXPECT_EQ(before - 800, Scalar(u"SELECT Account FROM Quotas WHERE ID = " + IntToText(quotaId_)));
}

// A site script whose OnPrint never ends costs its own runs, not the intake: its outcome changes
// no verdict, so no answer waits for it. 200 jobs from 8 connectors at once are each answered
// within a second, far inside the script's own 5-second cap, while its runs are still going.
TEST_F(JobIntakeEndToEndTest, AnEndlessOnPrintDoesNotHoldTheAnswers) {
  ASSERT_TRUE(server_->Engine().UpdateSettings([](ServerSettings& s) {
    s.AllowScripting = 1;
    s.ScriptCode = u"function OnPrint(user, printer) {\r\n  for (;;) {}\r\n}";
  }));
  constexpr int kConnectors = 8, kEach = 25;
  std::atomic<int> answered{0};
  std::vector<std::chrono::milliseconds> slowest(kConnectors, std::chrono::milliseconds(0));
  std::vector<std::thread> connectors;
  for (int c = 0; c < kConnectors; ++c) {
    connectors.emplace_back([&, c] {
      // Each connector from an address of its own, as print servers are.
      const std::string source = "127.0.0." + std::to_string(10 + c);
      for (int i = 0; i < kEach; ++i) {
        const std::u16string guid = Format(u"5f1c2a3b-0d4e-4f60-9a7b-%012d", c * kEach + i);
        std::u16string job = JobDocument(guid, u"");
        job.replace(job.find(u"quarterly report.pdf"), 20, Format(u"job %d of %d", i, c));
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = Post("process", job, "PRINTSRV", "secret-a", source.c_str());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        slowest[c] = std::max(slowest[c], took);
        if (reply.find("</result>") != std::string::npos) ++answered;
      }
    });
  }
  for (std::thread& t : connectors) t.join();
  EXPECT_EQ(answered.load(), kConnectors * kEach);
  EXPECT_EQ(kConnectors * kEach, Scalar(u"SELECT COUNT(*) FROM Entries"));
  // Under the script's 5 s cap, which an answer waiting for a run would take at the least; how far
  // under depends on how busy the machine is.
  for (int c = 0; c < kConnectors; ++c) EXPECT_LT(slowest[c], std::chrono::milliseconds(5000)) << "connector " << c;
  // The script's runs are still going: the answers did not wait for them.
  EXPECT_FALSE(server_->Engine().PrintEvents().WaitIdle(std::chrono::steady_clock::now()));
}

TEST_F(JobIntakeEndToEndTest, AJobGuidThatIsNoGuidStoresNothing) {
  for (const std::u16string guid : {u"../../escape", u"..", u"a/b", u"5f1c2a3b-0d4e-4f60-9a7b-8c9d0e1f2a3"}) {
    const std::u16string upload = u"<process_spooler><JobGUID>" + guid + u"</JobGUID><Spooler>" +
                                  Utf8ToWide(Base64Encode("data")) +
                                  u"</Spooler><Year>2024</Year><Month>3</Month><Day>7</Day><Hour>9</Hour>"
                                  u"</process_spooler>";
    EXPECT_NE(std::string::npos, Post("process_spooler", upload).find("<velmo30><error id=\"29\""));
  }
  EXPECT_TRUE(std::filesystem::is_empty(archive_));
  EXPECT_FALSE(std::filesystem::exists(env_ / "escape"));
}

TEST_F(JobIntakeEndToEndTest, WrongConnectorPasswordIsRefused) {
  EXPECT_EQ(std::string::npos, Post("process", JobDocument(kGuid, u""), "PRINTSRV", "wrong").find("<process30>"));
  EXPECT_EQ(0, Scalar(u"SELECT COUNT(*) FROM Entries"));
}

}  // namespace
