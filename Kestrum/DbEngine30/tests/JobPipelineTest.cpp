// The job pipeline on SQLite: the outcomes of a run, identification and discovery, the entry's
// fields, and charges that run at once.
#include "Kestrum/DbEngine30/tests/JobPipelineTestSupport.h"

#include "Kestrum/jobs/PrintEventQueue.h"
#include "dataaccess/RunProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>

class JobPipelineLiteTest : public JobPipelineTest {
 public:
  void SetUp() override {
    JobPipelineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
  int64_t Scalar(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executeint64(sql); }
};

// Each outcome of a run: what it returns, what it logs and what it charges.
struct OutcomeCase {
  const char* name;
  std::function<void(JobPipelineLiteTest&, ServerSettings&)> settings;
  std::function<void(JobPipelineLiteTest&)> before;  // rows the case needs
  int32_t preprocess, printerError;
  int32_t result, reason;
  int64_t logged;       // entries after the run
  bool charged;         // the user's balance went down
  int32_t storedStatus; // of the logged entry (-1: none)
  bool reported;        // the job report went to the user's client
  bool notified;        // a refusal message went to the user's client
};

class JobOutcomeTest : public JobPipelineLiteTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(JobOutcomeTest, ResultEntryAndCharge) {
  const OutcomeCase& c = GetParam();
  Configure([&](ServerSettings& s) {
    s.DefNotifyOnExceeded = 1;
    if (c.settings) c.settings(*this, s);
  });
  AddUser(u"alice", 50000);
  if (c.before) c.before(*this);
  const int64_t quota = UserQuota(u"alice");
  const int64_t before = Balance(quota);
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job, c.preprocess, c.printerError), c.result);
  EXPECT_EQ(reason_, c.reason);
  EXPECT_EQ(Count(u"Entries"), c.logged);
  if (c.storedStatus >= 0) {
    EXPECT_GT(entryId_, 0);
    EXPECT_EQ(Scalar(u"SELECT Status FROM Entries WHERE ID = " + Id(entryId_)), c.storedStatus);
    EXPECT_EQ(Scalar(u"SELECT Reason FROM Entries WHERE ID = " + Id(entryId_)), c.reason);
    EXPECT_EQ(Count(u"EntriesExt"), 1);
  } else {
    EXPECT_EQ(entryId_, 0);
  }
  if (c.charged) {
    EXPECT_EQ(Balance(quota), before - 800);  // 10 pages at the default 0.080
    EXPECT_EQ(flags_.ReloadQuotas, 1);
  } else {
    EXPECT_EQ(Balance(quota), before);
  }
  EXPECT_EQ(channel_->Sent("clientinfoprint").size(), c.reported ? 1u : 0u);
  EXPECT_EQ(channel_->Sent("clientnotify").size(), c.notified ? 1u : 0u);
  EXPECT_TRUE(channel_->Sent("askclientprint").empty());
  // The instructions come only from a preprocess run that got past the printer.
  EXPECT_EQ(c.preprocess != 0 && c.result != 0 && std::string(c.name).find("Ignored") == std::string::npos,
            !transform_.empty());
}

