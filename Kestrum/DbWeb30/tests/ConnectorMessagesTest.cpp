// Commands to a connector through a test connector on 127.0.0.1: a settings message waits for
// a stopped connector and is delivered once it runs; an archived job is reprinted with its
// names intact, and downloaded from the archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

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

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<int64_t> heapLive{0};
std::atomic<int64_t> heapPeak{0};
void OnMalloc(const volatile void*, size_t size) {
  const int64_t now = heapLive += static_cast<int64_t>(size);
  int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}
void OnFree(const volatile void* pointer) {
  if (pointer) heapLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
}
#else
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}
#endif

// How far this process's memory rises above where it stood at Start. Under AddressSanitizer
// its allocator's live bytes: its quarantine keeps freed memory resident, so the resident
// peak would say nothing there. Otherwise the resident high-water mark, reset at Start.
class PeakMemory {
 public:
  bool Start() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    heapPeak = heapLive.load();
    base_ = heapLive.load();
    return hooked;
#else
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = StatusKb("VmRSS:") * 1024;
    return base_ > 0;
#endif
  }
  int64_t Rise() const {
#if defined(__SANITIZE_ADDRESS__)
    return heapPeak.load() - base_;
#else
    return StatusKb("VmHWM:") * 1024 - base_;
#endif
  }

 private:
  int64_t base_ = 0;
};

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
  // A generous wait for the connector's answer: a busy machine still meets it.
  void Aim(uint16_t port) { web_->SetConnectorEndpoint({port, env_ / "certs", 60000}); }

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

// A 50 MB spool file goes to a connector in another process that drops what it reads; the
// reprint's memory stays within a bound far below the file's size (whole, the message took
// about 29 times the file).
TEST_F(ConnectorMessagesTest, AFiftyMegabyteReprintStaysWithinBoundedMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's allocator gives no figure to hold to a bound";
#endif
  constexpr int64_t kFileBytes = 50 * 1024 * 1024;
  constexpr int64_t kBound = 16 * 1024 * 1024;
  int portPipe[2], quitPipe[2];
  ASSERT_EQ(0, pipe(portPipe));
  ASSERT_EQ(0, pipe(quitPipe));
  const pid_t standIn = fork();
  ASSERT_GE(standIn, 0);
  if (standIn == 0) {
    close(portPipe[0]);
    close(quitPipe[1]);
    TestConnector connector(env_ / "certs");
    connector.keepBodies = false;
    const uint16_t port = connector.Start();
    char done = 0;
    if (write(portPipe[1], &port, sizeof port) == sizeof port) (void)!read(quitPipe[0], &done, 1);
    const uint64_t received = connector.BodyBytes();
    (void)!write(portPipe[1], &received, sizeof received);
    _exit(0);
  }
  close(portPipe[1]);
  close(quitPipe[0]);
  uint16_t port = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(portPipe[0], &port, sizeof port));

  EntryRecord e;
  e.UserID = static_cast<int32_t>(user_);
  e.ComputerID = static_cast<int32_t>(server_);
  e.PrinterID = static_cast<int32_t>(printer_);
  e.Document = u"large.ps";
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
  const long y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday, h = when.tm_hour;
  ASSERT_TRUE(WriteArchiveBinaryFile(root, y, m, d, h, kGuid, "spooler.spl", "x"));
  const std::string spool = FindJobArchiveFolder(root, y, m, d, h, kGuid) + "/spooler.spl";
  ASSERT_EQ(0, truncate(spool.c_str(), kFileBytes));  // sparse: no disk taken
  const std::string digest = cMD5().DigestFile(spool.c_str());
  ASSERT_TRUE(WriteArchiveTextFile(root, y, m, d, h, kGuid, "info.xml",
                                   u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n\t<id>" + IntToText(id) +
                                       u"</id>\r\n<md5>" + Utf8ToWide(digest) + u"</md5>\r\n</log>"));
  web_->SetConnectorEndpoint({port, env_ / "certs", 60000});

  PeakMemory memory;
  ASSERT_TRUE(memory.Start());
  std::u16string download;
  const std::u16string reply = web_->Query(u"/reprintjob", {{u"id", IntToText(id)}}, download);
  const int64_t rise = memory.Rise();
  close(quitPipe[1]);
  uint64_t received = 0;
  EXPECT_EQ(static_cast<ssize_t>(sizeof received), read(portPipe[0], &received, sizeof received));
  close(portPipe[0]);
  int status = 0;
  waitpid(standIn, &status, 0);

  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n", reply);
  // The form field "reprintjob=", then six bytes per unit of the message with its base64 source.
  EXPECT_GT(received, static_cast<uint64_t>(kFileBytes) / 3 * 4 * 6);
  EXPECT_LT(rise, kBound) << "memory rose by " << rise / 1024 << " KiB";
}

}  // namespace
