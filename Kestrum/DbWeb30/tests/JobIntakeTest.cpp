#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "Kestrum/DbEngine30/JobReasons.h"
#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/ImagesElement.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "common/ErrorText.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"

namespace {

constexpr const char16_t* kGuid = u"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";

std::u16string Escaped(std::u16string_view text) {
  std::u16string out;
  for (char16_t unit : text) {
    char digits[8];
    snprintf(digits, sizeof digits, "\\u%04x", static_cast<unsigned>(unit));
    for (const char* p = digits; *p; ++p) out += static_cast<char16_t>(*p);
  }
  return out;
}

TEST(JobArchiveTest, OnlyGuidTextsNameAJobFolderAndItStaysBelowTheRoot) {
  struct Case {
    std::u16string guid;
    bool accepted;
  } cases[] = {
      {u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true},
      {u"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", true},
      {u"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
      {u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", false},
      {u"0a1b2c3d04e5f-4a6b-8c7d-9e0f1a2b3c4d", false},
      {u"../../../../../../etc/passwd-00000000", false},
      {u"..", false},
      {u"", false},
      {u"test", false},
  };
  TestEnvironment env;
  const std::string root = env / "archive";
  std::filesystem::create_directories(root);
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsJobGuidText(c.guid)) << WideToUtf8NoThrow(c.guid);
    const std::string folder = JobArchiveFolder(root, 2024, 3, 7, 9, c.guid);
    EXPECT_EQ(c.accepted, !folder.empty());
    if (!folder.empty()) {
      EXPECT_EQ(root + "/2024/3/7/9/" + WideToUtf8NoThrow(c.guid), folder);
    }
  }
  EXPECT_EQ("", JobArchiveFolder(root, -1, 3, 7, 9, cases[0].guid));
  EXPECT_EQ("", JobArchiveFolder(env / "missing", 2024, 3, 7, 9, cases[0].guid));
  EXPECT_FALSE(std::filesystem::exists(env / "missing"));
}

TEST(JobArchiveTest, FilesAreReplacedWholeAndTextIsUtf16WithByteOrderMark) {
  TestEnvironment env;
  const std::string root = env / "archive";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(WriteArchiveBinaryFile(root, 2024, 3, 7, 9, kGuid, "spooler.spl", std::string("a\0b", 3)));
  ASSERT_TRUE(WriteArchiveBinaryFile(root, 2024, 3, 7, 9, kGuid, "spooler.spl", "new"));
  ASSERT_TRUE(WriteArchiveTextFile(root, 2024, 3, 7, 9, kGuid, "info.xml", u"<log>\u00e9</log>"));
  const std::string folder = JobArchiveFolder(root, 2024, 3, 7, 9, kGuid);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(2, files);  // no temporary file left behind
  std::ifstream spool(folder + "/spooler.spl", std::ios::binary);
  EXPECT_EQ("new", std::string(std::istreambuf_iterator<char>(spool), {}));
  std::ifstream info(folder + "/info.xml", std::ios::binary);
  EXPECT_EQ(std::string("\xFF\xFE<\0l\0o\0g\0>\0\xE9\0<\0/\0l\0o\0g\0>\0", 26),
            std::string(std::istreambuf_iterator<char>(info), {}));
  EXPECT_FALSE(WriteArchiveBinaryFile(root, 2024, 3, 7, 9, kGuid, "../x", "no"));
}

std::u16string kOtherGuidFor(int i) {
  return u"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c5" + IntToText(i) + u"}";
}

class JobIntakeTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Engine().LoadSettings();
    ChangeSettings([](ServerSettings& s) {
      s.AllowScripting = 0;
      s.EnableClientsPlus = 0;
      s.DefNotifyOnExceeded = 0;
      s.DefNotifySendOnLow = 0;
    });
    serverA_ = Engine().AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
    serverB_ = Engine().AddNewComputer(0, 0, 0, u"\\\\OTHERSRV", 1);
    web_->Load();
  }
  ApiParamMap Connector(uint32_t server, const std::u16string& field, const std::u16string& document) {
    return {{u"access_type", u"2"}, {u"id", IntToText(static_cast<int32_t>(server))}, {field, Escaped(document)}};
  }
  std::u16string Call(const std::u16string& path, const ApiParamMap& params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  static std::u16string Job(const std::u16string& guid, const std::u16string& document = u"a.txt") {
    return u"<process30><PrinterName>Laser1</PrinterName><MachineName>\\\\PC1</MachineName><UserName>alice"
           u"</UserName><Document>" +
           document + u"</Document><TotalPages>3</TotalPages><Info><JobGUID>" + guid +
           u"</JobGUID><Images></Images></Info></process30>";
  }
  int64_t Entries() { return Engine().LeaseDbLiteRead()->executeint64(u"SELECT COUNT(*) FROM Entries"); }
  // The printer Laser1 of print server A, and alice with a limited quota of 800: the quota.
  uint32_t AliceOnLaser1() {
    Engine().AddNewPrinter(0, serverA_, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25, CAmount{8},
                           CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    const uint32_t quota = Engine().AddNewQuota(CAmount{800}, 1, 0, 0, CAmount{}, 0);
    Engine().AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1);
    web_->Load();
    return quota;
  }
  int64_t Balance(uint32_t quota) {
    return Engine().LeaseDbLiteRead()->executeint64(u"SELECT Account FROM Quotas WHERE ID = " +
                                                    IntToText(static_cast<int32_t>(quota)));
  }
  JobImagesRecord Queued(const std::u16string& guid) {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    auto it = web_->PendingJobImages.find(guid);
    return it == web_->PendingJobImages.end() ? JobImagesRecord{} : it->second;
  }

  uint32_t serverA_ = 0, serverB_ = 0;
};