static void RefuseUnknownUsers(JobPipelineLiteTest&, ServerSettings& s) {
  s.UserAutoDiscovery = 0;
  s.UserUnknownRestrict = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, JobOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Printed", {}, {}, 0, 0, 1, 0, 1, true, 1, true, false},
        OutcomeCase{"Held", [](JobPipelineLiteTest&, ServerSettings& s) { s.PrsMode = 1; }, {}, 0, 0, 3, 0, 1, false, 3, false, false},
        OutcomeCase{"Refused",
                    [](JobPipelineLiteTest& t, ServerSettings& s) {
                      RefuseUnknownUsers(t, s);
                      s.DefUserQuotaAccount = CAmount{};
                    },
                    [](JobPipelineLiteTest& t) { t.Exec(u"UPDATE Users SET Enabled = 0 WHERE Name = 'alice'"); }, 0,
                    0, 0, 103, 1, false, 0, true, true},
        OutcomeCase{"Preprocess", {}, {}, 1, 0, 1, 0, 0, false, -1, false, false},
        OutcomeCase{"PrinterErrorOfAllowedJob", {}, {}, 0, 1, 1, 130, 1, true, 1, false, false},
        OutcomeCase{"PrinterErrorOfRefusedJob", {},
                    [](JobPipelineLiteTest& t) { t.Exec(u"UPDATE Users SET Enabled = 0 WHERE Name = 'alice'"); }, 0,
                    1, 1, 130, 1, false, 1, false, false},
        OutcomeCase{"IgnoredPrinter", {},
                    [](JobPipelineLiteTest& t) { t.AddPrinter(u"Laser1", 0, 0, 0, 1); }, 0, 0, 1, 0, 0, false, -1, false, false},
        OutcomeCase{"IgnoredPrinterInPreprocess", {},
                    [](JobPipelineLiteTest& t) { t.AddPrinter(u"Laser1", 0, 0, 0, 1); }, 1, 0, 1, 0, 0, false, -1, false, false},
        OutcomeCase{"QuotaTooSmall", {},
                    [](JobPipelineLiteTest& t) { t.Exec(u"UPDATE Quotas SET Account = 799 WHERE ID = (SELECT QuotaID FROM Users WHERE Name = 'alice')"); },
                    0, 0, 0, 10, 1, false, 0, true, true}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// The preprocess case above logs nothing but its transform is the job's instructions; a preprocess
// of an ignored printer ends before them.
TEST_F(JobPipelineLiteTest, PreprocessGivesTheInstructionsAndCreatesObjects) {
  Configure();
  JOB_INFO_2W job = Job();
  transform_ = u"untouched";
  EXPECT_EQ(Run(job, 1), 1);
  EXPECT_EQ(transform_.rfind(u"<Transform>", 0), 0u);
  EXPECT_NE(transform_.find(u"<GlobalRedirectEnable>"), std::u16string::npos);
  EXPECT_EQ(Count(u"Entries"), 0);
  EXPECT_EQ(Count(u"Users"), 1);  // created by discovery, though nothing was logged
  EXPECT_EQ(flags_.ReloadUsers, 1);
}

TEST_F(JobPipelineLiteTest, MissingJobTouchesNothing) {
  Configure();
  reason_ = -7;
  entryId_ = -7;
  EXPECT_EQ(engine_->ProcessPrintJob(nullptr, u"\\\\PRINTSRV", reason_, flags_, clients_, u"", entryId_, transform_,
                                     0, 0),
            0);
  EXPECT_EQ(reason_, -7);
  EXPECT_EQ(entryId_, 0);
  EXPECT_EQ(Count(u"Computers"), 0);
}

// A connector that reports one job twice gets the first answer, and the job is logged and
// charged once. Pages and cost take no part in the test; the document's letter case does.
TEST_F(JobPipelineLiteTest, DuplicateJobIsAnsweredFromTheLog) {
  Configure([](ServerSettings& s) { s.PrsMode = 1; });
  JOB_INFO_2W job = Job();
  EXPECT_EQ(Run(job), 3);
  const int32_t first = entryId_;
  JOB_INFO_2W again = job;
  again.TotalPages = 3;
  EXPECT_EQ(Run(again), 3);
  EXPECT_EQ(entryId_, 0);
  EXPECT_EQ(reason_, 0);
  EXPECT_EQ(Count(u"Entries"), 1);
  // The stored decision is what counts.
  Exec(u"UPDATE Entries SET Status = 0, Reason = 105 WHERE ID = " + Id(first));
  EXPECT_EQ(Run(again), 0);
  EXPECT_EQ(reason_, 0);
  JOB_INFO_2W otherCase = job;
  otherCase.pDocument = job.pDocument;
  otherCase.pDocument[0] = u'R';
  EXPECT_EQ(Run(otherCase), 3);
  EXPECT_EQ(Count(u"Entries"), 2);
}

// Jobs that name their identities are told apart by it, however alike the rest: the same file
// sent twice in one second, or a changed job asked again under a new identity, is priced and
// charged again; the same identity is still answered from the log.
TEST_F(JobPipelineLiteTest, AlikeJobsOfOtherIdentitiesArePricedEachAndCharged) {
  Configure();
  AddUser(u"alice", 50000);
  const int64_t quota = UserQuota(u"alice");
  auto info = [](const char16_t* guid) {
    return std::u16string(u"<Info><JobGUID>") + guid + u"</JobGUID><Images></Images></Info>";
  };
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job, 0, 0, info(u"5FD6F336-DB71-3C3D-6510-D48CD1A838A1")), 1);
  EXPECT_GT(entryId_, 0);
  EXPECT_EQ(Run(job, 0, 0, info(u"5FD6F336-DB71-3C3D-6510-D48CD1A838A1")), 1);
  EXPECT_EQ(Count(u"Entries"), 1);
  EXPECT_EQ(Balance(quota), 50000 - 800);
  EXPECT_EQ(Run(job, 0, 0, info(u"0A3E59D1-7C44-4F0B-9B7E-2D6C1E5A9F10")), 1);
  EXPECT_GT(entryId_, 0);
  EXPECT_EQ(Count(u"Entries"), 2);
  EXPECT_EQ(Balance(quota), 50000 - 1600);
}

