// A database made by the schema scripts as they stood before the Charged and JobGUID columns:
// the server brings it up to date once, and refunds and job look-ups work on it.
#include "Kestrum/DbEngine30/EntryRefund.h"
#include "Kestrum/DbEngine30/SchemaUpgrade.h"
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"
#include "common/TextNumber.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/sqlite3x/database_error.h"

#include <functional>

namespace {

const std::u16string kGuid = u"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";

class SchemaUpgradeTest : public DirectoryTest {
 protected:
  SchemaUpgradeTest() { scriptFolder_ = std::string(VELMORA_SOURCE_DIR) + "/Kestrum/DbEngine30/tests/data/OlderSchema"; }

  int64_t Balance(uint32_t quota) {
    QuotaRecord record;
    EXPECT_TRUE(engine_->QuickGetQuotaRecord(quota, record));
    return record.Account.value;
  }
  bool Present(const SchemaStep& step) { return Present(step, step.name); }
  bool Present(const SchemaStep& step, const std::u16string& name) {
    SqlArgs args;
    std::u16string query = SchemaStepPresenceQuery(step, name, engine_->GetDbType(), args);
    // The test's own reading of the catalogue: the bound values written in.
    for (const SqlArg& arg : args) query.replace(query.find(u'?'), 1, u"'" + arg.s + u"'");
    return Scalar(query) == u"1";
  }
};

TEST_P(SchemaUpgradeTest, AnOlderDatabaseIsBroughtUpToDateOnceAndRefundsWork) {
  if (IsSkipped()) return;
  const uint32_t quota = engine_->AddNewQuota(CAmount{10000}, 1, 0, 0, CAmount{}, 0);
  const uint32_t user = engine_->AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1);
  // A job printed and charged before the upgrade, written as the older server wrote it.
  const int32_t today = DateIdFromTime(time(nullptr));
  std::u16string dtime;
  TimeToText(time(nullptr) - 60, dtime, 1);
  Exec(u"INSERT INTO Entries (DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, DTime, "
       u"TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason) VALUES (" +
       IntToText(today) + u", " + IntToText(static_cast<int32_t>(user)) + u", 0, 0, 9, 'old.pdf', 'RAW', '" + dtime +
       u"', 2, 1, 0, 0, 100, 1250, 1, 0)");
  const int32_t old = WideTextToInt(Scalar(u"SELECT MAX(ID) FROM Entries"));
  ASSERT_GT(old, 0);
  Exec(u"INSERT INTO EntriesExt (ID, Info) VALUES (" + IntToText(old) + u", '<Info><JobGUID>" + kGuid +
       u"</JobGUID></Info>')");
  for (const SchemaStep& step : SchemaUpgradeSteps()) {
    if (step.kind == SchemaStep::kColumn) {
      EXPECT_FALSE(Present(step)) << WideToUtf8(step.name);
    }
  }

