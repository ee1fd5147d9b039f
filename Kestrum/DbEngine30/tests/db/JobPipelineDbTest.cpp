// The job pipeline on the PostgreSQL and MariaDB test services: jobs logged and charged
// through the pooled connections, alone and from 16 threads at once. Each test works in a
// database of its own made from the engine's shipped script.
#include "Kestrum/DbEngine30/tests/JobPipelineTestSupport.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"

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

TEST_P(JobPipelineServerTest, AJobGivenBackIsPricedAfreshUnderItsIdentity) { CheckAGivenBackJobIsPricedAfresh(); }
TEST_P(JobPipelineServerTest, LongJobsAreChargedInFull) { CheckLongJobsAreChargedInFull(); }
TEST_P(JobPipelineServerTest, CorrectionsMoveTheCharge) { CheckCorrectionsMoveTheCharge(); }
TEST_P(JobPipelineServerTest, CopiesAndEmptyCountsAtIntake) { CheckCopiesAndEmptyCountsAtIntake(); }
TEST_P(JobPipelineServerTest, AFreeEntryIsChargedByItsCorrection) { CheckAFreeEntryIsChargedByItsCorrection(); }
TEST_P(JobPipelineServerTest, GiveBacksReturnWhatTheChargeTook) { CheckGiveBacksReturnWhatTheChargeTook(); }
TEST_P(JobPipelineServerTest, SixteenThreadsChargeOneQuota) { CheckParallelJobsChargeOneQuota(4); }
TEST_P(JobPipelineServerTest, SixteenThreadsCannotOverdrawAQuota) { CheckParallelJobsCannotOverdraw(); }
TEST_P(JobPipelineServerTest, AppendsRefundsAndReleasesAtOnce) { CheckAppendsRefundsAndReleasesAtOnce(); }

VELMORA_ENGINE_SERVERS(JobPipelineServerTest);