TEST_F(JobIntakeTest, TestGuidIsAnsweredWithoutTouchingTheLog) {
  for (const std::u16string guid : {u"test", u"TEST"}) {
    const std::u16string reply = Call(u"/process", Connector(serverA_, u"process30", Job(guid)));
    EXPECT_EQ(0u, reply.find(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><process30><result id=\"" + guid +
                             u"\" reason=\"OK\">ok</result><PrsMode>"));
    EXPECT_EQ(std::u16string::npos, reply.find(u"pid="));
  }
  EXPECT_EQ(0, Entries());
  EXPECT_NE(std::u16string::npos, Call(u"/process", Connector(serverA_, u"process30", Job(u"Test"))).find(u"pid="));
  EXPECT_EQ(1, Entries());
}

TEST_F(JobIntakeTest, ARepeatedJobIsAnsweredFromItsKeptOutcomeOnlyForItsOwnPrintServer) {
  const std::u16string first = Call(u"/process", Connector(serverA_, u"process30", Job(kGuid)));
  ASSERT_EQ(std::u16string::npos, first.find(u"pid=\"0\"")) << WideToUtf8NoThrow(first);
  const std::u16string again = Call(u"/process", Connector(serverA_, u"process30", Job(kGuid, u"b.txt")));
  // With the entry it was logged under, which a give-back names.
  const size_t pid = first.find(u"pid=\"");
  const std::u16string entry = first.substr(pid, first.find(u'"', pid + 5) + 1 - pid);
  EXPECT_NE(std::u16string::npos, again.find(u"reason=\"" + web_->GetReasonName(0) + u"\" " + entry + u">ok</result>")) << WideToUtf8NoThrow(first + again);
  EXPECT_EQ(1, Entries());
  // The same GUID from another print server is that server's own job.
  Call(u"/process", Connector(serverB_, u"process30", Job(kGuid, u"c.txt")));
  EXPECT_EQ(2, Entries());
  // An id that is no GUID keeps no outcome: a resend is decided again.
  Call(u"/process", Connector(serverA_, u"process30", Job(u"<b>", u"d.txt")));
  EXPECT_NE(std::u16string::npos,
            Call(u"/process", Connector(serverA_, u"process30", Job(u"&lt;b&gt;", u"e.txt"))).find(u"id=\"&lt;b&gt;\""));
  EXPECT_EQ(4, Entries());
}

