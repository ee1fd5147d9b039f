// The job pipeline on the PostgreSQL and MariaDB test services: jobs logged and charged
// through the pooled connections, alone and from 16 threads at once. Each test works in a
// database of its own made from the engine's shipped script.
#include "Kestrum/DbEngine30/tests/JobPipelineTestSupport.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"
#include "dataaccess/ADOConnection.h"

class JobPipelineServerTest : public JobPipelineTest, public ::testing::WithParamInterface<EngineServer> {
 public:
  void SetUp() override {
    JobPipelineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(server_.Create(GetParam(), "jobs"));
    if (IsSkipped()) return;
    SetValue(u"DBType", GetParam().dbType);
    SetValue(u"DBConnString", server_.ConnectionString());
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    server_.Drop();
    JobPipelineTest::TearDown();
  }
  void Exec(const std::u16string& sql) override { ASSERT_TRUE(server_.Db().Execute(sql)) << WideToUtf8(sql); }
  int64_t Scalar(const std::u16string& sql) override { return server_.Scalar(sql); }

  ServerDatabase server_;
};

// A printed job: its entry, details row and charge; a held one is logged uncharged; a refused
// one is logged and not charged.
TEST_P(JobPipelineServerTest, LoggedAndCharged) {
  Configure();
  AddUser(u"alice", 50000);
  const int64_t quota = UserQuota(u"alice");
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), 1);
  ASSERT_GT(entryId_, 0);
  EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + Id(entryId_)), 1);
  EXPECT_EQ(Count(u"EntriesExt"), 1);
  EXPECT_EQ(Balance(quota), 50000 - 800);

  Configure([](ServerSettings& s) { s.PrsMode = 1; });
  job = Job(10);
  EXPECT_EQ(Run(job), 3);
  EXPECT_EQ(Scalar(u"SELECT Charged FROM Entries WHERE ID = " + Id(entryId_)), 0);
  EXPECT_EQ(Balance(quota), 50000 - 800);

  Configure();
  Exec(u"UPDATE Users SET Enabled = 0");
  job = Job(10);
  EXPECT_EQ(Run(job), 0);
  EXPECT_EQ(reason_, 103);
  EXPECT_EQ(Count(u"Entries"), 3);
  EXPECT_EQ(Balance(quota), 50000 - 800);
}

// A second delivery of a logged job (its GUID) is answered from the log: no entry, no charge.
TEST_P(JobPipelineServerTest, OneJobIdentityIsLoggedAndChargedOnce) {
  Configure();
  AddUser(u"alice", 50000);
  const int64_t quota = UserQuota(u"alice");
  const std::u16string info = u"<Info><JobGUID>{6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}</JobGUID><Images></Images></Info>";
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job, 0, 0, info), 1);
  const int32_t first = entryId_;
  ASSERT_GT(first, 0);
  job = Job(10);  // another document: the same job to the server only by its GUID
  EXPECT_EQ(Run(job, 0, 0, info), 1);
  EXPECT_EQ(entryId_, first);
  EXPECT_EQ(Count(u"Entries"), 1);
  EXPECT_EQ(Balance(quota), 50000 - 800);
}

// A job is one transaction, its reads included on PostgreSQL (on MariaDB they run on their
// own), and its statements stay prepared on the session the jobs share: once the first jobs
// have prepared them, a job prepares none.
TEST_P(JobPipelineServerTest, AJobIsOneTransactionOfStatementsPreparedOnce) {
  Configure();
  AddUser(u"alice", 500000);
  const bool pg = GetParam().dbType == std::u16string(u"postgresql");
  for (int i = 0; i < 5; ++i) {
    JOB_INFO_2W job = Job(10);
    const CADOConnection::StatementCounts before = CADOConnection::AllPreparedStatementCounts();
    ASSERT_EQ(Run(job), 1);
    const CADOConnection::StatementCounts after = CADOConnection::AllPreparedStatementCounts();
    if (i < 2) continue;  // the first job makes the printer and the computers, the next finds them
    EXPECT_EQ(after.transactions - before.transactions, 1u) << "job " << i;
    if (pg) {
      EXPECT_EQ(after.autocommitted - before.autocommitted, 0u) << "job " << i;
    }
    EXPECT_EQ(after.rolledBack - before.rolledBack, 0u) << "job " << i;
    EXPECT_EQ(after.prepared - before.prepared, 0u) << "job " << i;
    EXPECT_GE(after.reused - before.reused, 5u) << "job " << i;
  }
  EXPECT_EQ(Count(u"Entries"), 5);
}

