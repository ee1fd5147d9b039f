// The job pipeline's test fixture, shared by the SQLite tests (tests/JobPipelineTest.cpp) and
// the server-database tests (tests/db/JobPipelineDbTest.cpp): an engine on a fresh database,
// settings made for the test, a job to send, and plain SQL beside the engine.
#pragma once

#include "Kestrum/DbEngine30/CacheReloadFlags.h"
#include "Kestrum/DbEngine30/ClientSession.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/EntryRefund.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "Kestrum/jobs/UserMessages.h"
#include "platform/spooler/JobInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stands in for the users' desktop clients: records every message and answers the question
// to print with `answer`.
class RecordingClientChannel : public ClientMessageChannel {
 public:
  std::u16string Query(const std::string& host, const std::string&, const std::string& command,
                       const std::u16string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back({host, command, message});
    if (command == "askclientprint")
      return u"<velmo30><askclientprint result=\"" + answer + u"\"/></velmo30>";
    return u"<velmo30/>";
  }
  struct Message {
    std::string host, command;
    std::u16string text;
  };
  std::vector<Message> Sent(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Message> found;
    for (const auto& m : sent)
      if (m.command == command) found.push_back(m);
    return found;
  }
  std::mutex mutex;
  std::vector<Message> sent;
  std::u16string answer = u"yes";
};

// Public, so that the tables of cases can prepare rows through it.
class JobPipelineTest : public EngineTest {
 public:
  virtual void Exec(const std::u16string& sql) = 0;
  virtual int64_t Scalar(const std::u16string& sql) = 0;

  // Settings for a test: no script, no confirmation, no messages; then the test's change. The
  // user's desktop client on PC1 is the recording channel.
  void Configure(const std::function<void(ServerSettings&)>& change = {}) {
    engine_->SetClientMessageChannel(channel_);
    if (clients_.empty()) {
      ClientSession session;
      session.accessType = 5;
      session.peerHost = u"\\\\PC1";
      session.clientKey = u"KEY";
      session.lastSeen = time(nullptr);
      clients_.push_back(session);
    }
    engine_->LoadSettings();
    ASSERT_TRUE(engine_->UpdateSettings([&](ServerSettings& s) {
      s.AllowScripting = 0;
      s.EnableClientsPlus = 0;
      s.DefNotifyOnExceeded = 0;
      s.DefNotifySendOnLow = 0;
      s.PrsMode = 0;
      if (change) change(s);
    }));
  }

  // A black-and-white simplex job of `pages` pages; every job gets a document name of its own
  // so that it is never taken for the one before.
  JOB_INFO_2W Job(uint32_t pages = 10, const std::u16string& user = u"alice", const std::u16string& printer = u"Laser1") {
    JOB_INFO_2W job;
    job.pPrinterName = printer;
    job.pMachineName = u"\\\\PC1";
    job.pUserName = user;
    job.pDocument = u"report " + IntToText(++jobCounter_);
    job.pDatatype = u"RAW";
    job.pDevMode = &devMode_;
    job.TotalPages = pages;
    job.Size = 4096;
    job.Submitted = GetLocalSystemTime();
    return job;
  }

  // Runs the pipeline; its outputs land in reason_, entryId_, transform_ and flags_.
  int32_t Run(JOB_INFO_2W& job, int32_t preprocess = 0, int32_t printerError = 0,
              std::u16string info = u"<Info><Images></Images></Info>") {
    reason_ = -7;
    entryId_ = -7;
    return engine_->ProcessPrintJob(&job, u"\\\\PRINTSRV", reason_, flags_, clients_, std::move(info), entryId_,
                                    transform_, preprocess, printerError);
  }

  int64_t Count(const std::u16string& table) { return Scalar(u"SELECT COUNT(*) FROM " + table); }
  int64_t Balance(int64_t quotaId) { return Scalar(u"SELECT Account FROM Quotas WHERE ID = " + Id(quotaId)); }
  int64_t UserQuota(const std::u16string& name) {
    return Scalar(u"SELECT QuotaID FROM Users WHERE UPPER(Name) = UPPER('" + name + u"')");
  }
  static std::u16string Id(int64_t id) { return IntToText(static_cast<int32_t>(id)); }