TEST_F(JobPipelineLiteTest, AJobGivenBackIsPricedAfreshUnderItsIdentity) { CheckAGivenBackJobIsPricedAfresh(); }
TEST_F(JobPipelineLiteTest, LongJobsAreChargedInFull) { CheckLongJobsAreChargedInFull(); }
TEST_F(JobPipelineLiteTest, CorrectionsMoveTheCharge) { CheckCorrectionsMoveTheCharge(); }
TEST_F(JobPipelineLiteTest, CostsPastThirtyTwoBits) { CheckCostsPastThirtyTwoBits(); }
TEST_F(JobPipelineLiteTest, CopiesAndEmptyCountsAtIntake) { CheckCopiesAndEmptyCountsAtIntake(); }
TEST_F(JobPipelineLiteTest, AFreeEntryIsChargedByItsCorrection) { CheckAFreeEntryIsChargedByItsCorrection(); }
TEST_F(JobPipelineLiteTest, GiveBacksReturnWhatTheChargeTook) { CheckGiveBacksReturnWhatTheChargeTook(); }

// A document name longer than the log keeps is still recognised when it comes again.
TEST_F(JobPipelineLiteTest, LongDocumentNameDuplicateIsRecognised) {
  Configure();
  JOB_INFO_2W job = Job();
  job.pDocument = std::u16string(400, u'x');
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(entryId_, 0);
  EXPECT_EQ(Count(u"Entries"), 1);
}

// The first run meets nothing it knows: print server, printer, user and computer are created,
// each with a quota and a restriction of its own from its kind's defaults.
TEST_F(JobPipelineLiteTest, DiscoveryCreatesEachObjectWithItsOwnAccounts) {
  Configure([](ServerSettings& s) {
    s.DefUserQuotaAccount = CAmount{11000};
    s.DefComputerQuotaAccount = CAmount{22000};
    s.DefPrinterQuotaAccount = CAmount{33000};
    s.DefPrinterRestrictionIsPagesOver = 1;
    s.DefPrinterRestrictionPagesOver = 500;
    s.DefUserRestrictionIsColor = 1;  // no colour: a black-and-white job passes
    s.DefComputerRestrictionSizeMegOver = 7.5f;
  });
  JOB_INFO_2W job = Job(1);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(Count(u"Computers"), 2);  // the print server and the job's computer
  EXPECT_EQ(Count(u"Printers"), 1);
  EXPECT_EQ(Count(u"Users"), 1);
  EXPECT_EQ(Count(u"Quotas"), 4);
  EXPECT_EQ(Count(u"Restrictions"), 4);
  EXPECT_EQ(Scalar(u"SELECT COUNT(DISTINCT QuotaID) FROM (SELECT QuotaID FROM Users UNION ALL SELECT QuotaID FROM "
                   u"Computers UNION ALL SELECT QuotaID FROM Printers)"),
            4);
  EXPECT_EQ(Scalar(u"SELECT COUNT(DISTINCT RestrictionID) FROM (SELECT RestrictionID FROM Users UNION ALL SELECT "
                   u"RestrictionID FROM Computers UNION ALL SELECT RestrictionID FROM Printers)"),
            4);
  const int64_t cost = 80;
  EXPECT_EQ(Balance(UserQuota(u"alice")), 11000 - cost);
  EXPECT_EQ(Scalar(u"SELECT q.Account FROM Quotas q JOIN Computers c ON c.QuotaID = q.ID WHERE c.Name = 'PRINTSRV'"),
            22000);  // the print server is not charged
  EXPECT_EQ(Scalar(u"SELECT q.Account FROM Quotas q JOIN Computers c ON c.QuotaID = q.ID WHERE c.Name = 'PC1'"),
            22000 - cost);
  EXPECT_EQ(Scalar(u"SELECT q.Account FROM Quotas q JOIN Printers p ON p.QuotaID = q.ID"), 33000 - cost);
  EXPECT_EQ(Scalar(u"SELECT r.PagesOver FROM Restrictions r JOIN Printers p ON p.RestrictionID = r.ID"), 500);
  EXPECT_EQ(Scalar(u"SELECT r.IsColor FROM Restrictions r JOIN Users u ON u.RestrictionID = r.ID"), 1);
  EXPECT_EQ(Scalar(u"SELECT p.ComputerID FROM Printers p"),
            Scalar(u"SELECT ID FROM Computers WHERE Name = 'PRINTSRV'"));
  EXPECT_EQ(Scalar(u"SELECT UserID FROM Entries"), Scalar(u"SELECT ID FROM Users"));

  // Every cache whose table changed, and no other.
  EXPECT_EQ(flags_.ReloadComputers, 1);
  EXPECT_EQ(flags_.ReloadPrintServers, 1);
  EXPECT_EQ(flags_.ReloadAccessServers, 1);
  EXPECT_EQ(flags_.ReloadPrinters, 1);
  EXPECT_EQ(flags_.ReloadUsers, 1);
  EXPECT_EQ(flags_.ReloadAccessUsers, 1);
  EXPECT_EQ(flags_.ReloadQuotas, 1);
  EXPECT_EQ(flags_.ReloadRestrictions, 1);
  EXPECT_EQ(flags_.ReloadSettings, 0);
  EXPECT_EQ(flags_.ReloadGroups, 0);
  EXPECT_EQ(flags_.ReloadPaperTypes, 0);
  EXPECT_EQ(flags_.ReloadPaidCards, 0);
  EXPECT_EQ(flags_.ReloadPaperCosts, 0);
  EXPECT_EQ(flags_.ReloadReasonCodes, 0);

  // A second job finds everything: nothing new, no flag but the charge's.
  flags_ = CacheReloadFlags{};
  JOB_INFO_2W second = Job(1);
  EXPECT_EQ(Run(second), 1);
  EXPECT_EQ(Count(u"Quotas"), 4);
  CacheReloadFlags chargeOnly;
  chargeOnly.ReloadQuotas = 1;
  chargeOnly.ChargedQuotas = flags_.ChargedQuotas;
  EXPECT_FALSE(flags_.ChargedQuotas.empty());
  EXPECT_TRUE(flags_ == chargeOnly);
  // Flags already set stay set.
  flags_.ReloadSettings = 1;
  JOB_INFO_2W third = Job(1);
  Run(third);
  EXPECT_EQ(flags_.ReloadSettings, 1);
}