// A job the database does not log is answered as when the server is out of reach (the
// connector's own rule decides it), keeps no outcome, and is decided afresh once it is logged.
TEST_F(JobIntakeTest, AJobThatCannotBeLoggedIsAnsweredAsAServerOutOfReach) {
  Engine().LeaseDbLiteWrite()->execute(
      u"CREATE TRIGGER no_log BEFORE INSERT ON Entries BEGIN SELECT RAISE(ABORT, 'no log'); END");
  EXPECT_EQ(Call(u"/process", Connector(serverA_, u"process30", Job(kGuid))),
            MakeErrorXml(kErrorWriteFault, u"The job was not logged"));
  EXPECT_EQ(0, Entries());
  Engine().LeaseDbLiteWrite()->execute(u"DROP TRIGGER no_log");
  const std::u16string reply = Call(u"/process", Connector(serverA_, u"process30", Job(kGuid)));
  EXPECT_NE(std::u16string::npos, reply.find(u">ok</result>")) << WideToUtf8NoThrow(reply);
  EXPECT_EQ(1, Entries());
}

// A page count no job has is refused with its reason and logs and charges nothing, however
// often it is sent; a long real job is charged its pages.
TEST_F(JobIntakeTest, AnUnbelievablePageCountIsCancelledWithItsReason) {
  const uint32_t quota = AliceOnLaser1();
  auto withPages = [&](const std::u16string& pages, const std::u16string& document) {
    std::u16string job = Job(kGuid, document);
    job.replace(job.find(u"<TotalPages>3<"), 14, u"<TotalPages>" + pages + u"<");
    return Call(u"/process", Connector(serverA_, u"process30", job));
  };
  for (int i = 0; i < 2; ++i) {
    const std::u16string reply = withPages(u"1000001", u"a.txt");
    EXPECT_NE(std::u16string::npos, reply.find(u"reason=\"REASON_PAGE_COUNT\" pid=\"0\">cancel</result>"))
        << WideToUtf8NoThrow(reply);
  }
  EXPECT_EQ(0, Entries());
  EXPECT_EQ(800, Balance(quota));
  EXPECT_NE(std::u16string::npos, withPages(u"9", u"b.txt").find(u">ok</result>"));
  EXPECT_EQ(800 - 9 * 80, Balance(quota));  // the default 0.080 a page
}

