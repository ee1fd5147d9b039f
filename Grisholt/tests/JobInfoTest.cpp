// The job record: its defaults, how spooler data update it and when recounted values win, the
// completeness and spooling tests, its thread, and raw printing through the spooler.
#include "Grisholt/JobInfo.h"

#include "platform/spooler/MemorySpooler.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;

const auto kStart = std::chrono::system_clock::from_time_t(1700000000);

JobNotifyData Number(uint16_t field, uint32_t value) {
  JobNotifyData d;
  d.JobId = 7;
  d.Field = field;
  d.Number = value;
  return d;
}

JobNotifyData Text(uint16_t field, std::u16string value) {
  JobNotifyData d;
  d.JobId = 7;
  d.Field = field;
  d.Text = std::move(value);
  return d;
}

JobNotifyData Paper(int16_t paper) {
  JobNotifyData d;
  d.JobId = 7;
  d.Field = JOB_NOTIFY_FIELD_DEVMODE;
  DEVMODEW dev;
  dev.dmFields = DM_PAPERSIZE;
  dev.dmPaperSize = paper;
  d.DevMode = dev;
  return d;
}

class JobInfoTest : public ::testing::Test {
 protected:
  JobInfoTest() : clock_(kStart), spooler_(clock_), scoped_(spooler_) { spooler_.AddPrinter(u"Office"); }

  std::unique_ptr<CJobInfo> Record(int32_t recalc = 0) {
    return std::make_unique<CJobInfo>(7, u"Office", u"prefix7", recalc);
  }

  TestEnvironment env_;
  ManualSpoolerClock clock_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_;
};

TEST_F(JobInfoTest, NewRecordDefaults) {
  auto job = Record();
  EXPECT_EQ(1u, job->TotalPages);
  EXPECT_EQ(1, job->Paper);
  EXPECT_EQ(1, job->Color);
  EXPECT_EQ(1, job->Duplex);
  EXPECT_EQ(1, job->Copies);
  EXPECT_EQ(0, job->PaperLength);
  EXPECT_EQ(0, job->PaperWidth);
  EXPECT_EQ(-1, job->RecountedPages);
  EXPECT_EQ(-1, job->RecountedPaper);
  EXPECT_EQ(-1, job->RecountedColor);
  EXPECT_EQ(36u, job->JobGUID.size());
  EXPECT_EQ(1700000000, job->Created);
  EXPECT_EQ(2023, job->Submitted.wYear);
  EXPECT_EQ(kJobNew, job->State.load());
  EXPECT_TRUE(job->DoneEvent.IsSet());

  CJobInfo none;
  EXPECT_EQ(0, none.JobId);
  EXPECT_EQ(32u, none.LockName.size());
  EXPECT_EQ(0, none.Created);
}

TEST_F(JobInfoTest, TotalPagesOnlyRiseUnlessARecountWins) {
  auto job = Record();
  JobNotifyData three = Number(JOB_NOTIFY_FIELD_TOTAL_PAGES, 3), two = Number(JOB_NOTIFY_FIELD_TOTAL_PAGES, 2);
  job->UpdateFromNotify(&three);
  job->UpdateFromNotify(&two);
  EXPECT_EQ(3u, job->TotalPages);

  auto recalc = Record(1);
  recalc->RecountedPages = 5;
  recalc->UpdateFromNotify(&two);
  EXPECT_EQ(5u, recalc->TotalPages);
}

TEST_F(JobInfoTest, RecountedPaperWinsOnlyWithRecalcOn) {
  JobNotifyData a4 = Paper(DMPAPER_A4);
  auto on = Record(1);
  on->RecountedPaper = DMPAPER_A3;
  on->UpdateFromNotify(&a4);
  EXPECT_EQ(DMPAPER_A3, on->Paper);
  auto off = Record(0);
  off->RecountedPaper = DMPAPER_A3;
  off->UpdateFromNotify(&a4);
  EXPECT_EQ(DMPAPER_A4, off->Paper);
}