// Who refuses a job, and with which reason: the first refusal wins, and an enabled monitored
// printer spares its jobs the user and computer tests.
struct RefusalCase {
  const char* name;
  std::function<void(ServerSettings&)> settings;
  std::function<void(JobPipelineLiteTest&)> before;
  int32_t result, reason;
  int64_t users, computers;  // rows after the run
};

class JobRefusalTest : public JobPipelineLiteTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(JobRefusalTest, ReasonAndCreatedObjects) {
  const RefusalCase& c = GetParam();
  Configure(c.settings);
  if (c.before) c.before(*this);
  JOB_INFO_2W job = Job(1);
  EXPECT_EQ(Run(job), c.result);
  EXPECT_EQ(reason_, c.reason);
  EXPECT_EQ(Scalar(u"SELECT Reason FROM Entries"), c.reason);
  EXPECT_EQ(Count(u"Users"), c.users);
  EXPECT_EQ(Count(u"Computers"), c.computers);
}

static void DisableAlice(JobPipelineLiteTest& t) { t.AddUser(u"alice", 50000, 0); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, JobRefusalTest,
    ::testing::Values(
        RefusalCase{"KnownDisabledPrinter", [](ServerSettings& s) { s.PrinterUnknownRestrict = 0; },
                    [](JobPipelineLiteTest& t) { t.AddPrinter(u"Laser1", 0, 0); }, 0, 105, 0, 1},
        RefusalCase{"PrinterCreatedDisabled", [](ServerSettings& s) { s.DefPrinterEnabled = 0; }, {}, 0, 105, 0, 1},
        RefusalCase{"UnknownPrinter",
                    [](ServerSettings& s) {
                      s.PrinterAutoDiscovery = 0;
                      s.PrinterUnknownRestrict = 1;
                    },
                    {}, 0, 102, 0, 1},
        RefusalCase{"UnknownPrinterAllowed", [](ServerSettings& s) { s.PrinterAutoDiscovery = 0; s.PrinterUnknownRestrict = 0; },
                    {}, 1, 0, 1, 2},
        RefusalCase{"DisabledUser", {}, DisableAlice, 0, 103, 1, 1},
        RefusalCase{"DisabledUserOnMonitoredPrinter", {},
                    [](JobPipelineLiteTest& t) {
                      DisableAlice(t);
                      t.AddPrinter(u"Laser1", 1, 1);
                    },
                    1, 0, 1, 2},
        RefusalCase{"UnknownUser",
                    [](ServerSettings& s) {
                      s.UserAutoDiscovery = 0;
                      s.UserUnknownRestrict = 1;
                    },
                    {}, 0, 100, 0, 1},
        RefusalCase{"DisabledComputer", {},
                    [](JobPipelineLiteTest& t) { t.engine_->AddNewComputer(0, 0, 0, u"\\\\PC1", 0); }, 0, 104, 1, 2},
        RefusalCase{"UnknownComputer",
                    [](ServerSettings& s) {
                      s.ComputerAutoDiscovery = 0;
                      s.ComputerUnknownRestrict = 1;
                    },
                    [](JobPipelineLiteTest& t) { t.engine_->AddNewComputer(0, 0, 0, u"\\\\PRINTSRV", 1); }, 0, 101, 1,
                    1},
        RefusalCase{"UnknownComputerOnMonitoredPrinter",
                    [](ServerSettings& s) {
                      s.ComputerAutoDiscovery = 0;
                      s.ComputerUnknownRestrict = 1;
                    },
                    [](JobPipelineLiteTest& t) { t.AddPrinter(u"Laser1", 1, 1); }, 1, 0, 1, 1}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A user named "DOMAIN\account" is found in any letter case, and through the search without
// backslashes; a removed user is never found, whichever way it is named.
TEST_F(JobPipelineLiteTest, UserLookUpAndRemovedUsers) {
  Configure();
  const uint32_t domainUser = AddUser(u"CORP\\alice", 50000);
  JOB_INFO_2W job = Job(1, u"corp\\ALICE");
  Run(job);
  EXPECT_EQ(Scalar(u"SELECT UserID FROM Entries WHERE ID = " + Id(entryId_)), domainUser);
  job = Job(1, u"CORPalice");
  Run(job);
  EXPECT_EQ(Scalar(u"SELECT UserID FROM Entries WHERE ID = " + Id(entryId_)), domainUser);

  Exec(u"UPDATE Users SET Removed = 1 WHERE ID = " + Id(domainUser));
  for (const char16_t* name : {u"corp\\alice", u"CORPALICE"}) {
    job = Job(1, name);
    Run(job);
    EXPECT_NE(Scalar(u"SELECT UserID FROM Entries WHERE ID = " + Id(entryId_)), domainUser) << WideToUtf8(name);
  }
  // Without discovery the removed user's jobs are those of an unknown user.
  Configure([](ServerSettings& s) {
    s.UserAutoDiscovery = 0;
    s.UserUnknownRestrict = 1;
  });
  job = Job(1, u"CORP\\Alice");
  Exec(u"DELETE FROM Users WHERE ID <> " + Id(domainUser));
  EXPECT_EQ(Run(job), 0);
  EXPECT_EQ(reason_, 100);
}

// A look-up the database cannot answer is no "unknown": the job is left undecided and unlogged
// (as a failed append leaves it), nothing is made for it and no cache is marked for a reload.
TEST_F(JobPipelineLiteTest, AFailedLookUpMakesNothingAndDecidesNothing) {
  Configure();
  JOB_INFO_2W first = Job(1);
  ASSERT_EQ(Run(first), 1);
  const char16_t* tables[] = {u"Computers", u"Printers", u"Users"};  // print server, printer, user
  for (const char16_t* table : tables) {
    const std::u16string name(table);
    const int64_t quotas = Count(u"Quotas"), restrictions = Count(u"Restrictions"), entries = Count(u"Entries");
    Exec(u"ALTER TABLE " + name + u" RENAME TO LookedAway");
    flags_ = CacheReloadFlags{};
    JOB_INFO_2W job = Job(1);
    EXPECT_EQ(Run(job), CDbEngine::kJobNotStored) << WideToUtf8(name);
    EXPECT_EQ(reason_, 0) << WideToUtf8(name);
    EXPECT_EQ(entryId_, 0) << WideToUtf8(name);
    EXPECT_EQ(flags_, CacheReloadFlags{}) << WideToUtf8(name);
    Exec(u"ALTER TABLE LookedAway RENAME TO " + name);
    EXPECT_EQ(Count(u"Quotas"), quotas) << WideToUtf8(name);
    EXPECT_EQ(Count(u"Restrictions"), restrictions) << WideToUtf8(name);
    EXPECT_EQ(Count(u"Entries"), entries) << WideToUtf8(name);
  }
  EXPECT_EQ(Count(u"Computers"), 2);
  EXPECT_EQ(Count(u"Printers"), 1);
  EXPECT_EQ(Count(u"Users"), 1);
  JOB_INFO_2W after = Job(1);
  EXPECT_EQ(Run(after), 1) << "the same job is decided once the tables are back";
}

TEST_F(JobPipelineLiteTest, AFailedReadOfGroupsQuotasOrRestrictionsDecidesNothing) {
  CheckAFailedReadOfGroupsQuotasOrRestrictionsDecidesNothing();
}
TEST_F(JobPipelineLiteTest, AReleaseWhoseQuotasCannotBeReadStaysHeld) { CheckAReleaseWhoseQuotasCannotBeReadStaysHeld(); }

// A black-and-white printer makes a colour job monochrome in the caller's device mode, and it
// is logged and priced so.
TEST_F(JobPipelineLiteTest, BlackAndWhitePrinterMakesColourJobsMonochrome) {
  Configure();
  AddPrinter(u"Laser1", 1, 0, 1);
  devMode_.dmColor = DMCOLOR_COLOR;
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(devMode_.dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(Scalar(u"SELECT Color FROM Entries"), 0);
  EXPECT_EQ(Scalar(u"SELECT Cost FROM Entries"), 800);
}

// The entry's fields: the page count, the cleaned document name, the submission time.
TEST_F(JobPipelineLiteTest, EntryFields) {
  Configure();
  struct {
    uint32_t total, printed;
    int64_t logged;
  } pages[] = {{0, 12, 12}, {351, 0, 351}, {350, 0, 350}, {1000000, 0, 1000000}};
  for (const auto& p : pages) {
    JOB_INFO_2W job = Job();
    job.TotalPages = p.total;
    job.PagesPrinted = p.printed;
    Run(job);
    EXPECT_EQ(Scalar(u"SELECT TotalPages FROM Entries WHERE ID = " + Id(entryId_)), p.logged) << p.total;
  }
  JOB_INFO_2W job = Job();
  job.pDocument = u"a&b=c?d<e>f\\g/h*i, j.k:l";
  job.Submitted = SYSTEMTIME{2024, 3, 0, 5, 7, 8, 9, 500};
  job.Size = 123456;
  job.pDatatype = u"NT EMF 1.008";
  Run(job);
  EntryRecord e;
  ASSERT_TRUE(engine_->QuickGetEntry(entryId_, e));
  EXPECT_EQ(e.Document, u"a b c d e f g h i, j.k:l");
  EXPECT_EQ(e.Datatype, u"NT EMF 1.008");
  EXPECT_EQ(e.JobSize, 123456);
  std::u16string when;
  TimeToText(e.DTime, when, 1);
  EXPECT_EQ(when, u"2024-03-05 07:08:09");
}

// A job whose entry cannot be stored is neither charged nor decided: the connector decides it
// as it decides a server out of reach.
TEST_F(JobPipelineLiteTest, FailedAppendChargesNothingAndDecidesNothing) {
  Configure();
  AddUser(u"alice", 50000);
  const int64_t quota = UserQuota(u"alice");
  JOB_INFO_2W warmUp = Job(1);
  ASSERT_EQ(Run(warmUp), 1);
  const int64_t before = Balance(quota);
  Exec(u"CREATE TRIGGER refuse BEFORE INSERT ON EntriesExt BEGIN SELECT RAISE(ABORT, 'refused'); END");
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), CDbEngine::kJobNotStored);
  EXPECT_EQ(entryId_, 0);
  EXPECT_EQ(Balance(quota), before);
  EXPECT_EQ(Count(u"Entries"), 1);
}

// A printed job's entry is marked charged, so a later release never charges it again; a held
// one is not.
TEST_F(JobPipelineLiteTest, PrintedJobIsMarkedCharged) {
  Configure();
  AddUser(u"alice", 50000);
  JOB_INFO_2W job = Job();
  Run(job);
  EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + Id(entryId_)), 1);
  const int64_t balance = Balance(UserQuota(u"alice"));
  EXPECT_EQ(engine_->ChargeDelayedJob(entryId_, 1, 1), 0);
  EXPECT_EQ(Balance(UserQuota(u"alice")), balance);

  Configure([](ServerSettings& s) { s.PrsMode = 1; });
  JOB_INFO_2W held = Job();
  EXPECT_EQ(Run(held), 3);
  EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + Id(entryId_)), 0);
  EXPECT_EQ(engine_->ChargeDelayedJob(entryId_, 1, 1), 1);
  EXPECT_EQ(Balance(UserQuota(u"alice")), balance - 800);
}