  ASSERT_TRUE(engine_->UpgradeSchema());
  for (const SchemaStep& step : SchemaUpgradeSteps()) {
    if (SchemaStepApplies(step, engine_->GetDbType())) {
      EXPECT_TRUE(Present(step)) << WideToUtf8(step.name);
    }
  }
  // The entry logged before the upgrade is in the document text index (SQLite's).
  if (engine_->GetDbType() == kDbSqlite) {
    EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EntriesDocumentFts WHERE EntriesDocumentFts MATCH '\"d.pd\"'")),
              1);
  }
  const std::u16string event = Scalar(u"SELECT Info FROM EventEntries WHERE EventID = '10'");
  EXPECT_EQ(event.rfind(u"Database schema brought up to date: Entries.Charged, EntriesExt.JobGUID, ", 0), 0u)
      << WideToUtf8(event);
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '10'")), 1);

  // The job charged before the upgrade is refunded, once; its GUID finds it.
  EXPECT_EQ(engine_->QuickGetPrintID4JobGuid(kGuid, 1), old);
  EXPECT_TRUE(RefundEntryCharge(*engine_, old));
  EXPECT_EQ(Balance(quota), 10000 + 1250);
  EXPECT_FALSE(RefundEntryCharge(*engine_, old));
  // A job charged after it as well.
  EntryRecord e;
  e.DTime = time(nullptr) - 30;
  e.UserID = static_cast<int32_t>(user);
  e.Status = 1;
  e.TotalPages = 1;
  e.Cost.value = 500;
  const int32_t fresh = engine_->AppendJobToLog(e, u"<Info></Info>", {quota});
  ASSERT_GT(fresh, 0);
  EXPECT_EQ(Balance(quota), 10000 + 1250 - 500);
  EXPECT_TRUE(RefundEntryCharge(*engine_, fresh));
  EXPECT_EQ(Balance(quota), 10000 + 1250);

  // Balances, prices and costs past 32 bits are kept whole.
  const uint32_t rich = engine_->AddNewQuota(CAmount{5'000'000'000}, 1, 0, 0, CAmount{}, 0);
  EXPECT_EQ(Balance(rich), 5'000'000'000);
  ASSERT_TRUE(engine_->ChangeQuota(rich, CAmount{5'000'000'000}, 1, 1, 0, CAmount{3'000'000'000}, 0));
  QuotaRecord refill;
  ASSERT_TRUE(engine_->QuickGetQuotaRecord(rich, refill));
  EXPECT_EQ(refill.UpdateMuch.value, 3'000'000'000);
  e.Cost.value = 3'000'000'000;
  e.DTime = time(nullptr) - 20;
  const int32_t dear = engine_->AppendJobToLog(e, u"<Info></Info>", {rich});
  ASSERT_GT(dear, 0);
  EXPECT_EQ(Balance(rich), 2'000'000'000);
  EntryRecord stored;
  ASSERT_TRUE(engine_->QuickGetEntry(dear, stored));
  EXPECT_EQ(stored.Cost.value, 3'000'000'000);

  // Up to date: a second start changes nothing and writes no event.
  ASSERT_TRUE(engine_->UpgradeSchema());
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '10'")), 1);
}

// A server stopped in the middle of the upgrade (MariaDB has committed each statement that
// changed a table's structure by then): the next start finds the step it stopped in only in
// part, clears it and makes it whole. The jobs charged before are refundable, and the day
// totals equal the entries.
TEST_P(SchemaUpgradeTest, AnUpgradeStoppedInTheMiddleIsCompletedAtTheNextStart) {
  if (IsSkipped()) return;
  struct Stop {
    const char* name;
    std::function<bool(int statement, const std::u16string& text)> after;
  };
  const Stop stops[] = {
      {"after the first statement", [](int n, const std::u16string&) { return n == 1; }},
      {"after the day totals table is made",
       [](int, const std::u16string& text) { return text.rfind(u"CREATE TABLE EntryHourTotals", 0) == 0; }},
      {"after the first totals trigger",
       [](int, const std::u16string& text) { return text.find(u"TRIGGER") != std::u16string::npos; }},
      {"after the first times are filled in part",
       [](int, const std::u16string& text) { return text.rfind(u"INSERT INTO EntryFirstTimes", 0) == 0; }},
      {"after the first first-times trigger",
       [](int, const std::u16string& text) { return text.find(u"TRIGGER TR_Entries_FirstTimes") != std::u16string::npos; }},
  };
  const uint32_t quota = engine_->AddNewQuota(CAmount{10000}, 1, 0, 0, CAmount{}, 0);
  const uint32_t user = engine_->AddNewUser(0, static_cast<int32_t>(quota), 0, u"alice", 1);
  std::u16string dtime;
  TimeToText(time(nullptr) - 60, dtime, 1);
  Exec(u"INSERT INTO Entries (DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, DTime, "
       u"TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason) VALUES (" +
       IntToText(DateIdFromTime(time(nullptr))) + u", " + IntToText(static_cast<int32_t>(user)) +
       u", 0, 0, 9, 'old.pdf', 'RAW', '" + dtime + u"', 2, 1, 0, 0, 100, 1250, 1, 0)");
  const int32_t old = WideTextToInt(Scalar(u"SELECT MAX(ID) FROM Entries"));
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    int statements = 0;
    bool stopped = false;
    const bool upgraded = engine_->UpgradeSchema([&](const std::u16string& text) {
      if (stopped || !stop.after(++statements, text)) return;
      stopped = true;
      if (IsSqlite()) throw sqlite3x::database_error(u"stopped");
      throw CADOException(-1, u"stopped");
    });
    if (!stopped) continue;  // the step is whole already
    EXPECT_FALSE(upgraded);
    EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE Info LIKE "
                                   u"'Database schema could not be brought up to date: %'")),
              1);
    Exec(u"DELETE FROM EventEntries");
  }
  ASSERT_TRUE(engine_->UpgradeSchema());
  for (const SchemaStep& step : SchemaUpgradeSteps())
    if (SchemaStepApplies(step, engine_->GetDbType())) {
      EXPECT_TRUE(Present(step)) << WideToUtf8(step.name);
      const std::u16string staging = SchemaStepStagingName(step, engine_->GetDbType());
      if (staging != step.name) {
        EXPECT_FALSE(Present(step, staging)) << WideToUtf8(staging);
      }
    }
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE Info LIKE "
                                 u"'Database schema brought up to date: %'")),
            1);
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT SUM(Jobs) FROM EntryHourTotals")), 1);
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT SUM(Cost) FROM EntryPrinterTotals")), 1250);
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT SUM(Jobs) FROM EntryFirstTimes WHERE Kind IN (2, 3, 4)")), 3);
  // Totals kept from now on: by all their triggers.
  EXPECT_TRUE(RefundEntryCharge(*engine_, old));
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT SUM(Cost) FROM EntryHourTotals")), 0);
  EXPECT_EQ(Balance(quota), 10000 + 1250);
}

// A PostgreSQL user who may not make extensions in the database: the upgrade still succeeds,
// without the index that needs one, and tries it again at the next start.
TEST_P(SchemaUpgradeTest, AnExtensionTheUserMayNotMakeLeavesTheUpgradeDone) {
  if (IsSkipped()) return;
  if (!IsPostgres()) GTEST_SKIP() << "extensions of PostgreSQL";
  Exec(u"DO $$ BEGIN EXECUTE format('REVOKE CREATE ON DATABASE %I FROM CURRENT_USER', current_database()); END $$");
  ASSERT_TRUE(engine_->UpgradeSchema());
  for (const SchemaStep& step : SchemaUpgradeSteps()) {
    if (SchemaStepApplies(step, kDbPostgreSql)) {
      EXPECT_EQ(Present(step), !step.optional) << WideToUtf8(step.name);
    }
  }
  ASSERT_TRUE(engine_->UpgradeSchema());
  EXPECT_EQ(WideTextToInt(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '10'")), 1);
}

VELMORA_DIRECTORY_BACKENDS(SchemaUpgradeTest);

}  // namespace
