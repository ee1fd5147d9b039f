// A reprint pushed to the command endpoint (TLS on 127.0.0.1) lands as a raw job on a queue of
// the private CUPS scheduler, and its device gets the bytes unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Grisholt/CommandServer.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "httpcore/HttpListener.h"
#include "testsupport/KestrumTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

class ReprintCupsTest : public ::testing::Test {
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
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"secret-a"));
    ASSERT_EQ(0, chmod((env_.ConnectorKeyFolder() + "/.values").c_str(), 0600));
    ASSERT_TRUE(WriteSelfSignedCert(env_ / "host_conn.cert", env_ / "host_conn.key"));
    std::string error;
    ASSERT_TRUE(tls_.Load(env_ / "host_conn.cert", env_ / "host_conn.key", error)) << error;
    ASSERT_TRUE(StartCommandServer(listener_, "127.0.0.1", 0, tls_, service_));
    // Watched, without running its thread: the test's queue is the only one it may touch.
    CProcessMutexLock lock(service_.GuidLockName);
    service_.Watchers[queue_.wideName()] = std::make_unique<CPrinterWatchThread1>();
  }
  void TearDown() override {
    listener_.Shutdown();
    scoped_.reset();
  }

  CupsTestServer cups_;
  CupsTestQueue queue_{cups_, true};
  ConnectorEnvironment env_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  CGrisholt service_;
  CTlsServerContext tls_;
  CHttpListener listener_;
};

TEST_F(ReprintCupsTest, AReprintPrintsARawJobOnTheWatchedQueue) {
  std::string data(50000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
  const std::u16string doc = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><printer>" +
                             queue_.wideName() + u"</printer><user>alice</user><document>Archived copy</document>" +
                             u"<source>" + Utf8ToWide(Base64Encode(data)) + u"</source></velmo30>";
  const std::string body = "reprintjob=" + EscapeUnicode(doc);
  const std::string digest = WideToUtf8NoThrow(PasswordMd5Hex(u"secret-a"));
  const std::string reply = TlsExchange(
      listener_.Port(), "POST /reprintjob HTTP/1.0\r\nAuthorization: Basic " + Base64Encode(digest) +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_NE(std::string::npos, reply.find("<velmo30><error>Data sent to printer</error></velmo30>")) << reply;

  // A new job of the queue like any other: the watched queue holds it until it is released.
  std::unique_ptr<SpoolerPrinter> printer;
  ASSERT_EQ(0, spooler_->OpenPrinter(queue_.wideName(), printer));
  PrinterInfo info;
  ASSERT_EQ(0, printer->GetPrinter(info));
  EXPECT_EQ(0u, info.DeviceUri.rfind(u"capture:", 0));
  std::vector<JOB_INFO_2W> jobs;
  ASSERT_EQ(0, printer->EnumJobs(jobs));
  ASSERT_EQ(1u, jobs.size());
  EXPECT_EQ(u"Archived copy", jobs[0].pDocument);
  EXPECT_EQ(u"RAW", jobs[0].pDatatype);
  ASSERT_EQ(0, printer->SetJob(jobs[0].JobId, JobControl::Resume));
  EXPECT_TRUE(data == queue_.Printed(jobs[0].JobId));
}

}  // namespace