// An enabled, monitored printer: no cost, no charge.
TEST_F(JobPipelineLiteTest, MonitoredPrinterJobsCostNothing) {
  Configure();
  AddUser(u"alice", 50000);
  AddPrinter(u"Laser1", 1, 1);
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(Scalar(u"SELECT Cost FROM Entries"), 0);
  EXPECT_EQ(Balance(UserQuota(u"alice")), 50000);
}

// No database: nothing is stored, the decision stands.
TEST_F(JobPipelineLiteTest, WithoutDatabaseNothingIsLogged) {
  SetValue(u"DBType", u"");
  engine_ = std::make_unique<CDbEngine>();
  JOB_INFO_2W job = Job();
  EXPECT_EQ(Run(job), 0);  // every look-up fails: an unknown printer
  EXPECT_EQ(reason_, 102);
  EXPECT_EQ(entryId_, 0);
}

// The user's confirmation: "yes" prints without a job report, anything else cancels with 120
// and, with refusal messages on, tells the user so.
TEST_F(JobPipelineLiteTest, ConfirmationByTheUser) {
  Configure([](ServerSettings& s) {
    s.EnableClientsPlus = 1;
    s.DefNotifyOnExceeded = 1;
    s.DefNotifyExceededMessage = u"%I";
  });
  AddUser(u"alice", 50000);
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  ASSERT_EQ(channel_->Sent("askclientprint").size(), 1u);
  EXPECT_EQ(channel_->Sent("askclientprint")[0].host, "PC1");
  EXPECT_TRUE(channel_->Sent("clientinfoprint").empty());
  EXPECT_EQ(Balance(UserQuota(u"alice")), 50000 - 800);

  channel_->answer = u"no";
  job = Job(10);
  EXPECT_EQ(Run(job), 0);
  EXPECT_EQ(reason_, 120);
  EXPECT_EQ(Balance(UserQuota(u"alice")), 50000 - 800);
  ASSERT_EQ(channel_->Sent("clientnotify").size(), 1u);
  EXPECT_EQ(channel_->Sent("clientnotify")[0].text, u"CANCEL_USER");

  // Held jobs and preprocess runs ask nobody.
  Configure([](ServerSettings& s) {
    s.EnableClientsPlus = 1;
    s.PrsMode = 1;
  });
  job = Job(10);
  EXPECT_EQ(Run(job), 3);
  job = Job(10);
  Configure([](ServerSettings& s) { s.EnableClientsPlus = 1; });
  EXPECT_EQ(Run(job, 1), 1);  // the channel's "no" is never asked for
  EXPECT_EQ(channel_->Sent("askclientprint").size(), 2u);
}

