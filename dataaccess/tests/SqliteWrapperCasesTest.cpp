// The shared wrapper cases on SQLite files, through sqlite3x.
#include "dataaccess/sqlite3x.h"
#include "dataaccess/tests/ScratchDir.h"
#include "dataaccess/tests/WrapperCases.h"

namespace {

using namespace sqlite3x;

class SqliteRows : public WrapperRows {
 public:
  SqliteRows(sqlite3_connection& con, const std::u16string& sql)
      : command_(std::make_unique<sqlite3_command>(con, sql)), cursor_(command_->executecursor()) {}
  bool Next() override { return cursor_.step(); }
  bool IsNull(int c) override { return cursor_.isnull(c); }
  int GetInt(int c) override { return cursor_.getint(c); }
  int64_t GetInt64(int c) override { return cursor_.getint64(c); }
  double GetDouble(int c) override { return cursor_.getdouble(c); }
  std::u16string GetString(int c) override { return cursor_.getstring(c); }
  std::u16string GetDateTime(int c) override { return cursor_.getstring(c); }  // stored as text

 private:
  std::unique_ptr<sqlite3_command> command_;
  sqlite3_cursor cursor_;  // declared after the command it reads, so it is closed first
};

class SqliteBackend : public WrapperBackend {
 public:
  void Open() override { con_.open(dir_.wfile("cases.s3db")); }
  void Close() override { con_.close(); }
  bool IsOpen() override { return con_.db() != nullptr; }

  long Execute(const std::u16string& sql) override {
    // sqlite3_changes keeps the count of the last insert, update or delete across other
    // statements, so the difference of the running total is what this statement changed.
    int64_t before = con_.db() ? sqlite3_total_changes64(con_.db()) : 0;
    con_.execute(sql);
    return static_cast<long>(sqlite3_total_changes64(con_.db()) - before);
  }
  std::unique_ptr<WrapperRows> Query(const std::u16string& sql) override {
    return std::make_unique<SqliteRows>(con_, sql);
  }
  long RecordCount(const std::u16string& sql) override {
    return con_.executeint(u"select count(*) from (" + sql + u")");
  }
  std::vector<int64_t> Page(const std::u16string& sql, int pageSize, int page) override {
    sqlite3_command cmd(con_, sql + u" limit ? offset ?");
    cmd.bind(1, pageSize);
    cmd.bind(2, int64_t{pageSize} * (page - 1));
    std::vector<int64_t> ids;
    sqlite3_cursor cursor = cmd.executecursor();
    while (cursor.step()) ids.push_back(cursor.getint64(0));
    return ids;
  }
  void AddNew(const std::u16string& table, const WrapperFields& fields) override {
    std::u16string names, marks;
    for (const auto& f : fields) {
      names += (names.empty() ? u"" : u", ") + f.first;
      marks += marks.empty() ? u"?" : u", ?";
    }
    sqlite3_command cmd(con_, u"insert into " + table + u" (" + names + u") values (" + marks + u")");
    Bind(cmd, fields, 1);
    cmd.execute();
  }
  void Edit(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
            const WrapperFields& fields) override {
    std::u16string sets;
    for (const auto& f : fields) sets += (sets.empty() ? u"" : u", ") + f.first + u" = ?";
    sqlite3_command cmd(con_, u"update " + table + u" set " + sets + u" where " + keyColumn + u" = ?");
    int next = Bind(cmd, fields, 1);
    cmd.bind(next, key);
    cmd.execute();
  }
  void Begin() override { transaction_ = std::make_unique<sqlite3_transaction>(con_); }
  void Commit() override {
    transaction_->commit();
    transaction_.reset();
  }
  void Rollback() override {
    transaction_->rollback();
    transaction_.reset();
  }
  std::optional<std::u16string> FailureOf(const std::function<void()>& action) override {
    try {
      action();
    } catch (const database_error& e) {
      return e.message();
    }
    return std::nullopt;
  }
  std::optional<std::u16string> RefusedOpenText(const std::u16string&) override {
    // A file has no login: the refusal is a file that cannot be opened.
    sqlite3_connection other;
    return FailureOf([&] { other.open(dir_.wfile("no-such-folder/cases.s3db")); });
  }
  RealToInt RealToIntRule() override { return RealToInt::Truncate; }

 private:
  static int Bind(sqlite3_command& cmd, const WrapperFields& fields, int index) {
    for (const auto& f : fields) {
      if (auto* i = std::get_if<int64_t>(&f.second))
        cmd.bind(index, *i);
      else if (auto* d = std::get_if<double>(&f.second))
        cmd.bind(index, *d);
      else if (auto* s = std::get_if<std::u16string>(&f.second))
        cmd.bind(index, *s);
      else
        cmd.bind(index);
      ++index;
    }
    return index;
  }

  ScratchDir dir_;
  sqlite3_connection con_;
  std::unique_ptr<sqlite3_transaction> transaction_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Files, WrapperCaseTest,
                         ::testing::Values(WrapperBackendMaker{
                             "SQLite", [] { return std::unique_ptr<WrapperBackend>(new SqliteBackend); }}),
                         WrapperBackendName);
