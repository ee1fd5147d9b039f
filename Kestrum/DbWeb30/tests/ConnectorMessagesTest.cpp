// Commands to a connector through a test connector on 127.0.0.1: a settings message waits for
// a stopped connector and is delivered once it runs; an archived job is reprinted with its
// names intact, and downloaded from the archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/tests/TestConnector.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "common/Md5.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace {

constexpr const char16_t* kGuid = u"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";

class ConnectorMessagesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Engine().LoadSettings();
    server_ = Engine().AddNewComputer(0, 0, 0, u"\\\\localhost", 1);
    ASSERT_TRUE(Engine().AddNewAccessServers(server_, PasswordMd5Hex(u"connector-pass"), 1, 2));
    user_ = Engine().AddNewUser(0, 0, 0, u"alice", 1);
    printer_ = Engine().AddNewPrinter(0, server_, 0, 0, u"Laser & <Co>", 1, 0, 0, u"", 0, CAmount{8}, CAmount{20}, 25,
                                      CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    web_->Load();
    web_->SetElapsedClock([this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(elapsed_.load())); });
    connector_ = std::make_unique<TestConnector>(env_ / "certs");
  }
  void TearDown() override {
    connector_.reset();
    WebTest::TearDown();
  }
  void Aim(uint16_t port) { web_->SetConnectorEndpoint({port, env_ / "certs", 5000}); }

  uint32_t server_ = 0, user_ = 0, printer_ = 0;
  std::atomic<int64_t> elapsed_{1000};
  std::unique_ptr<TestConnector> connector_;
};

TEST_F(ConnectorMessagesTest, ASettingsMessageWaitsForAStoppedConnectorAndArrivesOnceItRuns) {
  // The connector's port, then the connector stopped.
  const uint16_t port = connector_->Start();
  connector_->Stop();
  Aim(port);
  ChangeSettings([](ServerSettings& s) { s.PrsWaitSeconds = 77; });
  web_->PostConnectorMessage(static_cast<int32_t>(server_), u"updateconnectorsettings", u"old");
  EXPECT_TRUE(web_->SendNextConnectorMessage());
  // Nobody answered: the message waits its pause, then the next one twice as long.
  EXPECT_FALSE(web_->SendNextConnectorMessage());
  elapsed_ += 5;
  EXPECT_TRUE(web_->SendNextConnectorMessage());
  elapsed_ += 5;
  EXPECT_FALSE(web_->SendNextConnectorMessage());

  ASSERT_EQ(port, connector_->Start(port));
  elapsed_ += 5;
  EXPECT_TRUE(web_->SendNextConnectorMessage());
  const auto requests = connector_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0u, requests[0].find("POST /updateconnectorsettings HTTP/1.0\r\n"));
  const std::string digest = WideToUtf8NoThrow(PasswordMd5Hex(u"connector-pass"));
  EXPECT_NE(std::string::npos, requests[0].find("Authorization: Basic " + Base64Encode(digest) + "\r\n"));
  // The settings go out as they are when the message is sent.
  EXPECT_NE(std::u16string::npos,
            TestConnector::Field(requests[0], "updateconnectorsettings").find(u"<PrsWaitSeconds>77</PrsWaitSeconds>"));
  EXPECT_FALSE(web_->SendNextConnectorMessage());
}