// The messages' tokens: group tokens in both spellings before the plain ones; the low-balance
// message names the first quota that fell to the limit.
TEST_F(JobPipelineLiteTest, MessageTextsAndLowBalance) {
  Configure([](ServerSettings& s) {
    s.DefNotifyOnExceeded = 1;
    s.DefNotifyExceededMessage = u"%PG|%P|%UG|%U|%CG|%C|%GP|%GU|%GC|%I";
    s.DefNotifySendOnLow = 1;
    s.DefNotifyLowMessage = u"low %I";
    s.DefNotifyOnLowBalance = 49.5f;
  });
  const uint32_t quota = engine_->AddNewQuota(CAmount{}, 0, 0, 0, CAmount{}, 0);
  const uint32_t group = engine_->AddNewGroup(quota, 0, u"Staff", 1);
  AddUser(u"alice", 50000);
  Exec(u"UPDATE Users SET GroupID = " + Id(group));
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  ASSERT_EQ(channel_->Sent("clientnotify").size(), 1u);
  EXPECT_EQ(channel_->Sent("clientnotify")[0].text, u"low USER_QUOTA");  // 49.200 left

  Exec(u"UPDATE Users SET Enabled = 0");
  job = Job(10);
  EXPECT_EQ(Run(job), 0);
  ASSERT_EQ(channel_->Sent("clientnotify").size(), 2u);
  // A refused job never reaches the group look-up: its group names stay "none".
  EXPECT_EQ(channel_->Sent("clientnotify")[1].text, u"none|Laser1|none|alice|none|\\\\PC1|none|none|none|DISABLE_USER");

  // No message without a computer name.
  job = Job(10);
  job.pMachineName = u"  ";
  Run(job);
  EXPECT_EQ(channel_->Sent("clientnotify").size(), 2u);
}

