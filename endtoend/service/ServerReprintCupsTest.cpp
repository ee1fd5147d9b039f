// A reprint from the archive end to end: the console asks the real server (Kestrum in this
// process) to reprint a logged job whose spool file is archived; the server sends it to the
// connector's own command endpoint (CGrisholt as the program runs it, TLS on 127.0.0.1, its
// certificate pinned on the server), and the connector prints it as a raw job on a queue of the
// private CUPS scheduler, its name and bytes intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "Grisholt/Grisholt.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "endtoend/RealServer.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

constexpr const char16_t* kGuid = u"{5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b}";

class ServerReprintCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << cups_.missing();
      GTEST_SKIP() << cups_.missing();
    }
    ASSERT_TRUE(queue_.ok());
    spooler_ = std::make_unique<CupsSpooler>(cups_.Options());
    scoped_ = std::make_unique<ScopedSpooler>(*spooler_);

    const std::string logs = env_ / "logs";
    archive_ = env_ / "archive";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(archive_);
    server_ = std::make_unique<RealServer>(env_ / "", logs, 0, u"localhost");
    ASSERT_EQ("", server_->Why());
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ArchivePrintDirectory", Utf8ToWide(archive_)));
    server_->AddAdministrator(u"admin", u"admin-secret");
    server_->AddPrinter(queue_.wideName());
    server_->AddUser(u"alice", 1000);

    // The scheduler is shared with other tests: the connector watches no queue by itself, and
    // the test's queue is given a watcher that runs no thread.
    ASSERT_EQ(1, RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"FilterType", 1));
    const std::string program = env_ / "connector";
    std::filesystem::create_directories(program);
    ASSERT_TRUE(WriteSelfSignedCert(program + "/host_conn.cert", program + "/host_conn.key"));
    ASSERT_EQ(0, chmod((program + "/host_conn.key").c_str(), 0600));
    service_ = std::make_unique<CGrisholt>();
    service_->ProgramFolder = program;
    service_->ListenAddress = "127.0.0.1";
    service_->ListenPort = 0;
    service_->Init();
    service_->Start();
    ASSERT_NE(0, service_->CommandPort());
    {
      CProcessMutexLock lock(service_->GuidLockName);
      service_->Watchers[queue_.wideName()] = std::make_unique<CPrinterWatchThread1>();
    }
    ASSERT_TRUE(server_->ReachConnector(service_->CommandPort(), program + "/host_conn.cert"));
  }
  void TearDown() override {
    if (service_) service_->Stop();
    service_.reset();
    server_.reset();
    scoped_.reset();
  }

  // A printed job of alice on the test's queue, logged now, its spool file archived as the
  // server archives it: the job's folder in the hour of the entry, with the entry's id and the
  // spool file's MD5 in "info.xml". The entry's id.
  int32_t LogArchivedJob(const std::u16string& document, const std::string& spool) {
    EntryRecord e;
    e.UserID = static_cast<int32_t>(server_->Scalar(u"SELECT ID FROM Users WHERE Name = 'alice'"));
    e.PrinterID = static_cast<int32_t>(
        server_->Scalar(u"SELECT ID FROM Printers WHERE Name = '" + queue_.wideName() + u"'"));
    e.ComputerID = static_cast<int32_t>(server_->PrintServerId());
    e.Document = document;
    e.Status = 1;
    const int32_t id = server_->Server().Engine().AppendToLogDbLite(e);
    if (id <= 0) return id;
    tm when{};
    const time_t logged = e.DTime;
    localtime_r(&logged, &when);
    const long y = when.tm_year + 1900, m = when.tm_mon + 1, d = when.tm_mday, h = when.tm_hour;
    Md5Context md5;
    md5.Update(spool.data(), spool.size());
    const auto digest = md5.Final();
    const std::string hex = BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    if (!WriteArchiveBinaryFile(archive_, y, m, d, h, kGuid, "spooler.spl", spool) ||
        !WriteArchiveTextFile(archive_, y, m, d, h, kGuid, "info.xml",
                              u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<log>\r\n\t<id>" + IntToText(id) +
                                  u"</id>\r\n<md5>" + Utf8ToWide(hex) + u"</md5>\r\n</log>"))
      return 0;
    return id;
  }

  CupsTestServer cups_;
  CupsTestQueue queue_{cups_, true};
  ConnectorEnvironment env_;
  std::string archive_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  std::unique_ptr<RealServer> server_;
  std::unique_ptr<CGrisholt> service_;
};

TEST_F(ServerReprintCupsTest, AnArchivedJobReprintedFromTheConsolePrintsOnTheConnectorsQueue) {
  const std::u16string document = u"a<b>&\"c'.pdf";
  std::string spool("\x1b%-12345X@PJL\r\n]]></source>\0\xff", 29);
  for (int i = 0; i < 40000; ++i) spool += static_cast<char>((i * 11 + i / 249) & 0xFF);
  const int32_t id = LogArchivedJob(document, spool);
  ASSERT_GT(id, 0);

  const std::string reply = server_->Api("admin", "admin-secret", "/reprintjob", "id=" + std::to_string(id));
  ASSERT_NE(std::string::npos, reply.find("<velmo30><error>Data sent to printer</error></velmo30>")) << reply;

  // A new job of the queue like any other: the queue holds it until it is released.
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue_.wideName(), printer));
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ(document, jobs[0].pDocument);
  EXPECT_EQ(u"RAW", jobs[0].pDatatype);
  ASSERT_EQ(0, printer->SetJob(jobs[0].JobId, JobControl::Resume));
  EXPECT_TRUE(spool == queue_.Printed(jobs[0].JobId));
}

}  // namespace