  // A user with a limited quota of `account` thousandths.
  uint32_t AddUser(const std::u16string& name, int32_t account, int32_t enabled = 1) {
    const uint32_t quota = engine_->AddNewQuota(CAmount{account}, 1, 0, 0, CAmount{}, 0);
    const uint32_t restriction = engine_->AddNewRestriction(0, 10, 0, 1.0f, 0, u"", 0, 0);
    return engine_->AddNewUser(0, static_cast<int32_t>(quota), static_cast<int32_t>(restriction), name, enabled);
  }
  // A printer of the test's print server (created when missing).
  uint32_t AddPrinter(const std::u16string& name, int32_t enabled, int32_t monitored, int32_t bw = 0, int32_t ig = 0) {
    UserComputerRecord server;
    uint32_t serverId = 0;
    if (!engine_->QuickGetComputerByName(u"\\\\PRINTSRV", server, serverId))
      serverId = engine_->AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1);
    return engine_->AddNewPrinter(0, serverId, 0, 0, name, enabled, monitored, 0, name, 0, CAmount{8}, CAmount{20},
                                  25, CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, bw, 0, ig, 1);
  }

  // "Groups" is a reserved word of MariaDB.
  std::u16string TableName(const std::u16string& name) {
    return engine_->GetDbType() == kDbMySql && name == u"Groups" ? u"`Groups`" : name;
  }

  // The paper, groups, quotas and restrictions of a known job that the database cannot read are
  // no "none": the job is neither priced without them, let through unlimited nor refused, and
  // nothing is logged or charged.
  void CheckAFailedReadOfGroupsQuotasOrRestrictionsDecidesNothing() {
    Configure();
    devMode_.dmFields |= DM_PAPERSIZE;
    devMode_.dmPaperSize = DMPAPER_A4;
    AddUser(u"alice", 50000);
    const uint32_t groupQuota = engine_->AddNewQuota(CAmount{50000}, 1, 0, 0, CAmount{}, 0);
    const uint32_t groupRestriction = engine_->AddNewRestriction(1, 5, 0, 1.0f, 0, u"", 0, 0);  // at most 5 pages
    const uint32_t group = engine_->AddNewGroup(groupQuota, groupRestriction, u"Staff", 1);
    ASSERT_NE(group, 0u);
    Exec(u"UPDATE Users SET GroupID = " + Id(group) + u" WHERE Name = 'alice'");
    JOB_INFO_2W first = Job(1);
    ASSERT_EQ(Run(first), 1);
    const int64_t quota = UserQuota(u"alice");
    const int64_t balance = Balance(quota), groupBalance = Balance(groupQuota), entries = Count(u"Entries");
    for (const char16_t* table : {u"PaperTypes", u"PaperCosts", u"Groups", u"Quotas", u"Restrictions"}) {
      const std::u16string name(table);
      Exec(u"ALTER TABLE " + TableName(name) + u" RENAME TO ReadAway");
      JOB_INFO_2W job = Job(2);
      EXPECT_EQ(Run(job), CDbEngine::kJobNotStored) << WideToUtf8(name);
      EXPECT_EQ(reason_, 0) << WideToUtf8(name);
      EXPECT_EQ(entryId_, 0) << WideToUtf8(name);
      Exec(u"ALTER TABLE ReadAway RENAME TO " + TableName(name));
      EXPECT_EQ(Count(u"Entries"), entries) << WideToUtf8(name);
      EXPECT_EQ(Balance(quota), balance) << WideToUtf8(name);
      EXPECT_EQ(Balance(groupQuota), groupBalance) << WideToUtf8(name);
    }
    JOB_INFO_2W small = Job(2);
    EXPECT_EQ(Run(small), 1) << "decided once the tables are back";
    JOB_INFO_2W large = Job(6);
    EXPECT_EQ(Run(large), 0) << "the group's restriction holds once it can be read";
    EXPECT_EQ(reason_, 50);
  }

  // A held job released to print whose user, computer, printer or quotas cannot be read
  // stays held, uncharged, until they can: it is never released as if it had no quota.
  void CheckAReleaseWhoseQuotasCannotBeReadStaysHeld() {
    Configure([](ServerSettings& s) { s.PrsMode = 1; });
    AddUser(u"alice", 50000);
    const int64_t quota = UserQuota(u"alice");
    const int64_t before = Balance(quota);
    JOB_INFO_2W job = Job(10);
    ASSERT_EQ(Run(job), 3);
    const int32_t held = entryId_;
    for (const char16_t* table : {u"Quotas", u"Users", u"Computers", u"Printers"}) {
      const std::u16string name(table);
      Exec(u"ALTER TABLE " + TableName(name) + u" RENAME TO ReadAway");
      EXPECT_EQ(engine_->ReleaseHeldEntry(held, 1, 0, 1), CDbEngine::kReleaseNotDecided) << WideToUtf8(name);
      Exec(u"ALTER TABLE ReadAway RENAME TO " + TableName(name));
      EXPECT_EQ(Scalar(u"SELECT Status FROM Entries WHERE ID = " + Id(held)), 3) << WideToUtf8(name);
      EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + Id(held)), 0) << WideToUtf8(name);
      EXPECT_EQ(Balance(quota), before) << WideToUtf8(name);
    }
    EXPECT_EQ(engine_->ReleaseHeldEntry(held, 1, 0, 1), CDbEngine::kReleaseDecided);
    EXPECT_EQ(Scalar(u"SELECT Status FROM Entries WHERE ID = " + Id(held)), 1);
    EXPECT_EQ(Balance(quota), before - 800);
  }

  // A job given back (it left its queue without printing): its charge comes back once, however
  // often and at once the give-back comes; its entry answers for its GUID no more, also after
  // late page images; the same job asked again under its GUID is priced and charged afresh,
  // once; and a late give-back of the first entry leaves the new one alone.
  void CheckAGivenBackJobIsPricedAfresh() {
    Configure();
    AddUser(u"alice", 50000);
    const int64_t quota = UserQuota(u"alice");
    const std::u16string guid = u"7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const std::u16string info = u"<Info><JobGUID>" + guid + u"</JobGUID><Images></Images></Info>";
    JOB_INFO_2W job = Job(10);
    ASSERT_EQ(Run(job, 0, 0, info), 1);
    const int32_t first = entryId_;
    ASSERT_GT(first, 0);
    ASSERT_EQ(Balance(quota), 50000 - 800);
    UserComputerRecord server;
    uint32_t serverId = 0;
    ASSERT_TRUE(engine_->QuickGetComputerByName(u"\\\\PRINTSRV", server, serverId));
    ASSERT_EQ(engine_->FindLoggedJob(guid, serverId), first);

    std::vector<uint32_t> credited[2];
    bool given[2] = {false, false};
    std::thread other([&] { given[1] = GiveBackEntry(*engine_, first, credited[1]); });
    given[0] = GiveBackEntry(*engine_, first, credited[0]);
    other.join();
    EXPECT_TRUE(given[0] && given[1]);
    EXPECT_NE(credited[0].empty(), credited[1].empty());  // one of them credited
    EXPECT_EQ(Balance(quota), 50000);
    EXPECT_EQ(Scalar(u"SELECT Status * 1000 + Reason FROM Entries WHERE ID = " + Id(first)), 120);
    EXPECT_EQ(Scalar(u"SELECT Cost + Charged FROM Entries WHERE ID = " + Id(first)), 0);
    ASSERT_TRUE(engine_->ChangeEntryExt(first, info));
    EXPECT_FALSE(engine_->EntryAnswersForJob(first, guid));
    EXPECT_EQ(engine_->FindLoggedJob(guid, serverId), 0);

    // The very job again: not taken for the entry given back.
    ASSERT_EQ(Run(job, 0, 0, info), 1);
    const int32_t second = entryId_;
    EXPECT_GT(second, first);
    EXPECT_TRUE(engine_->EntryAnswersForJob(second, guid));
    EXPECT_EQ(Balance(quota), 50000 - 800);
    EXPECT_TRUE(GiveBackEntry(*engine_, first, credited[0]));
    EXPECT_TRUE(credited[0].empty());
    EXPECT_EQ(engine_->FindLoggedJob(guid, serverId), second);
    ASSERT_EQ(Run(job, 0, 0, info), 1);
    EXPECT_EQ(Count(u"Entries"), 2);
    EXPECT_EQ(Balance(quota), 50000 - 800);
  }

  // Settings whose discovered printers and computers have balances far above any test's jobs.
  void ConfigureLargeDefaults() {
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
    });
  }
  int64_t EntryValue(const char16_t* column, int32_t id) {
    return Scalar(u"SELECT " + std::u16string(column) + u" FROM Entries WHERE ID = " + Id(id));
  }
  // A job of `pages` on A4 paper, a paper type a correction can name: its entry, printed.
  int32_t RunOnA4(uint32_t pages) { return RunOnA4Expecting(pages, 1); }
  int32_t RunOnA4Expecting(uint32_t pages, int32_t decision) {
    DEVMODEW a4;
    a4.dmFields = DM_PAPERSIZE;
    a4.dmPaperSize = 9;
    JOB_INFO_2W job = Job(pages);
    job.pDevMode = &a4;
    EXPECT_EQ(Run(job), decision);
    return entryId_;
  }
  int64_t RecordRows(int32_t id) { return Scalar(u"SELECT COUNT(*) FROM EntryCharges WHERE EntryID = " + Id(id)); }

  // A job of any length is priced, checked and charged at its real count (pages times copies,
  // as the connector sends it): 400 pages, and 50 copies of 8; a balance that covers fewer
  // refuses it with nothing charged; a count no job can have is refused unlogged and uncharged,
  // with an event line.
  void CheckLongJobsAreChargedInFull() {
    ConfigureLargeDefaults();
    AddUser(u"alice", 80000);
    const int64_t quota = UserQuota(u"alice");
    JOB_INFO_2W pdf = Job(400);
    ASSERT_EQ(Run(pdf), 1);
    EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 400);
    EXPECT_EQ(EntryValue(u"Cost", entryId_), 32000);  // 400 pages at the default 0.080
    EXPECT_EQ(Balance(quota), 80000 - 32000);
    DEVMODEW fiftyCopies;
    fiftyCopies.dmFields = DM_COPIES;
    fiftyCopies.dmCopies = 50;
    JOB_INFO_2W copies = Job(400);
    copies.pDevMode = &fiftyCopies;
    ASSERT_EQ(Run(copies), 1);
    EXPECT_EQ(EntryValue(u"Copies", entryId_), 50);
    EXPECT_EQ(EntryValue(u"Cost", entryId_), 32000);
    EXPECT_EQ(Balance(quota), 80000 - 64000);

    AddUser(u"bob", 5000);
    const int64_t bobQuota = UserQuota(u"bob");
    JOB_INFO_2W tooLong = Job(400, u"bob");
    EXPECT_EQ(Run(tooLong), 0);
    EXPECT_EQ(reason_, 10);
    EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 400);
    EXPECT_EQ(EntryValue(u"Charged", entryId_), 0);
    EXPECT_EQ(RecordRows(entryId_), 0);
    EXPECT_EQ(Balance(bobQuota), 5000);

    const int64_t entries = Count(u"Entries");
    for (uint32_t pages : {1000001u, static_cast<uint32_t>(-5)}) {
      JOB_INFO_2W unbelievable = Job(pages);
      EXPECT_EQ(Run(unbelievable), CDbEngine::kJobPagesUnbelievable) << pages;
      EXPECT_EQ(entryId_, 0);
    }
    EXPECT_EQ(Count(u"Entries"), entries);
    EXPECT_EQ(Balance(quota), 80000 - 64000);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info LIKE "
                     u"'%page count not believable 1000001 (Laser1, alice,%'"),
              1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE Info LIKE '%page count not believable -5 %'"), 1);
  }

  // Copies are the 32-bit count the log holds: any count up to the ceiling is logged as it is
  // (pages alone price the job); one below 1 or above the ceiling is refused unlogged and
  // uncharged, with its event line, as an unbelievable page count is. A job that counts no page
  // is one page, charged as such.
  void CheckCopiesAndEmptyCountsAtIntake() {
    ConfigureLargeDefaults();
    AddUser(u"alice", 80000);
    const int64_t quota = UserQuota(u"alice");
    const struct {
      int32_t copies;
      bool logged;
    } cases[] = {{1, true},     {9999, true}, {static_cast<int32_t>(kMaxJobCopies), true},
                 {40000, false}, {static_cast<int32_t>(kMaxJobCopies + 1), false},
                 {0, false},     {-3, false},  {INT32_MAX, false}};
    int64_t charged = 0;
    for (const auto& c : cases) {
      DEVMODEW copies;
      copies.dmFields = DM_COPIES;
      copies.dmCopies = c.copies;
      JOB_INFO_2W job = Job(2);
      job.pDevMode = &copies;
      const int64_t entries = Count(u"Entries");
      if (c.logged) {
        ASSERT_EQ(Run(job), 1) << c.copies;
        EXPECT_EQ(EntryValue(u"Copies", entryId_), c.copies);
        EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 2);
        EXPECT_EQ(EntryValue(u"Cost", entryId_), 160) << c.copies;  // pages price the job, copies do not
        charged += 160;
        if (c.copies == kMaxJobCopies) {
          // Recounted at 31 pages a copy: 1,015,777 pages, past what a job can count. The entry
          // keeps its count and cost, and the site hears why, as of a refusal at intake.
          EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(entryId_), 31, "", 0), 0);
          EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 2);
          EXPECT_EQ(EntryValue(u"Cost", entryId_), 160);
          EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info = 'Correction refused: "
                           u"page count not believable 1015777 (31 x 32767, entry " +
                           IntToText(entryId_) + u")'"),
                    1);
        }
      } else {
        EXPECT_EQ(Run(job), CDbEngine::kJobCopiesUnbelievable) << c.copies;
        EXPECT_EQ(entryId_, 0);
        EXPECT_EQ(Count(u"Entries"), entries) << c.copies;
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info LIKE "
                         u"'%copies not believable " + IntToText(c.copies) + u" (Laser1, alice,%'"),
                  1)
            << c.copies;
      }
      EXPECT_EQ(Balance(quota), 80000 - charged) << c.copies;
    }
    // A page count of none: one page, as the connector sends it, charged.
    JOB_INFO_2W empty = Job(0);
    empty.PagesPrinted = 0;
    ASSERT_EQ(Run(empty), 1);
    EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 1);
    EXPECT_EQ(EntryValue(u"Cost", entryId_), 80);
    EXPECT_EQ(EntryValue(u"Charged", entryId_), 1);
    EXPECT_EQ(Balance(quota), 80000 - charged - 80);
  }

  // An entry logged uncharged only because its cost was 0 (a price of 0 then) is charged by the
  // correction that prices it, once: the same correction again takes nothing more, a further one
  // moves the difference, and a refund gives back what was taken.
  void CheckAFreeEntryIsChargedByItsCorrection() {
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
      s.DefGrayCost = CAmount{0};
    });
    AddUser(u"alice", 80000);
    const int64_t quota = UserQuota(u"alice");
    const int32_t id = RunOnA4(1);
    ASSERT_EQ(EntryValue(u"Cost", id), 0);
    const int64_t printerQuota = Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'");
    EXPECT_EQ(Balance(quota), 80000);

    Configure([](ServerSettings& s) { s.DefGrayCost = CAmount{80}; });  // 0.080 a page from now on
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 50, "", 0), 1);
    EXPECT_EQ(EntryValue(u"Cost", id), 4000);
    EXPECT_EQ(Balance(quota), 80000 - 4000);
    EXPECT_EQ(Balance(printerQuota), 1000000 - 4000);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 50, "", 0), 0);
    EXPECT_EQ(Balance(quota), 80000 - 4000);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 60, "", 0), 1);
    EXPECT_EQ(Balance(quota), 80000 - 4800);
    EXPECT_EQ(Balance(printerQuota), 1000000 - 4800);
    EXPECT_TRUE(RefundEntryCharge(*engine_, id));
    EXPECT_FALSE(RefundEntryCharge(*engine_, id));
    EXPECT_EQ(Balance(quota), 80000);
    EXPECT_EQ(Balance(printerQuota), 1000000);
  }

  // A correction moves a logged job's count to the corrected figure, up (a job logged at one
  // page recounted at 400) or down, and its charge by the difference on the quotas that paid;
  // a refund afterwards gives back what the charge holds then, once.
  void CheckCorrectionsMoveTheCharge() {
    ConfigureLargeDefaults();
    AddUser(u"alice", 80000);
    const int64_t quota = UserQuota(u"alice");
    DEVMODEW a4;
    a4.dmFields = DM_PAPERSIZE;
    a4.dmPaperSize = 9;
    JOB_INFO_2W one = Job(1);
    one.pDevMode = &a4;
    ASSERT_EQ(Run(one), 1);
    const int32_t up = entryId_;
    const int64_t page = EntryValue(u"Cost", up);
    ASSERT_GT(page, 0);
    const int64_t printerQuota = Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'");
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(up), 400, "", 0), 1);
    EXPECT_EQ(EntryValue(u"TotalPages", up), 400);
    EXPECT_EQ(EntryValue(u"Cost", up), 400 * page);
    EXPECT_EQ(Balance(quota), 80000 - 400 * page);
    EXPECT_EQ(Balance(printerQuota), 1000000 - 400 * page);

    JOB_INFO_2W ten = Job(10);
    ten.pDevMode = &a4;
    ASSERT_EQ(Run(ten), 1);
    const int32_t down = entryId_;
    EXPECT_EQ(Balance(quota), 80000 - 410 * page);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(down), 4, "", 0), 1);
    EXPECT_EQ(EntryValue(u"TotalPages", down), 4);
    EXPECT_EQ(Balance(quota), 80000 - 404 * page);
    EXPECT_EQ(Balance(printerQuota), 1000000 - 404 * page);

    EXPECT_TRUE(RefundEntryCharge(*engine_, up));
    EXPECT_FALSE(RefundEntryCharge(*engine_, up));
    EXPECT_EQ(Balance(quota), 80000 - 4 * page);
    EXPECT_EQ(Balance(printerQuota), 1000000 - 4 * page);
    EXPECT_EQ(RecordRows(up), 0);

    // A rise the balance could not pay is not given back when the count falls again.
    JOB_INFO_2W short_ = Job(10);
    short_.pDevMode = &a4;
    ASSERT_EQ(Run(short_), 1);
    const int32_t unpaid = entryId_;
    Exec(u"UPDATE Quotas SET Account = 0 WHERE ID = " + Id(quota));
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(unpaid), 20, "", 0), 1);
    EXPECT_EQ(Balance(quota), 0);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(unpaid), 10, "", 0), 1);
    EXPECT_EQ(Balance(quota), 0);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(unpaid), 4, "", 0), 1);
    EXPECT_EQ(Balance(quota), 6 * page);
  }

  // Costs past 32 bits are priced, stored and charged exactly: a job of 1,000,000 pages at 3.000
  // costs 3,000,000.000 at intake and takes exactly that; a one-page job corrected to 1,000,000
  // pages stores 3,000,000.000 and moves the balance by exactly the difference. A cost beyond
  // what the server stores is refused, unlogged and uncharged, with its event line, at intake
  // and at correction.
  void CheckCostsPastThirtyTwoBits() {
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{20'000'000'000};
      s.DefComputerQuotaAccount = CAmount{20'000'000'000};
      s.DefGrayCost = CAmount{3000};
    });
    const uint32_t quota = engine_->AddNewQuota(CAmount{10'000'000'000}, 1, 0, 0, CAmount{}, 0);
    ASSERT_NE(engine_->AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1), 0u);
    ASSERT_EQ(Balance(quota), 10'000'000'000);

    JOB_INFO_2W million = Job(1'000'000);
    ASSERT_EQ(Run(million), 1);
    EXPECT_EQ(reason_, 0);
    EXPECT_EQ(EntryValue(u"TotalPages", entryId_), 1'000'000);
    EXPECT_EQ(EntryValue(u"Cost", entryId_), 3'000'000'000);
    EXPECT_EQ(Balance(quota), 7'000'000'000);
    const int64_t printerQuota = Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'");
    EXPECT_EQ(Balance(printerQuota), 17'000'000'000);
    EntryRecord read;
    ASSERT_TRUE(engine_->QuickGetEntry(entryId_, read));
    EXPECT_EQ(read.Cost.value, 3'000'000'000);
    EXPECT_EQ(read.Cost.Format(), u"3000000.000");

    const int32_t one = RunOnA4(1);
    ASSERT_EQ(EntryValue(u"Cost", one), 3000);
    EXPECT_EQ(Balance(quota), 7'000'000'000 - 3000);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(one), 1'000'000, "", 0), 1);
    EXPECT_EQ(EntryValue(u"TotalPages", one), 1'000'000);
    EXPECT_EQ(EntryValue(u"Cost", one), 3'000'000'000);
    EXPECT_EQ(Balance(quota), 4'000'000'000);
    EXPECT_EQ(Balance(printerQuota), 14'000'000'000);
    // Given back whole.
    EXPECT_TRUE(RefundEntryCharge(*engine_, one));
    EXPECT_EQ(Balance(quota), 7'000'000'000);

    // 2,000,000,000.000 a page: a million pages cost past what the server stores.
    Configure([](ServerSettings& s) { s.DefGrayCost = CAmount{2'000'000'000'000}; });
    const int64_t entries = Count(u"Entries");
    JOB_INFO_2W tooDear = Job(1'000'000);
    EXPECT_EQ(Run(tooDear), CDbEngine::kJobCostUnstorable);
    EXPECT_EQ(entryId_, 0);
    EXPECT_EQ(Count(u"Entries"), entries);
    EXPECT_EQ(Balance(quota), 7'000'000'000);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info LIKE "
                     u"'Job refused: cost cannot be stored 1000000 (Laser1, alice,%'"),
              1);
    // One page of it is a cost the balance cannot pay; its correction to a million pages is one
    // the server cannot store: the entry keeps its count and cost.
    const int32_t page = RunOnA4Expecting(1, 0);
    ASSERT_GT(page, 0);
    EXPECT_EQ(EntryValue(u"Cost", page), 2'000'000'000'000);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(page), 1'000'000, "", 0), 0);
    EXPECT_EQ(EntryValue(u"TotalPages", page), 1);
    EXPECT_EQ(EntryValue(u"Cost", page), 2'000'000'000'000);
    EXPECT_EQ(Balance(quota), 7'000'000'000);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info = "
                     u"'Correction refused: cost cannot be stored 1000000 (entry " +
                     IntToText(page) + u")'"),
              1);
  }

  // Every give-back returns exactly what the charge took to exactly the quotas that paid,
  // once: a quota unlimited when the job was charged and limited since gets nothing, the group
  // the user was in gets it back after the user moved to another. An entry charged before
  // charges were recorded keeps the older rule (the limited quotas of now); a removed entry
  // takes its record with it.
  void CheckGiveBacksReturnWhatTheChargeTook() {
    ConfigureLargeDefaults();
    const int64_t staffQuota = engine_->AddNewQuota(CAmount{20000}, 1, 0, 0, CAmount{}, 0);
    const int64_t guestQuota = engine_->AddNewQuota(CAmount{20000}, 1, 0, 0, CAmount{}, 0);
    const uint32_t staff = engine_->AddNewGroup(static_cast<uint32_t>(staffQuota), 0, u"Staff", 1);
    const uint32_t guests = engine_->AddNewGroup(static_cast<uint32_t>(guestQuota), 0, u"Guests", 1);
    AddUser(u"alice", 50000);
    Exec(u"UPDATE Users SET GroupID = " + Id(staff) + u" WHERE Name = 'alice'");
    JOB_INFO_2W first = Job(1);
    ASSERT_EQ(Run(first), 1);  // discovery of the printer and the computer
    const int64_t user = UserQuota(u"alice");
    const int64_t computer = Scalar(u"SELECT QuotaID FROM Computers WHERE Name = 'PC1'");
    const int64_t printer = Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'");
    Exec(u"UPDATE Quotas SET AccountType = 0 WHERE ID = " + Id(computer));
    const int64_t quotas[] = {user, computer, printer, staffQuota, guestQuota};
    std::vector<int64_t> before;
    for (int64_t q : quotas) before.push_back(Balance(q));

    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) {
      JOB_INFO_2W job = Job(10);
      ASSERT_EQ(Run(job), 1);
      ids.push_back(entryId_);
    }
    const int64_t cost = EntryValue(u"Cost", ids[0]);
    ASSERT_GT(cost, 0);
    EXPECT_EQ(Balance(user), before[0] - 3 * cost);
    EXPECT_EQ(Balance(computer), before[1]);
    EXPECT_EQ(Balance(staffQuota), before[3] - 3 * cost);
    EXPECT_EQ(RecordRows(ids[0]), 3);  // user, printer, staff

    Exec(u"UPDATE Quotas SET AccountType = 1 WHERE ID = " + Id(computer));
    Exec(u"UPDATE Users SET GroupID = " + Id(guests) + u" WHERE Name = 'alice'");
    EXPECT_TRUE(RefundEntryCharge(*engine_, ids[0]));  // "/refundquotas", "/removejobs"
    EXPECT_FALSE(RefundEntryCharge(*engine_, ids[0]));
    std::vector<uint32_t> credited;
    EXPECT_TRUE(GiveBackEntry(*engine_, ids[1], credited));  // "/refund_job", a job asked again
    EXPECT_EQ(credited.size(), 3u);
    EXPECT_TRUE(GiveBackEntry(*engine_, ids[1], credited));
    EXPECT_TRUE(credited.empty());
    EXPECT_EQ(Balance(user), before[0] - cost);
    EXPECT_EQ(Balance(computer), before[1]);
    EXPECT_EQ(Balance(printer), before[2] - cost);
    EXPECT_EQ(Balance(staffQuota), before[3] - cost);
    EXPECT_EQ(Balance(guestQuota), before[4]);

    Exec(u"DELETE FROM EntryCharges WHERE EntryID = " + Id(ids[2]));
    EXPECT_TRUE(RefundEntryCharge(*engine_, ids[2]));
    EXPECT_EQ(Balance(user), before[0]);
    EXPECT_EQ(Balance(computer), before[1] + cost);
    EXPECT_EQ(Balance(staffQuota), before[3] - cost);
    EXPECT_EQ(Balance(guestQuota), before[4] + cost);

    JOB_INFO_2W removed = Job(10);
    ASSERT_EQ(Run(removed), 1);
    EXPECT_GT(RecordRows(entryId_), 0);
    EXPECT_TRUE(engine_->RemoveLog(entryId_));
    EXPECT_EQ(RecordRows(entryId_), 0);
  }

  // Jobs pushed by 16 threads at one user's quota for a bounded run: the stored balances must
  // equal the starting balances less the costs of the entries that were logged as printed.
  void CheckParallelJobsChargeOneQuota(int jobsPerThread) {
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
    });
    AddUser(u"alice", 1000000);
    const int64_t quota = UserQuota(u"alice");
    const int64_t before = Balance(quota);
    std::atomic<int> printed{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        DEVMODEW devMode;
        CacheReloadFlags flags;
        ClientSessionList clients;
        for (int i = 0; i < jobsPerThread; ++i) {
          JOB_INFO_2W job = Job(static_cast<uint32_t>(1 + (t + i) % 7));
          job.pDocument = u"thread " + IntToText(t) + u" job " + IntToText(i);
          job.pDevMode = &devMode;
          int32_t reason = 0, entryId = 0;
          std::u16string transform;
          const int32_t status = engine_->ProcessPrintJob(&job, u"\\\\PRINTSRV", reason, flags, clients,
                                                          u"<Info></Info>", entryId, transform, 0, 0);
          if (status == 1 && entryId > 0)
            ++printed;
          else
            ++failed;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(printed.load(), 16 * jobsPerThread);
    EXPECT_EQ(Count(u"Entries"), 16 * jobsPerThread);
    const int64_t charged = Scalar(u"SELECT SUM(Cost) FROM Entries WHERE Status = 1 AND UserID = (SELECT ID FROM "
                                   u"Users WHERE Name = 'alice')");
    EXPECT_GT(charged, 0);
    EXPECT_EQ(Balance(quota), before - charged);
    // The printer's and the computer's quotas, made by discovery from the defaults, too.
    const int64_t printerQuota = Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'");
    EXPECT_EQ(Balance(printerQuota), 1000000 - charged);
    const int64_t computerQuota = Scalar(u"SELECT QuotaID FROM Computers WHERE Name = 'PC1'");
    EXPECT_EQ(Balance(computerQuota), 1000000 - charged);
  }

  // 16 jobs at once against a user balance that covers 10 of them: exactly 10 print, the others
  // are refused as over the user's quota and logged uncharged, and the balance ends at zero.
  void CheckParallelJobsCannotOverdraw() {
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
    });
    AddUser(u"alice", 1000000);
    JOB_INFO_2W first = Job(10);
    ASSERT_EQ(Run(first), 1);  // discovery done, and the cost of one job known
    const int64_t cost = Scalar(u"SELECT Cost FROM Entries WHERE ID = " + Id(entryId_));
    ASSERT_GT(cost, 0);
    AddUser(u"bob", static_cast<int32_t>(cost * 10));
    const int64_t quota = UserQuota(u"bob");
    std::atomic<int> printed{0}, overQuota{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        DEVMODEW devMode;
        CacheReloadFlags flags;
        ClientSessionList clients;
        JOB_INFO_2W job = Job(10, u"bob");
        job.pDocument = u"race " + IntToText(t);
        job.pDevMode = &devMode;
        int32_t reason = 0, entryId = 0;
        std::u16string transform;
        const int32_t status = engine_->ProcessPrintJob(&job, u"\\PRINTSRV", reason, flags, clients,
                                                        u"<Info></Info>", entryId, transform, 0, 0);
        if (status == 1 && entryId > 0)
          ++printed;
        else if (status == 0 && reason == 10 && entryId > 0)
          ++overQuota;
        else
          ++other;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(printed.load(), 10);
    EXPECT_EQ(overQuota.load(), 6);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(Balance(quota), 0);
    const std::u16string bob = u"(SELECT ID FROM Users WHERE Name = 'bob')";
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Status = 1 AND Charged = 1 AND UserID = " + bob), 10);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Status = 0 AND Reason = 10 AND Charged = 0 AND UserID = " +
                     bob),
              6);
  }

  // Jobs appended, refunds, give-backs and releases from several connections at once, all on
  // one user's quota and one hour's entries, with the day totals kept by their triggers: no
  // operation fails, each balance is its start less what the entries still have charged, and
  // the totals equal the entries.
  void CheckAppendsRefundsAndReleasesAtOnce() {
    ASSERT_TRUE(engine_->UpgradeSchema());  // the day totals and their triggers
    constexpr int kEach = 12;
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
      s.PrsMode = 1;
    });
    AddUser(u"alice", 1000000);
    std::vector<int32_t> held, refunds, giveBacks;
    for (int i = 0; i < kEach; ++i) {
      JOB_INFO_2W job = Job(2 + i % 3);
      ASSERT_EQ(Run(job), 3);
      held.push_back(entryId_);
    }
    Configure([](ServerSettings& s) {
      s.DefPrinterQuotaAccount = CAmount{1000000};
      s.DefComputerQuotaAccount = CAmount{1000000};
    });
    for (int i = 0; i < 2 * kEach; ++i) {
      JOB_INFO_2W job = Job(2 + i % 3);
      ASSERT_EQ(Run(job), 1);
      (i % 2 ? refunds : giveBacks).push_back(entryId_);
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        DEVMODEW devMode;
        CacheReloadFlags flags;
        ClientSessionList clients;
        for (int i = 0; i < kEach; ++i) {
          JOB_INFO_2W job = Job(2 + i % 3);
          job.pDocument = u"appended " + IntToText(t) + u" " + IntToText(i);
          job.pDevMode = &devMode;
          int32_t reason = 0, entryId = 0;
          std::u16string transform;
          if (engine_->ProcessPrintJob(&job, u"\\PRINTSRV", reason, flags, clients, u"<Info></Info>", entryId,
                                       transform, 0, 0) != 1 ||
              entryId <= 0)
            ++failed;
        }
      });
    }
    threads.emplace_back([&] {
      for (int32_t id : refunds)
        if (!RefundEntryCharge(*engine_, id)) ++failed;
    });
    threads.emplace_back([&] {
      for (int32_t id : giveBacks) {
        std::vector<uint32_t> credited;
        if (!GiveBackEntry(*engine_, id, credited) || credited.empty()) ++failed;
      }
    });
    threads.emplace_back([&] {
      for (int32_t id : held)
        if (engine_->ReleaseHeldEntry(id, 1, 0, 1) != CDbEngine::kReleaseDecided) ++failed;
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(Count(u"Entries"), 5 * kEach);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Entries WHERE Status = 1"), 3 * kEach + kEach);
    const int64_t charged = Scalar(u"SELECT COALESCE(SUM(Cost), 0) FROM Entries WHERE Charged = 1");
    EXPECT_GT(charged, 0);
    EXPECT_EQ(Balance(UserQuota(u"alice")), 1000000 - charged);
    EXPECT_EQ(Balance(Scalar(u"SELECT QuotaID FROM Printers WHERE Name = 'Laser1'")), 1000000 - charged);
    for (const char16_t* totals : {u"EntryHourTotals", u"EntryPrinterTotals"}) {
      for (int status = 0; status <= 3; ++status) {
        const std::u16string where = u" WHERE Status = " + IntToText(status);
        EXPECT_EQ(Scalar(std::u16string(u"SELECT COALESCE(SUM(Jobs), 0) FROM ") + totals + where),
                  Scalar(u"SELECT COUNT(*) FROM Entries" + where))
            << WideToUtf8(totals) << " " << status;
        EXPECT_EQ(Scalar(std::u16string(u"SELECT COALESCE(SUM(TotalPages), 0) FROM ") + totals + where),
                  Scalar(u"SELECT COALESCE(SUM(TotalPages), 0) FROM Entries" + where))
            << WideToUtf8(totals) << " " << status;
        EXPECT_EQ(Scalar(std::u16string(u"SELECT COALESCE(SUM(Cost), 0) FROM ") + totals + where),
                  Scalar(u"SELECT COALESCE(SUM(Cost), 0) FROM Entries" + where))
            << WideToUtf8(totals) << " " << status;
      }
    }
  }

  std::unique_ptr<CDbEngine> engine_;
  std::shared_ptr<RecordingClientChannel> channel_ = std::make_shared<RecordingClientChannel>();
  DEVMODEW devMode_;
  CacheReloadFlags flags_;
  ClientSessionList clients_;
  int32_t reason_ = -7;
  int32_t entryId_ = -7;
  std::u16string transform_;
  int jobCounter_ = 0;
};