// The print-event script decides when it runs: it can admit a job identification refused
// (cost 0), or refuse any job with 110 and no message to the user.
TEST_F(JobPipelineLiteTest, PrintSubstScriptDecides) {
  Configure([](ServerSettings& s) {
    s.AllowScripting = 1;
    s.ScriptCode = u"function PrintSubst(u, p, s, c, d, paper, pages, size, color, duplex) {"
                   u" return d.indexOf('secret') < 0; }";
    s.UserAutoDiscovery = 0;
    s.UserUnknownRestrict = 1;
    s.DefNotifyOnExceeded = 1;
  });
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(reason_, 0);
  EXPECT_EQ(Scalar(u"SELECT Cost FROM Entries WHERE ID = " + Id(entryId_)), 0);

  job = Job(10);
  job.pDocument = u"secret plan";
  EXPECT_EQ(Run(job), 0);
  EXPECT_EQ(reason_, 110);
  EXPECT_EQ(Scalar(u"SELECT Cost FROM Entries WHERE ID = " + Id(entryId_)), 0);
  EXPECT_TRUE(channel_->Sent("clientnotify").empty());

  // A script without PrintSubst leaves the decision to the checks.
  Configure([](ServerSettings& s) { s.AllowScripting = 1; s.ScriptCode = u"var x = 1;"; s.UserAutoDiscovery = 0; });
  job = Job(10);
  EXPECT_EQ(Run(job), 0);
  EXPECT_EQ(reason_, 100);
}