// With confirmation on, as the wizard leaves a site, a job from a computer without a desktop
// client asks nobody and waits for nothing: it stays one transaction, ended by its commit.
TEST_P(JobPipelineServerTest, AJobWithNoClientToAskIsOneTransaction) {
  Configure([](ServerSettings& s) { s.EnableClientsPlus = 1; });
  AddUser(u"alice", 500000);
  for (int i = 0; i < 4; ++i) {
    JOB_INFO_2W job = Job(10);
    job.pMachineName = u"\\\\PC2";
    const CADOConnection::StatementCounts before = CADOConnection::AllPreparedStatementCounts();
    ASSERT_EQ(Run(job), 1);
    const CADOConnection::StatementCounts after = CADOConnection::AllPreparedStatementCounts();
    if (i < 2) continue;
    EXPECT_EQ(after.transactions - before.transactions, 1u) << "job " << i;
    EXPECT_EQ(after.rolledBack - before.rolledBack, 0u) << "job " << i;
  }
  EXPECT_EQ(Count(u"Entries"), 4);
}

// A failure after the balance is taken and before the entry's details are stored leaves
// neither: no entry, no charge, and the job is answered as not stored.
TEST_P(JobPipelineServerTest, AFailureBetweenChargeAndLogRowLeavesNeither) {
  Configure();
  AddUser(u"alice", 50000);
  const int64_t quota = UserQuota(u"alice");
  const bool pg = GetParam().dbType == std::u16string(u"postgresql");
  if (pg) {
    Exec(u"CREATE FUNCTION refuse_details() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
         u"LANGUAGE plpgsql");
    Exec(u"CREATE TRIGGER refuse_details BEFORE INSERT ON EntriesExt FOR EACH ROW EXECUTE FUNCTION refuse_details()");
  } else {
    Exec(u"CREATE TRIGGER refuse_details BEFORE INSERT ON EntriesExt FOR EACH ROW "
         u"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  }
  JOB_INFO_2W job = Job(10);
  EXPECT_EQ(Run(job), CDbEngine::kJobNotStored);
  EXPECT_EQ(entryId_, 0);
  EXPECT_EQ(Count(u"Entries"), 0);
  EXPECT_EQ(Count(u"EntryCharges"), 0);
  EXPECT_EQ(Balance(quota), 50000);

  Exec(pg ? u"DROP TRIGGER refuse_details ON EntriesExt" : u"DROP TRIGGER refuse_details");
  job = Job(10);
  EXPECT_EQ(Run(job), 1);
  EXPECT_EQ(Count(u"Entries"), 1);
  EXPECT_EQ(Balance(quota), 50000 - 800);
}

TEST_P(JobPipelineServerTest, AFailedReadOfGroupsQuotasOrRestrictionsDecidesNothing) {
  CheckAFailedReadOfGroupsQuotasOrRestrictionsDecidesNothing();
}
TEST_P(JobPipelineServerTest, AReleaseWhoseQuotasCannotBeReadStaysHeld) { CheckAReleaseWhoseQuotasCannotBeReadStaysHeld(); }
TEST_P(JobPipelineServerTest, AJobGivenBackIsPricedAfreshUnderItsIdentity) { CheckAGivenBackJobIsPricedAfresh(); }
TEST_P(JobPipelineServerTest, LongJobsAreChargedInFull) { CheckLongJobsAreChargedInFull(); }
TEST_P(JobPipelineServerTest, CorrectionsMoveTheCharge) { CheckCorrectionsMoveTheCharge(); }
TEST_P(JobPipelineServerTest, CostsPastThirtyTwoBits) { CheckCostsPastThirtyTwoBits(); }
TEST_P(JobPipelineServerTest, CopiesAndEmptyCountsAtIntake) { CheckCopiesAndEmptyCountsAtIntake(); }
TEST_P(JobPipelineServerTest, AFreeEntryIsChargedByItsCorrection) { CheckAFreeEntryIsChargedByItsCorrection(); }
TEST_P(JobPipelineServerTest, GiveBacksReturnWhatTheChargeTook) { CheckGiveBacksReturnWhatTheChargeTook(); }
TEST_P(JobPipelineServerTest, SixteenThreadsChargeOneQuota) { CheckParallelJobsChargeOneQuota(4); }
TEST_P(JobPipelineServerTest, SixteenThreadsCannotOverdrawAQuota) { CheckParallelJobsCannotOverdraw(); }
TEST_P(JobPipelineServerTest, AppendsRefundsAndReleasesAtOnce) { CheckAppendsRefundsAndReleasesAtOnce(); }

VELMORA_ENGINE_SERVERS(JobPipelineServerTest);