TEST_F(JobInfoTest, FinishedDroppedOrRestoredRecordsKeepWhatTheyHave) {
  JobNotifyData doc = Text(JOB_NOTIFY_FIELD_DOCUMENT, u"late");
  auto finished = Record();
  finished->State = kJobFinished;
  finished->UpdateFromNotify(&doc);
  EXPECT_EQ(u"", finished->Document);

  // A dropped record takes nothing, whatever ids other records of the queue had.
  auto dropped = Record();
  dropped->Dropped = true;
  dropped->UpdateFromNotify(&doc);
  EXPECT_EQ(u"", dropped->Document);

  auto restored = Record();
  restored->UserName = u"original";
  restored->UserRestored = 1;
  JobNotifyData user = Text(JOB_NOTIFY_FIELD_USER_NAME, u"spooler-user");
  restored->UpdateFromNotify(&user);
  EXPECT_EQ(u"original", restored->UserName);
  JOB_INFO_2W info;
  info.pUserName = u"spooler-user";
  restored->FillFromJobInfo2(&info);
  EXPECT_EQ(u"original", restored->UserName);

  JobNotifyData nothing = Number(JOB_NOTIFY_FIELD_STATUS, 1);
  auto fresh = Record();
  fresh->UpdateFromNotify(nullptr);
  fresh->UpdateFromNotify(&nothing);
  EXPECT_EQ(1u, fresh->Status);
}

TEST_F(JobInfoTest, FillFromJobInfo2TakesTextsAndUnsetNumbersOnly) {
  auto job = Record();
  SYSTEMTIME created = job->Submitted;
  JOB_INFO_2W info;
  info.pPrinterName = u"Office";
  info.pMachineName = u"\\\\WS01";
  info.pUserName = u"alice";
  info.pDocument = u"Report";
  info.Status = JOB_STATUS_PAUSED;
  info.TotalPages = 9;
  info.Submitted.wYear = 1999;
  DEVMODEW dev;
  dev.dmFields = DM_COPIES | DM_DUPLEX;
  dev.dmCopies = 0;
  dev.dmDuplex = DMDUP_VERTICAL;
  info.pDevMode = &dev;
  job->FillFromJobInfo2(&info);
  EXPECT_EQ(u"alice", job->UserName);
  EXPECT_EQ(u"Report", job->Document);
  EXPECT_EQ(JOB_STATUS_PAUSED, job->Status);
  EXPECT_EQ(1u, job->TotalPages);
  EXPECT_EQ(created.wYear, job->Submitted.wYear);
  EXPECT_EQ(DMDUP_VERTICAL, job->Duplex);
  EXPECT_EQ(1, job->Copies);
}

TEST_F(JobInfoTest, DevmodeFillAndUpdate) {
  DEVMODEW width;
  width.dmFields = DM_PAPERWIDTH;
  width.dmPaperWidth = 2100;
  auto job = Record();
  job->FillFromDevmode(&width);
  EXPECT_EQ(0, job->PaperWidth);
  job->Paper = 0;
  job->FillFromDevmode(&width);
  EXPECT_EQ(2100, job->PaperWidth);

  for (int16_t copies : {0, -2}) {
    DEVMODEW dev;
    dev.dmFields = DM_COPIES;
    dev.dmCopies = copies;
    job->UpdateFromDevmode(&dev);
    EXPECT_EQ(1, job->Copies);
  }
  DEVMODEW four;
  four.dmFields = DM_COPIES;
  four.dmCopies = 4;
  job->UpdateFromDevmode(&four);
  EXPECT_EQ(4, job->Copies);
}

// A job's settings changed after its count (more copies, another media or colour mode): the
// paper and colour its count found stay what it is priced on; without a count the settings'.
TEST_F(JobInfoTest, ACountedPaperAndColourOutlastTheSettings) {
  DEVMODEW a4mono;
  a4mono.dmFields = DM_PAPERSIZE | DM_COLOR | DM_COPIES;
  a4mono.dmPaperSize = DMPAPER_A4;
  a4mono.dmColor = DMCOLOR_MONOCHROME;
  a4mono.dmCopies = 2;
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "counted" : "not counted");
    auto job = Record(1);
    job->Paper = DMPAPER_A3;
    job->Color = DMCOLOR_COLOR;
    if (counted) {
      job->RecountedPaper = DMPAPER_A3;
      job->RecountedColor = DMCOLOR_COLOR;
    }
    job->UpdateFromDevmode(&a4mono);
    EXPECT_EQ(counted ? DMPAPER_A3 : DMPAPER_A4, job->Paper);
    EXPECT_EQ(counted ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME, job->Color);
    EXPECT_EQ(2, job->Copies);
  }
}