// OnPrint is queued, never waited for: with one that never ends, each job is decided and logged
// as without it, and the runs the queue cannot hold are left out with one event line (13).
TEST_F(JobPipelineLiteTest, AnEndlessOnPrintIsQueuedAndWhatItsQueueCannotHoldIsSaid) {
  Configure([](ServerSettings& s) {
    s.AllowScripting = 1;
    s.ScriptCode = u"function OnPrint() { for (;;) {} }";
    s.DefPrinterQuotaAccount = CAmount{100000000};
    s.DefComputerQuotaAccount = CAmount{100000000};
  });
  AddUser(u"alice", 100000000);
  for (int i = 0; i < 300; ++i) {
    JOB_INFO_2W job = Job(1);
    ASSERT_EQ(Run(job), 1) << i;
    ASSERT_GT(entryId_, 0);
  }
  EXPECT_EQ(Count(u"Entries"), 300);
  EXPECT_GT(engine_->PrintEvents().LeftOut(), 0u);
  // Told once at the first, the rest within the minute waits for its turn.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '13' AND Info LIKE "
                   u"'Print-event script OnPrint: % left out, %'"),
            1);
}

TEST_F(JobPipelineLiteTest, SixteenThreadsChargeOneQuota) { CheckParallelJobsChargeOneQuota(20); }
TEST_F(JobPipelineLiteTest, SixteenThreadsCannotOverdrawAQuota) { CheckParallelJobsCannotOverdraw(); }
TEST_F(JobPipelineLiteTest, AppendsRefundsAndReleasesAtOnce) { CheckAppendsRefundsAndReleasesAtOnce(); }

// Another process (the sqlite3 tool) writes the database in transactions of its own while jobs
// are appended: every job waits its turn, none is refused.
TEST_F(JobPipelineLiteTest, AnotherProcessWritingRefusesNoJob) {
  Configure([](ServerSettings& s) {
    s.DefPrinterQuotaAccount = CAmount{1000000};
    s.DefComputerQuotaAccount = CAmount{1000000};
  });
  AddUser(u"alice", 1000000);
  JOB_INFO_2W first = Job(1);
  ASSERT_EQ(Run(first), 1);
  // Each transaction of the other writer holds the write lock while it counts to two million.
  std::vector<std::string> arguments = {"sqlite3", logs_ + "/velmora4.s3db", ".timeout 60000"};
  for (int i = 0; i < 8; ++i)
    arguments.push_back("BEGIN IMMEDIATE; UPDATE Entries SET Reason = Reason WHERE ID = 1; WITH RECURSIVE n(x) AS "
                        "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000000) SELECT COUNT(*) FROM n; COMMIT;");
  const std::string sqlite3 = "/usr/bin/sqlite3";
  if (access(sqlite3.c_str(), X_OK) != 0) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "no sqlite3 tool";
    GTEST_SKIP() << "no sqlite3 tool";
  }
  const std::string output = logs_ + "/sqlite3.out";
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  int pid = 0;
  ASSERT_TRUE(SpawnProcessGroup(sqlite3, arguments, fd, pid));
  close(fd);
  std::atomic<int> printed{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      DEVMODEW devMode;
      CacheReloadFlags flags;
      ClientSessionList clients;
      for (int i = 0; i < 30; ++i) {
        JOB_INFO_2W job = Job(1);
        job.pDocument = u"beside " + IntToText(t) + u" " + IntToText(i);
        job.pDevMode = &devMode;
        // A job with its GUID is looked up before it is charged: a read before the write.
        wchar_t guid[40];
        swprintf(guid, 40, L"%08X-4E5F-4A6B-8C7D-9E0F1A2B3C4D", static_cast<unsigned>(t * 1000 + i));
        std::u16string info = u"<Info><JobGUID>";
        for (const wchar_t* c = guid; *c; ++c) info.push_back(static_cast<char16_t>(*c));
        info += u"</JobGUID><Images></Images></Info>";
        int32_t reason = 0, entryId = 0;
        std::u16string transform;
        const int32_t status =
            engine_->ProcessPrintJob(&job, u"\\PRINTSRV", reason, flags, clients, info, entryId, transform, 0, 0);
        if (status == 1 && entryId > 0)
          ++printed;
        else
          ++other;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(printed.load(), 120);
  EXPECT_EQ(Count(u"Entries"), 121);
}
