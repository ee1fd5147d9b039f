// The shared wrapper cases on SQLite files, through sqlite3x. The server back ends run the same
// cases in tests/db/ADOWrapperCasesTest.cpp.
#include <map>

#include "dataaccess/sqlite3x.h"
#include "dataaccess/tests/ScratchDir.h"
#include "dataaccess/tests/WrapperCases.h"

namespace {

using namespace sqlite3x;

std::u16string DateText(const WrapperDate& d) {
  return Format(u"%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
}

class SqliteRows : public WrapperRows {
 public:
  SqliteRows(sqlite3_connection& con, const std::u16string& sql)
      : command_(std::make_unique<sqlite3_command>(con, sql)), cursor_(command_->executecursor()) {
    for (int c = 0; c < cursor_.colcount(); ++c) columns_[cursor_.getcolumnname(c)] = c;
    row_ = cursor_.step();
  }
  bool IsEof() override { return !row_; }
  void MoveNext() override { row_ = cursor_.step(); }
  bool IsNull(const std::u16string& c) override { return cursor_.isnull(Index(c)); }
  int32_t GetInt(const std::u16string& c) override { return cursor_.getint(Index(c)); }
  int64_t GetInt64(const std::u16string& c) override { return cursor_.getint64(Index(c)); }
  double GetDouble(const std::u16string& c) override { return cursor_.getdouble(Index(c)); }
  std::u16string GetText(const std::u16string& c) override { return cursor_.getstring(Index(c)); }
  std::u16string GetDateText(const std::u16string& c) override { return cursor_.getstring(Index(c)); }  // text

 private:
  int Index(const std::u16string& column) {
    auto it = columns_.find(column);
    EXPECT_NE(it, columns_.end()) << WideToUtf8NoThrow(column);
    return it == columns_.end() ? 0 : it->second;
  }

  std::unique_ptr<sqlite3_command> command_;
  sqlite3_cursor cursor_;  // declared after the command it reads, so it is closed first
  std::map<std::u16string, int> columns_;
  bool row_ = false;
};

class SqliteBackend : public WrapperBackend {
 public:
  std::string Open() override {
    con_.open(dir_.wfile("cases.s3db"));
    return {};
  }
  void Close() override { con_.close(); }
  bool IsOpen() override { return con_.db() != nullptr; }

  std::u16string ColumnType(WrapperColumn kind) override {
    switch (kind) {
      case WrapperColumn::Key: return u"integer primary key";
      case WrapperColumn::Integer: return u"integer";
      case WrapperColumn::BigInt: return u"bigint";
      case WrapperColumn::Real: return u"double precision";
      case WrapperColumn::Decimal: return u"decimal(10,2)";
      case WrapperColumn::Text: return u"varchar(100)";
      case WrapperColumn::Date: return u"timestamp";
    }
    return u"";
  }

  int64_t Execute(const std::u16string& sql) override {
    // sqlite3_changes keeps the count of the last insert, update or delete across other
    // statements, so the difference of the running total is what this statement changed.
    int64_t before = con_.db() ? sqlite3_total_changes64(con_.db()) : 0;
    con_.execute(sql);
    return sqlite3_total_changes64(con_.db()) - before;
  }
  std::unique_ptr<WrapperRows> Query(const std::u16string& sql) override {
    return std::make_unique<SqliteRows>(con_, sql);
  }
  int64_t RecordCount(const std::u16string& sql) override {
    return con_.executeint64(u"select count(*) from (" + sql + u")");
  }
  WrapperPage Page(const std::u16string& sql, int32_t pageSize, int32_t page) override {
    WrapperPage out;
    out.pageCount = static_cast<int32_t>((RecordCount(sql) + pageSize - 1) / pageSize);
    sqlite3_command cmd(con_, sql + u" limit ? offset ?");
    cmd.bind(1, pageSize);
    cmd.bind(2, int64_t{pageSize} * (page - 1));
    sqlite3_cursor cursor = cmd.executecursor();
    while (cursor.step()) out.ids.push_back(cursor.getint64(0));
    return out;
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

  void Begin() override { guard_ = std::make_unique<sqlite3_transaction>(con_); }
  void Commit() override { guard_->commit(); }
  void Rollback() override { guard_->rollback(); }
  void LeaveGuard() override { guard_.reset(); }
  std::variant<int, std::u16string> BeginWhileActive(int) override {
    // sqlite3_transaction does not retry: SQLite refuses a nested begin at once.
    auto failure = FailureOf([&] { sqlite3_transaction second(con_); });
    return failure ? *failure : std::u16string();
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
      else if (auto* t = std::get_if<WrapperDate>(&f.second))
        cmd.bind(index, DateText(*t));
      else
        cmd.bind(index);
      ++index;
    }
    return index;
  }

  ScratchDir dir_;
  sqlite3_connection con_;
  std::unique_ptr<sqlite3_transaction> guard_;  // declared after the connection: ends first
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Files, WrapperCaseTest,
                         ::testing::Values(WrapperBackendMaker{
                             "SQLite", [] { return std::unique_ptr<WrapperBackend>(new SqliteBackend); }}),
                         WrapperBackendName);