TEST_F(JobInfoTest, CompletenessAndSpooling) {
  auto job = Record();
  job->Status = JOB_STATUS_PRINTED;
  EXPECT_EQ(1, job->IsInfoComplete());  // even without a user
  job->PrinterName = u"Office";
  job->MachineName = u"\\\\WS01";
  job->UserName = u"alice";
  job->Status = JOB_STATUS_SPOOLING;
  EXPECT_EQ(0, job->IsInfoComplete());
  job->Status = 0;
  EXPECT_EQ(1, job->IsInfoComplete());
  job->TotalPages = 0;
  EXPECT_EQ(0, job->IsInfoComplete());

  MemorySpooler::JobSpec spec;
  spec.spooling = true;
  uint32_t id = spooler_.SubmitJob(u"Office", spec);
  CJobInfo spooling(static_cast<int32_t>(id), u"Office", u"prefix", 0);
  EXPECT_EQ(0, spooling.IsSpooling());  // no printer open
  ASSERT_EQ(0, spooler_.OpenPrinter(u"Office", spooling.PrinterHandle));
  EXPECT_EQ(8, spooling.IsSpooling());
  spooler_.EndSpooling(id);  // prints and leaves the queue
  EXPECT_EQ(0, spooling.IsSpooling());
}

TEST_F(JobInfoTest, ThreadRunsTheRoutineAndStopsOnRequest) {
  auto idle = Record();
  EXPECT_EQ(1, idle->StopThread());  // never started: at once

  auto job = Record();
  std::atomic<bool> sawStop{false};
  ASSERT_EQ(1, job->StartThread([&](CJobInfo& self) {
    sawStop = self.StopEvent.WaitFor(10s);
    return 0;
  }));
  EXPECT_FALSE(job->DoneEvent.IsSet() && !sawStop);
  EXPECT_EQ(1, job->StopThread());
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(job->DoneEvent.IsSet());
}

TEST_F(JobInfoTest, RawPrintingAndReadingAFile) {
  EXPECT_EQ(0, CJobInfo::SendRawToPrinter(u"Nowhere", u"doc", reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(spooler_.Printed(u"Office").empty());

  std::string path = env_ / "transformed.prn";
  std::ofstream(path, std::ios::binary) << std::string("grey\0copy", 9);
  uint32_t count = 0;
  std::vector<uint8_t> buffer;
  ASSERT_NE(0, CJobInfo::ReadFileToMemory(std::u16string(path.begin(), path.end()), &count, &buffer));
  EXPECT_EQ(9u, count);
  ASSERT_EQ(1, CJobInfo::SendRawToPrinter(u"Office", u"Grey copy", buffer.data(), count));
  auto printed = spooler_.Printed(u"Office");
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(std::string("grey\0copy", 9), printed[0].data);
  EXPECT_EQ(u"Grey copy", printed[0].document);

  EXPECT_EQ(0, CJobInfo::ReadFileToMemory(u"/nonexistent/file", &count, &buffer));
  EXPECT_EQ(0, CJobInfo::ReadFileToMemory(u"/nonexistent/file", nullptr, &buffer));
}

TEST_F(JobInfoTest, MessageFieldsCarryTheQualifiedUser) {
  auto job = Record();
  job->UserName = u"alice";
  job->Copies = 2;
  JobMessageFields f = job->MessageFields();
  EXPECT_EQ(job->JobGUID, f.JobGUID);
  EXPECT_EQ(u"\\alice", f.UserName.substr(f.UserName.size() - 6));
  EXPECT_EQ(u"\\\\", f.UserName.substr(0, 2));
  EXPECT_EQ(2, f.Copies);
}

}  // namespace

// The job's identity towards the server comes from the spooler's lasting one: the same for the
// same job (a restarted connector asks with it again), another but as stable for a revision.
TEST(JobGuidTest, TheSpoolerUuidGivesAStableGuidInTheConnectorsForm) {
  const std::u16string uuid = u"urn:uuid:5fd6f336-db71-3c3d-6510-d48cd1a838a1";
  EXPECT_EQ(u"5FD6F336-DB71-3C3D-6510-D48CD1A838A1", CJobInfo::GuidFromSpoolerUuid(uuid));
  const std::u16string second = CJobInfo::GuidFromSpoolerUuid(uuid, 1);
  EXPECT_EQ(second, CJobInfo::GuidFromSpoolerUuid(uuid, 1));
  EXPECT_NE(second, CJobInfo::GuidFromSpoolerUuid(uuid));
  EXPECT_NE(second, CJobInfo::GuidFromSpoolerUuid(uuid, 2));
  ASSERT_EQ(36u, second.size());
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(u'-', second[i]);
  for (const char16_t* bad : {u"", u"5fd6f336-db71-3c3d-6510-d48cd1a838a1", u"urn:uuid:5fd6f336-db71-3c3d-6510-d48cd1a838a",
                              u"urn:uuid:5fd6f336-db71-3c3d-6510-d48cd1a838aZ", u"urn:uuid:5fd6f336/db71-3c3d-6510-d48cd1a838a1"})
    EXPECT_EQ(u"", CJobInfo::GuidFromSpoolerUuid(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
}
