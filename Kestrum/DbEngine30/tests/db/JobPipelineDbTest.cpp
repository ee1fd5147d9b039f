// The job pipeline on the PostgreSQL test service: jobs logged and charged through the pooled
// connections, alone and from 16 threads at once. Each test works in a database of its own
// made from the shipped PostgreSQL script.
#include "Kestrum/DbEngine30/tests/JobPipelineTestSupport.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <fstream>
#include <sstream>

class JobPipelinePgTest : public JobPipelineTest {
 public:
  void SetUp() override {
    JobPipelineTest::SetUp();
    svc_ = ADOLoadTestService("postgres");
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::u16string admin = Utf8ToWide(svc_.Get("VELMORA_PG_ODBC"));
    name_ = ADOUniqueTableName("jobs");
    ASSERT_TRUE(admin_.Open(admin));
    ASSERT_TRUE(admin_.Execute(u"CREATE DATABASE " + name_));
    conn_ = admin;
    const std::u16string from = u"Database=" + Utf8ToWide(svc_.Get("VELMORA_PG_DATABASE"));
    conn_.replace(conn_.find(from), from.size(), u"Database=" + name_);
    ASSERT_TRUE(db_.Open(conn_));
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/PostgreSQLCreate.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    const std::string text = script.str();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(";\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string statement = text.substr(start, end - start);
      if (statement.find_first_not_of(" \r\n") != std::string::npos) {
        ASSERT_TRUE(db_.Execute(Utf8ToWide(statement))) << statement;
      }
      start = end + 3;
    }
    SetValue(u"DBType", u"postgresql");
    SetValue(u"DBConnString", conn_);
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    if (db_.IsOpen()) db_.Close();
    if (admin_.IsOpen()) ADODropTestDatabase(admin_, name_, true);
    JobPipelineTest::TearDown();
  }
  void Exec(const std::u16string& sql) override { ASSERT_TRUE(db_.Execute(sql)) << WideToUtf8(sql); }
  int64_t Scalar(const std::u16string& sql) override {
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery)) << WideToUtf8(sql);
    long n = -1;
    rs.GetFieldValue(0, n);
    return n;
  }

  ADOTestService svc_;
  std::u16string name_, conn_;
  CADODatabase admin_, db_;
};

// A printed job: its entry, details row and charge; a held one is logged uncharged; a refused
// one is logged and not charged.
TEST_F(JobPipelinePgTest, LoggedAndCharged) {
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

TEST_F(JobPipelinePgTest, SixteenThreadsChargeOneQuota) { CheckParallelJobsChargeOneQuota(4); }
