#include "Kestrum/DbEngine30/QuotaRefill.h"

#include "Kestrum/DbEngine30/DirectorySql.h"

#include <sqlite3.h>

static const std::u16string kResetBalance =
    u"UPDATE Quotas SET Account = ? WHERE ID = ? AND AccountType = 1 AND IsUpdate <> 0 AND UpdateType = 0";
static const std::u16string kAddToBalance =
    u"UPDATE Quotas SET Account = Account + ? WHERE ID = ? AND AccountType = 1 AND IsUpdate <> 0 AND UpdateType = 1";

static const std::u16string kMarkName = u"LastCheckQuotaUpdate";
static const std::u16string kReadMark = u"SELECT SValue FROM Settings WHERE SName = ?";
static const std::u16string kMoveMark = u"UPDATE Settings SET SValue = ? WHERE SName = ? AND SValue = ?";
static const std::u16string kFirstMark = u"INSERT INTO Settings (SName, SValue) VALUES (?, ?)";
static const std::u16string kCountMarks = u"SELECT COUNT(*) FROM Settings WHERE SName = ?";

// How long the refill waits for another writer on SQLite before it gives up and is tried again
// later: the engine's write connection (and every job behind it) waits with it.
static constexpr int kLiteRefillWaitMs = 2000;
static constexpr int kLiteBusyTimeoutMs = 60000;

// Row counts are not looked at: MariaDB counts a reset to the value already stored as no row.
static void ApplyRefills(DirSql& sql, const std::vector<QuotaRefill>& refills) {
  for (const QuotaRefill& refill : refills) {
    if (refill.updateType == 0)
      sql.Execute(kResetBalance, {ArgAmount(refill.much), ArgInt(refill.id)});
    else if (refill.updateType == 1 && refill.much.value != 0)
      sql.Execute(kAddToBalance, {ArgAmount(refill.much), ArgInt(refill.id)});
  }
}

static bool RefillIn(DirSql& sql, const std::vector<QuotaRefill>& refills) {
  sql.Begin();
  ApplyRefills(sql, refills);
  sql.Commit();
  return true;
}

bool RefillQuotaBalances(CDbEngine& engine, const std::vector<QuotaRefill>& refills) {
  if (refills.empty()) return engine.IsDbConfigured() != 0;
  return Dispatch(
      engine, false,
      [&] {
        return RunDbLite(engine, true, u"Quotas", "RefillQuotaBalancesDbLite", false,
                         [&](DirSql& sql) { return RefillIn(sql, refills); });
      },
      [&] {
        return RunDb(engine, true, u"Quotas", "RefillQuotaBalancesDb", false,
                     [&](DirSql& sql) { return RefillIn(sql, refills); });
      });
}

static bool ReadMarkIn(DirSql& sql, QuotaRefillMark& mark) {
  mark = QuotaRefillMark();
  sql.Query(kReadMark, {ArgText(kMarkName)}, [&](DirRow& row) {
    mark.present = true;
    mark.text = row.Text(0);
    return false;
  });
  return true;
}

bool ReadQuotaRefillMark(CDbEngine& engine, QuotaRefillMark& mark) {
  return Dispatch(
      engine, false,
      [&] {
        return RunDbLite(engine, false, nullptr, "ReadQuotaRefillMarkDbLite", false,
                         [&](DirSql& sql) { return ReadMarkIn(sql, mark); });
      },
      [&] {
        return RunDb(engine, false, nullptr, "ReadQuotaRefillMarkDb", false,
                     [&](DirSql& sql) { return ReadMarkIn(sql, mark); });
      });
}

// The mark is moved first, so that a refill that lost the race to another one writes nothing.
static QuotaRefillCommit CommitIn(DirSql& sql, const std::vector<QuotaRefill>& refills,
                                  const QuotaRefillMark& expected, const std::u16string& mark) {
  sql.Begin();
  int32_t moved = 0;
  if (expected.present) {
    moved = sql.Execute(kMoveMark, {ArgText(mark), ArgText(kMarkName), ArgText(expected.text)});
  } else {
    // The first mark of a database: a second one means another refill came first.
    moved = sql.Execute(kFirstMark, {ArgText(kMarkName), ArgText(mark)});
    int32_t marks = 0;
    sql.QueryInt(kCountMarks, {ArgText(kMarkName)}, marks);
    if (marks != 1) moved = 0;
  }
  if (moved != 1) return QuotaRefillCommit::kMarkMoved;  // rolled back as the transaction ends
  ApplyRefills(sql, refills);
  sql.Commit();
  return QuotaRefillCommit::kCommitted;
}

QuotaRefillCommit CommitQuotaRefill(CDbEngine& engine, const std::vector<QuotaRefill>& refills,
                                    const QuotaRefillMark& expected, const std::u16string& mark) {
  using R = QuotaRefillCommit;
  return Dispatch(
      engine, R::kFailed,
      [&] {
        return RunDbLite(engine, true, u"Quotas", "CommitQuotaRefillDbLite", R::kFailed, [&](DirSql& sql) {
          sqlite3* db = sql.LiteConnection()->db();
          sqlite3_busy_timeout(db, kLiteRefillWaitMs);
          struct Restore {
            sqlite3* db;
            ~Restore() { sqlite3_busy_timeout(db, kLiteBusyTimeoutMs); }
          } restore{db};
          return CommitIn(sql, refills, expected, mark);
        });
      },
      [&] {
        return RunDb(engine, true, u"Quotas", "CommitQuotaRefillDb", R::kFailed,
                     [&](DirSql& sql) { return CommitIn(sql, refills, expected, mark); });
      });
}