// A cost past 32 bits is priced and charged whole; one past what the server stores is refused
// with its reason, unlogged and uncharged.
TEST_F(JobIntakeTest, ACostPastThirtyTwoBitsIsChargedWholeAndOneThatCannotBeStoredIsCancelled) {
  ChangeSettings([](ServerSettings& s) {
    s.DefGrayCost = CAmount{3000};
    s.DefComputerQuotaAccount = CAmount{20'000'000'000};
  });
  Engine().AddNewPrinter(0, serverA_, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25, CAmount{8},
                         CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
  const uint32_t quota = Engine().AddNewQuota(CAmount{10'000'000'000}, 1, 0, 0, CAmount{}, 0);
  Engine().AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1);
  web_->Load();
  auto million = [&](int guid, const std::u16string& document) {
    std::u16string job = Job(kOtherGuidFor(guid), document);
    job.replace(job.find(u"<TotalPages>3<"), 14, u"<TotalPages>1000000<");
    return Call(u"/process", Connector(serverA_, u"process30", job));
  };
  const std::u16string reply = million(1, u"a.txt");
  EXPECT_NE(std::u16string::npos, reply.find(u">ok</result>")) << WideToUtf8NoThrow(reply);
  EXPECT_EQ(3'000'000'000, Engine().LeaseDbLiteRead()->executeint64(u"SELECT Cost FROM Entries"));
  EXPECT_EQ(7'000'000'000, Balance(quota));

  ChangeSettings([](ServerSettings& s) { s.DefGrayCost = CAmount{2'000'000'000'000}; });
  const std::u16string refused = million(2, u"b.txt");
  EXPECT_NE(std::u16string::npos, refused.find(u"reason=\"REASON_COST\" pid=\"0\">cancel</result>"))
      << WideToUtf8NoThrow(refused);
  EXPECT_EQ(1, Entries());
  EXPECT_EQ(7'000'000'000, Balance(quota));
}

// Copies are read as the 32-bit count the log holds: 9,999 are logged as 9,999; a count below 1
// or above the ceiling is refused with its reason, unlogged and uncharged; a job that names no
// copies has one.
TEST_F(JobIntakeTest, CopiesAreReadWholeAndAnUnbelievableCountIsCancelledWithItsReason) {
  const uint32_t quota = AliceOnLaser1();
  const std::u16string job = Job(kGuid, u"a.txt");
  const size_t info = job.find(u"<Info>");
  for (const char16_t* copies : {u"40000", u"32768", u"0", u"-1", u"4294967296"}) {
    const std::u16string asked = job.substr(0, info) + u"<Copies>" + copies + u"</Copies>" + job.substr(info);
    const std::u16string reply = Call(u"/process", Connector(serverA_, u"process30", asked));
    EXPECT_NE(std::u16string::npos, reply.find(u"reason=\"REASON_COPIES\" pid=\"0\">cancel</result>"))
        << WideToUtf8NoThrow(copies);
  }
  EXPECT_EQ(0, Entries());
  EXPECT_EQ(800, Balance(quota));
  const std::u16string many = job.substr(0, info) + u"<Copies>9999</Copies>" + job.substr(info);
  EXPECT_NE(std::u16string::npos, Call(u"/process", Connector(serverA_, u"process30", many)).find(u">ok</result>"));
  EXPECT_EQ(9999, Engine().LeaseDbLiteRead()->executeint64(u"SELECT Copies FROM Entries"));
  EXPECT_EQ(800 - 3 * 80, Balance(quota));  // its pages price it
  EXPECT_NE(std::u16string::npos, Call(u"/process", Connector(serverA_, u"process30", Job(u"{1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", u"c.txt")))
                                      .find(u">ok</result>"));
  EXPECT_EQ(1, Engine().LeaseDbLiteRead()->executeint64(u"SELECT Copies FROM Entries WHERE Document = 'c.txt'"));
}

// One job identity is logged and charged once: a second delivery of a logged job, after its
// kept outcome is gone (a restart of either side), is answered with its logged verdict.
TEST_F(JobIntakeTest, ALoggedJobDeliveredAgainIsAnsweredFromTheLogAndChargedOnce) {
  const uint32_t quota = AliceOnLaser1();
  auto balance = [&] { return Balance(quota); };
  auto forget = [&] {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    web_->PendingJobInfos.clear();
  };
  struct Answer {
    std::u16string word, reason;
  };
  auto answer = [](const std::u16string& reply) {
    Answer a;
    const size_t at = reply.find(u"reason=\"") + 8;
    a.reason = reply.substr(at, reply.find(u'"', at) - at);
    const size_t word = reply.find(u'>', reply.find(u"<result ")) + 1;
    a.word = reply.substr(word, reply.find(u"</result>") - word);
    return a;
  };

  // Each job costs 240 of the 800: the fourth finds 80 left.
  auto job = [](int i) { return Job(kOtherGuidFor(i), u"report " + IntToText(i) + u".txt"); };
  for (int i = 0; i < 4; ++i) Call(u"/process", Connector(serverA_, u"process30", job(i)));
  ASSERT_EQ(4, Entries());
  ASSERT_EQ(80, balance());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    forget();
    const Answer again = answer(Call(u"/process", Connector(serverA_, u"process30", job(i))));
    EXPECT_EQ(i < 3 ? u"ok" : u"cancel", again.word);
    EXPECT_EQ(i < 3 ? web_->GetReasonName(0) : web_->GetReasonName(kReasonQuotaUser), again.reason);
  }
  EXPECT_EQ(4, Entries());
  EXPECT_EQ(80, balance());

  // The append itself refuses a second entry of a logged job, in the transaction that would
  // store and charge it.
  EntryRecord entry;
  ASSERT_TRUE(Engine().QuickGetEntry(1, entry));
  std::u16string info;
  ASSERT_TRUE(Engine().QuickGetEntryExt(1, info));
  int32_t logged = 0;
  EXPECT_EQ(0, Engine().AppendJobToLog(entry, info, {quota}, nullptr, serverA_, &logged));
  EXPECT_EQ(1, logged);
  EXPECT_EQ(4, Entries());
  EXPECT_EQ(80, balance());
  // Another print server's job of that GUID is its own.
  EXPECT_EQ(0, Engine().FindLoggedJob(kOtherGuidFor(0), serverB_));
}

// A job that left its queue without printing is given back by the connector that released it:
// its entry, of its GUID and its print server only, once however often and at once; the job
// asked again afterwards is priced afresh, and the balance ends at one charge.
TEST_F(JobIntakeTest, AGivenBackJobIsRefundedOnceAndPricedAfreshWhenAskedAgain) {
  const uint32_t quota = AliceOnLaser1();
  auto balance = [&] { return Balance(quota); };
  auto pid = [](const std::u16string& reply) {
    const size_t at = reply.find(u"pid=\"") + 5;
    return reply.substr(at, reply.find(u'"', at) - at);
  };
  auto refund = [&](uint32_t server, const std::u16string& guid, const std::u16string& entry) {
    const std::u16string reply = Call(u"/refund_job", Connector(server, u"refund_job30",
                                                                u"<?xml version =\"1.0\" encoding=\"utf-8\"?><refund_job30><JobGUID>" +
                                                                    guid + u"</JobGUID><pid>" + entry + u"</pid></refund_job30>"));
    const size_t word = reply.find(u'>', reply.find(u"<result ")) + 1;
    return reply.substr(word, reply.find(u"</result>") - word);
  };
  const std::u16string first = pid(Call(u"/process", Connector(serverA_, u"process30", Job(kGuid))));
  ASSERT_EQ(560, balance());

  EXPECT_EQ(u"error", refund(serverB_, kGuid, first));  // another print server's job
  EXPECT_EQ(u"error", refund(serverA_, kOtherGuidFor(1), first));
  EXPECT_EQ(u"error", refund(serverA_, kGuid, u"999"));
  EXPECT_EQ(560, balance());
  std::u16string words[2];
  std::thread other([&] { words[1] = refund(serverA_, kGuid, first); });
  words[0] = refund(serverA_, kGuid, first);
  other.join();
  EXPECT_EQ(u"ok", words[0]);
  EXPECT_EQ(u"ok", words[1]);
  EXPECT_EQ(800, balance());
  EXPECT_EQ(0, Engine().LeaseDbLiteRead()->executeint64(u"SELECT Status FROM Entries WHERE ID = " + first));
  EXPECT_EQ(web_->GetReasonName(kReasonCancelUser),
            web_->GetReasonName(static_cast<int32_t>(
                Engine().LeaseDbLiteRead()->executeint64(u"SELECT Reason FROM Entries WHERE ID = " + first))));

  // Asked again, in the server's memory or only in its log: priced afresh, charged once.
  const std::u16string again = Call(u"/process", Connector(serverA_, u"process30", Job(kGuid)));
  EXPECT_NE(std::u16string::npos, again.find(u">ok</result>"));
  const std::u16string second = pid(again);
  EXPECT_NE(first, second);
  EXPECT_EQ(560, balance());
  EXPECT_EQ(u"ok", refund(serverA_, kGuid, first));  // a late one of the first entry
  {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    web_->PendingJobInfos.clear();
  }
  EXPECT_EQ(second, pid(Call(u"/process", Connector(serverA_, u"process30", Job(kGuid)))));
  EXPECT_EQ(2, Entries());
  EXPECT_EQ(560, balance());
}

TEST_F(JobIntakeTest, PageImagesAppendUnderTheLatestColoursForTheirOwnPrintServer) {
  auto message = [](const std::u16string& tag, const std::u16string& pages, const std::u16string& extra) {
    return u"<process_image><Info><JobGUID>" + std::u16string(kGuid) + u"</JobGUID>" + extra + tag + pages +
           u"</Images></Info></process_image>";
  };
  Call(u"/process_image", Connector(serverA_, u"process_image30",
                                    message(u"<Images black=\"1\">", u"<Image page=\"1\"/><Image page=\"2\"/>",
                                            u"<TotalPages>2</TotalPages><Paper>A4</Paper>")));
  Call(u"/process_image",
       Connector(serverA_, u"process_image30", message(u"<Images black=\"2\" cyan=\"3\">", u"<Image page=\"3\"/>", u"")));
  JobImagesRecord queued = Queued(kGuid);
  EXPECT_EQ(u"<Images black=\"2\" cyan=\"3\"><Image page=\"1\"/><Image page=\"2\"/><Image page=\"3\"/></Images>",
            queued.Images);
  // A report without a total or a paper keeps what the earlier one said.
  EXPECT_EQ(2, queued.TotalPages);
  EXPECT_EQ("A4", queued.Paper);
  // Without attributes the queued colours stay; another print server changes nothing.
  Call(u"/process_image", Connector(serverA_, u"process_image30",
                                    message(u"<Images>", u"<Image page=\"4\"/>", u"<TotalPages>4</TotalPages>")));
  EXPECT_EQ(Call(u"/process_image", Connector(serverB_, u"process_image30",
                                              message(u"<Images>", u"<Image page=\"9\"/>", u""))),
            MakeErrorXml(kErrorWriteFault, u"The page images were not stored"));
  queued = Queued(kGuid);
  EXPECT_EQ(u"<Images black=\"2\" cyan=\"3\"><Image page=\"1\"/><Image page=\"2\"/><Image page=\"3\"/>"
            u"<Image page=\"4\"/></Images>",
            queued.Images);
  EXPECT_EQ(4, queued.TotalPages);
  // No GUID, nothing queued: the connector is told so.
  const std::u16string reply = Call(u"/process_image", Connector(serverA_, u"process_image30", u"<x><Images/></x>"));
  EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"29\" explain=\"The page images were not "
            u"stored\" details=\"" + XmlEscape(FormatErrorText(kErrorWriteFault)) + u"\"></error></velmo30>",
            reply);
  CGlobalMutexLock lock(u"UpdatePrintJobInfo");
  EXPECT_EQ(1u, web_->PendingJobImages.size());
}

// The merge of late job information: page images and totals reported after the decision.
class JobInfoMergeTest : public JobIntakeTest {
 protected:
  void SetUp() override {
    JobIntakeTest::SetUp();
    ChangeSettings([](ServerSettings& s) {
      s.Transform.ImagesIsSave = 1;
      s.Transform.TransfImages.assign(1, TransfImage{});
      s.ImagesType = 2;
    });
  }
  void Report(const std::u16string& guid, const std::u16string& images, const std::u16string& extra = u"") {
    const std::u16string reply =
        Call(u"/process_image", Connector(serverA_, u"process_image30",
                                          u"<process_image><Info><JobGUID>" + guid + u"</JobGUID>" + extra +
                                              images + u"</Info></process_image>"));
    ASSERT_NE(std::u16string::npos, reply.find(u">ok</result>"));
  }
  int32_t Log(const std::u16string& guid, const std::u16string& document = u"a.txt") {
    const std::u16string reply = Call(u"/process", Connector(serverA_, u"process30", Job(guid, document)));
    const size_t at = reply.find(u"pid=\"");
    return at == std::u16string::npos ? 0 : WideTextToInt(reply.substr(at + 5));
  }
  std::u16string Info(int32_t id) {
    std::u16string info;
    EXPECT_TRUE(Engine().QuickGetEntryExt(id, info));
    return info;
  }
  size_t QueueSize() {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    return web_->PendingJobImages.size();
  }
};

constexpr const char16_t* kOtherGuid = u"{11111111-2222-4333-8444-555555555555}";

TEST_F(JobInfoMergeTest, LateImagesAndTotalsLandOnTheirOwnEntry) {
  const int32_t first = Log(kGuid);
  ASSERT_GT(first, 0);
  // The report of a job that is not logged yet waits for it.
  Report(kOtherGuid, u"<Images cyan=\"0\" magenta=\"0\" yellow=\"0\" black=\"4\"><Image page=\"1\"/></Images>",
         u"<TotalPages>3</TotalPages>");
  web_->MergePendingJobInfo();
  EXPECT_EQ(1u, QueueSize());
  const int32_t second = Log(kOtherGuid, u"b.txt");
  ASSERT_GT(second, 0);
  Report(kOtherGuid, u"<Images><Image page=\"2\"/></Images>");
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  EXPECT_NE(std::u16string::npos,
            Info(second).find(u"<Images cyan=\"0\" magenta=\"0\" yellow=\"0\" black=\"4\"><Image page=\"1\"/>"
                              u"<Image page=\"2\"/></Images>"));
  EXPECT_NE(std::u16string::npos, Info(first).find(u"<Images></Images>"));
  EntryRecord entry;
  ASSERT_TRUE(Engine().QuickGetEntry(second, entry));
  EXPECT_EQ(3, entry.TotalPages);
}

// A report whose group rule cannot read the job's computer waits, never dropped as if no rule
// let it in; it lands once the computers can be read.
TEST_F(JobInfoMergeTest, AReportWhoseGroupCannotBeReadWaits) {
  const uint32_t ops = Engine().AddNewGroup(0, 0, u"Ops", 1);
  ASSERT_NE(ops, 0u);
  ChangeSettings([&](ServerSettings& s) {
    s.DefComputerGroupID = static_cast<int32_t>(ops);
    s.DefPrinterGroupID = static_cast<int32_t>(ops);
    s.DefUserGroupID = static_cast<int32_t>(ops);
    TransfImage rule;
    rule.ObjectType = 4;
    rule.ObjectID = static_cast<int32_t>(ops);
    s.Transform.TransfImages.assign(1, rule);
  });
  const int32_t id = Log(kGuid);
  ASSERT_GT(id, 0);
  Report(kGuid, u"<Images><Image page=\"1\"/></Images>");
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE Computers RENAME TO ComputersAway");
  web_->MergePendingJobInfo();
  EXPECT_EQ(1u, QueueSize());
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE ComputersAway RENAME TO Computers");
  EXPECT_EQ(std::u16string::npos, Info(id).find(u"<Image page=\"1\"/>"));
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  EXPECT_NE(std::u16string::npos, Info(id).find(u"<Images><Image page=\"1\"/></Images>"));
}

TEST_F(JobInfoMergeTest, AnImplausibleReportIsRefusedAndKeepsWhatWasStored) {
  const int32_t id = Log(kGuid);
  ASSERT_GT(id, 0);
  Report(kGuid, u"<Images black=\"1\"><Image page=\"1\"/></Images>", u"<TotalPages>3</TotalPages>");
  web_->MergePendingJobInfo();
  // More pages than any job has: the report is wrong, its images are not taken.
  Report(kGuid, u"<Images black=\"9\"><Image page=\"x\"/></Images>", u"<TotalPages>1000001</TotalPages>");
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  EXPECT_NE(std::u16string::npos, Info(id).find(u"<Images black=\"1\"><Image page=\"1\"/></Images>"));
  EntryRecord entry;
  ASSERT_TRUE(Engine().QuickGetEntry(id, entry));
  EXPECT_EQ(3, entry.TotalPages);
}

TEST_F(JobInfoMergeTest, AFailedStoreIsTriedAgainAndExpiredReportsGo) {
  const int32_t id = Log(kGuid);
  ASSERT_GT(id, 0);
  Engine().LeaseDbLiteWrite()->execute(
      u"CREATE TRIGGER no_store BEFORE UPDATE ON EntriesExt BEGIN SELECT RAISE(ABORT, 'no store'); END");
  Report(kGuid, u"<Images><Image page=\"1\"/></Images>");
  web_->MergePendingJobInfo();
  EXPECT_EQ(1u, QueueSize());
  EXPECT_EQ(std::u16string::npos, Info(id).find(u"<Image page=\"1\"/>"));
  Engine().LeaseDbLiteWrite()->execute(u"DROP TRIGGER no_store");
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  const std::u16string info = Info(id);
  EXPECT_NE(std::u16string::npos, info.find(u"<Images><Image page=\"1\"/></Images>"));

  // A report whose job never comes is dropped ten minutes after it came, the job link after 15.
  Report(kOtherGuid, u"<Images><Image page=\"1\"/></Images>");
  web_->ExpirePendingJobInfo(now_.load() + 600);
  EXPECT_EQ(1u, QueueSize());
  web_->ExpirePendingJobInfo(now_.load() + 601);
  EXPECT_EQ(0u, QueueSize());
  web_->ExpirePendingJobInfo(now_.load() + 901);
  CGlobalMutexLock lock(u"UpdatePrintJobInfo");
  EXPECT_TRUE(web_->PendingJobInfos.empty());
}

TEST_F(JobInfoMergeTest, ASelfClosingReportOrAnotherPrintServersLeavesTheEntryWellFormed) {
  // Print servers with connector accounts: the job's printer is known as serverA's.
  ASSERT_TRUE(Engine().AddNewAccessServers(serverA_, PasswordMd5Hex(u"a"), 1, 2));
  ASSERT_TRUE(Engine().AddNewAccessServers(serverB_, PasswordMd5Hex(u"b"), 1, 2));
  web_->Load();
  const int32_t id = Log(kGuid);
  ASSERT_GT(id, 0);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    CXmlDocument info;
    ASSERT_TRUE(info.ParseText(Info(id)));
    EXPECT_TRUE(info.IsDocumentValid()) << WideToUtf8NoThrow(Info(id));
    EXPECT_EQ(Engine().QuickGetPrintID4JobGuid(kGuid, 1), id);
    CXmlDocument entry;
    ASSERT_TRUE(entry.ParseText(Call(u"/querylogentry", {{u"id", IntToText(id)}})));
    EXPECT_TRUE(entry.IsDocumentValid());
    EXPECT_NE(std::u16string::npos, entry.GetDocumentText().find(kGuid));
  };
  Report(kGuid, u"<Images/>");
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  check("self-closing");
  Report(kGuid, u"<Images cyan=\"1&amp;\" black=\"'\"><Image page=\"1\"/></Images>");
  Report(kGuid, u"<Images/>");
  web_->MergePendingJobInfo();
  check("attributes and images");
  ImagesParts stored;
  ASSERT_TRUE(ReadImagesElement(Info(id), stored));
  ASSERT_EQ(1u, stored.children.size());
  ASSERT_EQ(2u, stored.attributes.size());
  EXPECT_EQ(u"1&", stored.attributes[0].second);

  // Once the job's link has expired another print server's connector may queue a report, but
  // it is not merged into a job of a printer it does not serve.
  web_->ExpirePendingJobInfo(now_.load() + 901);
  const std::u16string before = Info(id);
  Call(u"/process_image", Connector(serverB_, u"process_image30",
                                    u"<process_image><Info><JobGUID>" + std::u16string(kGuid) +
                                        u"</JobGUID><Images><Image page=\"9\"/></Images></Info></process_image>"));
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(before, Info(id));
  check("another print server");
}

// A door in the database work of a merge pass: the pass stops there until the test opens it.
struct MergeGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  static void Pass(sqlite3_context* context, int, sqlite3_value**) {
    auto* gate = static_cast<MergeGate*>(sqlite3_user_data(context));
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [gate] { return gate->open; });
    sqlite3_result_null(context);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST_F(JobInfoMergeTest, TheIntakeIsServedWhileAMergePassWorks) {
  using namespace std::chrono_literals;
  const int32_t id = Log(kGuid);
  ASSERT_GT(id, 0);
  Report(kGuid, u"<Images><Image page=\"1\"/></Images>");
  MergeGate gate;
  {
    // The store of the merged details runs on the engine's one write connection.
    DbLiteWrite lease = Engine().LeaseDbLiteWrite();
    ASSERT_EQ(SQLITE_OK, sqlite3_create_function_v2(lease->db(), "merge_gate", 0, SQLITE_UTF8, &gate,
                                                    &MergeGate::Pass, nullptr, nullptr, nullptr));
    lease->execute(u"CREATE TRIGGER gate BEFORE UPDATE ON EntriesExt BEGIN SELECT merge_gate(); END");
  }
  auto pass = std::async(std::launch::async, [&] { web_->MergePendingJobInfo(); });
  bool entered = false;
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    entered = gate.changed.wait_for(lock, 120s, [&] { return gate.entered; });
  }
  // The pass is inside its database work now: the connector asks again for the decided job
  // and reports another page, and both calls are answered before the pass goes on.
  std::future<std::u16string> intake;
  bool served = false;
  if (entered) {
    intake = std::async(std::launch::async, [&] {
      const std::u16string again = Call(u"/process", Connector(serverA_, u"process30", Job(kGuid)));
      Report(kGuid, u"<Images><Image page=\"2\"/></Images>");
      return again;
    });
    served = intake.wait_for(120s) == std::future_status::ready;
  }
  gate.Open();
  pass.get();
  ASSERT_TRUE(entered) << "the merge pass never reached its store";
  EXPECT_TRUE(served) << "the intake waited for the merge pass";
  EXPECT_NE(std::u16string::npos, intake.get().find(u">ok</result>"));

  // The page reported during the pass waits for the next one.
  EXPECT_NE(std::u16string::npos, Info(id).find(u"<Images><Image page=\"1\"/></Images>"));
  EXPECT_EQ(u"<Images><Image page=\"2\"/></Images>", Queued(kGuid).Images);
  Engine().LeaseDbLiteWrite()->execute(u"DROP TRIGGER gate");
  web_->MergePendingJobInfo();
  EXPECT_EQ(0u, QueueSize());
  EXPECT_NE(std::u16string::npos, Info(id).find(u"<Images><Image page=\"1\"/><Image page=\"2\"/></Images>"));
}

}  // namespace
