#include "Kestrum/DbEngine30/DirectorySql.h"

#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"
#include "dataaccess/sqlite3x/sqlite3_cursor.h"
#include "dataaccess/sqlite3x/sqlite3_transaction.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <variant>

bool DirSql::QueryInt(const std::u16string& sql, const SqlArgs& args, int32_t& value) {
  bool found = false;
  Query(sql, args, [&](DirRow& row) {
    value = row.Int(0);
    found = true;
    return false;
  });
  return found;
}

void DirSql::EachRow(const std::u16string& sql, const SqlArgs& args, const DirRowFn& each) {
  Query(sql, args, [&](DirRow& row) {
    each(row);
    return true;
  });
}

int32_t DirSql::NextId(const std::u16string& table) {
  int32_t highest = 0;
  QueryInt(u"SELECT MAX(ID) FROM " + table, {}, highest);
  return highest + 1;
}

namespace {

std::u16string LiteTimeText(time_t value) {
  std::u16string text;
  TimeToText(value, text, 0);
  return text;
}

class LiteRow : public DirRow {
 public:
  explicit LiteRow(sqlite3x::sqlite3_cursor& cursor) : cursor_(cursor) {}
  bool IsNull(int col) override { return cursor_.isnull(col); }
  int32_t Int(int col) override { return static_cast<int32_t>(cursor_.getint64(col)); }
  double Real(int col) override { return cursor_.getdouble(col); }
  std::u16string Text(int col) override { return cursor_.getstring(col); }
  void Time(int col, time_t& value) override { ParseDateTimeText(cursor_.getstring(col), value); }
  int64_t Int64(int col) override { return cursor_.getint64(col); }
  bool TimeIfSet(int col, time_t& value) override {
    if (cursor_.isnull(col)) return false;
    return ParseDateTimeText(cursor_.getstring(col), value) != 0;
  }

 private:
  sqlite3x::sqlite3_cursor& cursor_;
};

class LiteDirSql : public DirSql {
 public:
  LiteDirSql(CDbEngine& engine, bool write) {
    if (write)
      lease_.emplace<DbLiteWrite>(engine.LeaseDbLiteWrite());
    else
      lease_.emplace<DbLiteRead>(engine.LeaseDbLiteRead());
  }
  explicit LiteDirSql(sqlite3x::sqlite3_connection& connection) : lease_(&connection) {}
  ~LiteDirSql() override { transaction_.reset(); }

  int32_t Execute(const std::u16string& sql, const SqlArgs& args) override {
    {
      sqlite3x::sqlite3_command command(Connection(), sql);
      Bind(command, args);
      command.execute();
    }
    return Connection().changecount();
  }
  void Query(const std::u16string& sql, const SqlArgs& args, const std::function<bool(DirRow&)>& each) override {
    sqlite3x::sqlite3_command command(Connection(), sql);
    Bind(command, args);
    sqlite3x::sqlite3_cursor cursor = command.executecursor();
    LiteRow row(cursor);
    while (cursor.step())
      if (!each(row)) break;
  }
  void Begin() override { transaction_ = std::make_unique<sqlite3x::sqlite3_transaction>(Connection()); }
  void Commit() override {
    if (transaction_) transaction_->commit();
  }
  void MissingRow() override { throw sqlite3x::database_error(u"nothing to read"); }
  bool IsSqlite() const override { return true; }
  sqlite3x::sqlite3_connection* LiteConnection() override { return &Connection(); }
  CADODatabase* AdoDatabase() override { return nullptr; }

 private:
  sqlite3x::sqlite3_connection& Connection() {
    if (auto* w = std::get_if<DbLiteWrite>(&lease_)) return **w;
    if (auto* borrowed = std::get_if<sqlite3x::sqlite3_connection*>(&lease_)) return **borrowed;
    return *std::get<DbLiteRead>(lease_);
  }
  static void Bind(sqlite3x::sqlite3_command& command, const SqlArgs& args) {
    int index = 1;
    for (const auto& a : args) {
      switch (a.kind) {
        case SqlArg::kInt:
        case SqlArg::kBigInt: command.bind(index, a.i); break;
        case SqlArg::kNull: command.bind(index); break;
        case SqlArg::kText: command.bind(index, a.s); break;
        case SqlArg::kReal: command.bind(index, a.d); break;
        case SqlArg::kTime: command.bind(index, LiteTimeText(a.t)); break;
      }
      ++index;
    }
  }