TEST_F(ConnectorMessagesTest, AnArchivedJobIsReprintedWithItsNamesIntactAndDownloaded) {
  const std::u16string hostile = u"a&b <c> \"d\" 'e' ]]> \u00e9\u4e2d.txt";
  EntryRecord e;
  e.UserID = static_cast<int32_t>(user_);
  e.ComputerID = static_cast<int32_t>(server_);
  e.PrinterID = static_cast<int32_t>(printer_);
  e.Document = hostile;
  e.Status = 1;
  e.DTime = now_.load();
  const int32_t id = Engine().AppendToLogDbLite(e);
  ASSERT_GT(id, 0);

  const std::string root = env_ / "archive";
  std::filesystem::create_directories(root);
  SetValue(u"ArchivePrintDirectory", Utf8ToWide(root));
  tm when{};
  const time_t logged = e.DTime;
  localtime_r(&logged, &when);
  const std::string spool("\x1B%-12345X@PJL\0\xFF", 15);
  Md5Context md5;
  md5.Update(spool.data(), spool.size());
  const auto digest = md5.Final();
  const std::string hex = BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  const long y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday, h = when.tm_hour;
  ASSERT_TRUE(WriteArchiveBinaryFile(root, y, m, d, h, kGuid, "spooler.spl", spool));
  ASSERT_TRUE(WriteArchiveTextFile(root, y, m, d, h, kGuid, "info.xml",
                                   u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n\t<id>" + IntToText(id) +
                                       u"</id>\r\n<md5>" + Utf8ToWide(hex) + u"</md5>\r\n</log>"));

  connector_->reply =
      "HTTP/1.0 200 OK\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>Data sent to printer"
      "</error></velmo30>";
  Aim(connector_->Start());
  const ApiParamMap params = {{u"id", IntToText(id)}};
  std::u16string download;
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>Data sent to printer</error></velmo30>\r\n",
            web_->Query(u"/reprintjob", params, download));
  const auto requests = connector_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0u, requests[0].find("POST /reprintjob HTTP/1.0\r\n"));
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(TestConnector::Field(requests[0], "reprintjob")));
  std::u16string text;
  ASSERT_TRUE(FindElementText(doc, u"document", text));
  EXPECT_EQ(hostile, text);
  ASSERT_TRUE(FindElementText(doc, u"printer", text));
  EXPECT_EQ(u"Laser & <Co>", text);
  ASSERT_TRUE(FindElementText(doc, u"source", text));
  EXPECT_EQ(spool, Base64Decode(WideToUtf8NoThrow(text)));

  // The download: the hex form through the API, the bytes from the file itself.
  EXPECT_EQ(Utf8ToWide(BytesToHex(spool)), web_->Query(u"/downloadprintjob", params, download));
  EXPECT_EQ(u"spooler.spl", download);
  int fd = -1;
  uint64_t size = 0;
  std::u16string name;
  ASSERT_TRUE(web_->OpenDownloadFile(u"/downloadprintjob", params, fd, size, name));
  std::string bytes(size, '\0');
  EXPECT_EQ(static_cast<ssize_t>(size), read(fd, bytes.data(), size));
  close(fd);
  EXPECT_EQ(spool, bytes);

  // Not found: no id, or a spool file that no longer matches its MD5.
  download.clear();
  EXPECT_EQ(u"", web_->Query(u"/downloadprintjob", {{u"id", u"0"}}, download));
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Print spooler file not found\"></velmo30>",
            web_->Query(u"/reprintjob", {{u"id", u"word"}}, download));
  ASSERT_TRUE(WriteArchiveBinaryFile(root, y, m, d, h, kGuid, "spooler.spl", "changed"));
  EXPECT_FALSE(web_->OpenDownloadFile(u"/downloadprintjob", params, fd, size, name));
}

TEST_F(ConnectorMessagesTest, AWorkstationsJobReprintsInPiecesThroughItsPrintersPrintServer) {
  // Sent from a workstation that has no connector: the printer's print server prints it again.
  const uint32_t workstation = Engine().AddNewComputer(0, 0, 0, u"\\\\PC1", 1);
  web_->Load();
  EntryRecord e;
  e.UserID = static_cast<int32_t>(user_);
  e.ComputerID = static_cast<int32_t>(workstation);
  e.PrinterID = static_cast<int32_t>(printer_);
  e.Document = u"big.pdf";
  e.Status = 1;
  e.DTime = now_.load();
  const int32_t id = Engine().AppendToLogDbLite(e);
  ASSERT_GT(id, 0);
  const std::string root = env_ / "archive";
  std::filesystem::create_directories(root);
  SetValue(u"ArchivePrintDirectory", Utf8ToWide(root));
  tm when{};
  const time_t logged = e.DTime;
  localtime_r(&logged, &when);
  // Several pieces and a last one that is not a whole 3-byte group.
  std::string spool(3 * 16384 * 3 + 7, '\0');
  for (size_t i = 0; i < spool.size(); ++i) spool[i] = static_cast<char>((i * 131) ^ (i >> 7));
  Md5Context md5;
  md5.Update(spool.data(), spool.size());
  const auto digest = md5.Final();
  const std::string hex = BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  const long y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday, h = when.tm_hour;
  ASSERT_TRUE(WriteArchiveBinaryFile(root, y, m, d, h, kGuid, "spooler.spl", spool));
  ASSERT_TRUE(WriteArchiveTextFile(root, y, m, d, h, kGuid, "info.xml",
                                   u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n\t<id>" + IntToText(id) +
                                       u"</id>\r\n<md5>" + Utf8ToWide(hex) + u"</md5>\r\n</log>"));
  Aim(connector_->Start());
  std::u16string download;
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n",
            web_->Query(u"/reprintjob", {{u"id", IntToText(id)}}, download));
  const auto requests = connector_->Requests();
  ASSERT_EQ(1u, requests.size());
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(TestConnector::Field(requests[0], "reprintjob")));
  EXPECT_TRUE(doc.IsDocumentValid());
  std::u16string text;
  ASSERT_TRUE(FindElementText(doc, u"source", text));
  EXPECT_EQ(spool, Base64Decode(WideToUtf8NoThrow(text)));
  ASSERT_TRUE(FindElementText(doc, u"printer", text));
  EXPECT_EQ(u"Laser & <Co>", text);
}

}  // namespace
