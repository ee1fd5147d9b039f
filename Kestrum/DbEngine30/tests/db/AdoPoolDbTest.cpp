// The pool and the transaction guard on the PostgreSQL test service.
#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

class AdoPoolDbTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    svc_ = ADOLoadTestService("postgres");
    VELMORA_REQUIRE_SERVICE(svc_);
    SetValue(u"DBType", u"postgresql");
    SetValue(u"DBConnString", Utf8ToWide(svc_.Get("VELMORA_PG_ODBC")));
    engine_ = std::make_unique<CDbEngine>();
  }
  int32_t Count(CADODatabase& db, const std::u16string& table) {
    CADORecordset rs(&db);
    EXPECT_TRUE(rs.Open(u"SELECT COUNT(*) AS n FROM " + table, CADORecordset::openQuery));
    long n = -1;
    EXPECT_TRUE(rs.GetFieldValue(u"n", n));
    return static_cast<int32_t>(n);
  }

  ADOTestService svc_;
  std::unique_ptr<CDbEngine> engine_;
};

TEST_F(AdoPoolDbTest, RealLeaseIsReusedAndTransactionsRetryWhileOneIsActive) {
  const std::u16string table = ADOUniqueTableName("pool");
  CADODatabase* first;
  {
    SetFreeConnOnExit guard(&engine_->GetADOConn(), engine_->GetDbType());
    guard.connection = engine_->GetADOConn().LoadDb4Write(engine_->GetConnectionString());
    first = guard.Database();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->IsOpen());
    first->Execute(u"CREATE TABLE " + table + u" (ID integer)");
  }
  SetFreeConnOnExit guard(&engine_->GetADOConn(), engine_->GetDbType());
  guard.connection = engine_->GetADOConn().LoadDb4Write(engine_->GetConnectionString());
  CADODatabase* db = guard.Database();
  ASSERT_EQ(db, first);

  {
    CADOTransaction scope(db);
    ASSERT_TRUE(scope.IsActive());
    db->Execute(u"INSERT INTO " + table + u" VALUES (1)");
  }  // not committed: rolled back
  EXPECT_EQ(Count(*db, table), 0);

  // A second begin on the connection meets the active transaction and waits for it.
  CADOTransaction outer(db);
  ASSERT_TRUE(outer.IsActive());
  db->Execute(u"INSERT INTO " + table + u" VALUES (2)");
  int pauses = 0;
  CADOTransaction inner(db, true, [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 500);
    if (++pauses == 3) outer.Commit();
  });
  EXPECT_EQ(pauses, 3);
  EXPECT_TRUE(inner.IsActive());
  EXPECT_FALSE(outer.IsActive());
  inner.Commit();
  EXPECT_EQ(Count(*db, table), 1);
  db->Execute(u"DROP TABLE " + table);
}