  std::variant<std::monostate, DbLiteWrite, DbLiteRead, sqlite3x::sqlite3_connection*> lease_;
  std::unique_ptr<sqlite3x::sqlite3_transaction> transaction_;  // ends before the lease
};

class AdoRow : public DirRow {
 public:
  explicit AdoRow(CADORecordset& rs) : rs_(rs) {}
  bool IsNull(int col) override { return rs_.IsFieldNull(col); }
  int32_t Int(int col) override {
    long v = 0;
    if (!rs_.IsFieldEmpty(col)) rs_.GetFieldValue(col, v);
    return static_cast<int32_t>(v);
  }
  double Real(int col) override {
    double v = 0;
    if (!rs_.IsFieldNull(col)) rs_.GetFieldValue(col, v);
    return v;
  }
  std::u16string Text(int col) override {
    std::u16string v;
    if (!rs_.IsFieldEmpty(col)) rs_.GetFieldValue(col, v);
    return v;
  }
  void Time(int col, time_t& value) override {
    CADODateTime date = CADODateTime::Null();
    if (!rs_.IsFieldNull(col)) rs_.GetFieldValue(col, date);
    value = CDbEngine::DateToTime(date);
  }
  int64_t Int64(int col) override {
    CADOVariant value, wide;
    rs_.GetFieldValue(col, value);
    if (value.IsEmptyOrNull()) return 0;
    if (value.ChangeType(CADOVariant::I8, wide) != 0)
      throw CADOException(static_cast<int32_t>(ADOErrTypeMismatch), u"The field's value is not an integer.");
    return wide.GetInteger();
  }
  bool TimeIfSet(int col, time_t& value) override {
    if (rs_.IsFieldNull(col)) return false;
    CADODateTime date;
    if (!rs_.GetFieldValue(col, date) || date.GetStatus() != CADODateTime::valid) return false;
    value = CDbEngine::DateToTime(date);
    return true;
  }

 private:
  CADORecordset& rs_;
};

class AdoDirSql : public DirSql {
 public:
  explicit AdoDirSql(CADODatabase* db) : db_(db) {}
  ~AdoDirSql() override { transaction_.reset(); }

  int32_t Execute(const std::u16string& sql, const SqlArgs& args) override {
    CADOCommand command(db_, sql);
    Bind(command, args);
    command.Execute();
    return command.GetRecordsAffected();
  }
  void Query(const std::u16string& sql, const SqlArgs& args, const std::function<bool(DirRow&)>& each) override {
    CADOCommand command(db_, sql);
    Bind(command, args);
    CADORecordset rs(db_);
    if (!rs.Execute(&command) || !rs.IsOpen()) return;
    AdoRow row(rs);
    while (!rs.IsEof()) {
      if (!each(row)) break;
      rs.MoveNext();
    }
    rs.Close();
  }
  void Begin() override { transaction_ = std::make_unique<CADOTransaction>(db_); }
  void Commit() override {
    if (!transaction_) return;
    transaction_->Commit();
    if (transaction_->IsActive()) throw CADOException(0, u"the transaction could not be committed");
  }
  void MissingRow() override {}
  bool IsSqlite() const override { return false; }
  sqlite3x::sqlite3_connection* LiteConnection() override { return nullptr; }
  CADODatabase* AdoDatabase() override { return db_; }

 private:
  static void Bind(CADOCommand& command, const SqlArgs& args) {
    int index = 0;
    for (const auto& a : args) {
      std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + index++ % 26));
      switch (a.kind) {
        case SqlArg::kInt:
          command.AddParameter(name, ADOTypeInteger, CADOParameter::paramInput, 4, static_cast<long>(a.i));
          break;
        case SqlArg::kText:
          command.AddParameter(name, ADOTypeVarWChar, CADOParameter::paramInput,
                               static_cast<long>(a.s.empty() ? 1 : a.s.size()), a.s);
          break;
        case SqlArg::kReal:
          command.AddParameter(name, ADOTypeDouble, CADOParameter::paramInput, 8, a.d);
          break;
        case SqlArg::kTime:
          command.AddParameter(name, ADOTypeDate, CADOParameter::paramInput, 8, LocalDateValue(a.t));
          break;
        case SqlArg::kBigInt:
          command.AddParameter(name, ADOTypeBigInt, CADOParameter::paramInput, 8, static_cast<long>(a.i));
          break;
        case SqlArg::kNull:
          command.AddParameter(name, ADOTypeVarWChar, CADOParameter::paramInput, 1, CADOVariant::MakeNull());
          break;
      }
    }
  }

  CADODatabase* db_;
  std::unique_ptr<CADOTransaction> transaction_;
};

}  // namespace

CADODateTime LocalDateValue(time_t value) {
  struct tm t {};
  localtime_r(&value, &t);
  return CADODateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::unique_ptr<DirSql> MakeLiteDirSql(CDbEngine& engine, bool write) {
  return std::make_unique<LiteDirSql>(engine, write);
}

bool IsTransientDbFailure(const std::u16string& sqlState, int32_t nativeError) {
  if (sqlState == u"40001" || sqlState == u"40P01") return true;
  // MariaDB and MySQL: deadlock found, lock wait time-out (its SQLSTATE is the general HY000).
  return nativeError == 1213 || nativeError == 1205;
}

void PauseBeforeRetry(int attempt) {
  // 10 ms, 20 ms, 40 ms, ... each with up to as much again, so that colliding runs part.
  thread_local std::minstd_rand spread(static_cast<unsigned>(
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^
      static_cast<size_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  const int base = 10 << std::min(attempt - 1, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(base + static_cast<int>(spread() % static_cast<unsigned>(base))));
}

std::unique_ptr<DirSql> MakeDirSqlOn(sqlite3x::sqlite3_connection& connection) {
  return std::make_unique<LiteDirSql>(connection);
}

std::unique_ptr<DirSql> MakeDirSqlOn(CADODatabase* database) { return std::make_unique<AdoDirSql>(database); }

std::u16string RemovalMark(time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  char text[64] = "";
  strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &t);
  return u" - removed at " + AnsiStringToWide(text);
}

std::u16string UpperAscii(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}
