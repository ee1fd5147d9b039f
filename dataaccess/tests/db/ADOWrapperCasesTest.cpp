// The shared wrapper cases (tests/WrapperCases.h) on the PostgreSQL and MariaDB test
// services, through CADODatabase/CADORecordset over ODBC, with the server engines'
// transaction guard CADOTransaction.
#include <cstdint>
#include <memory>

#include "Kestrum/DbEngine30/ADOTransaction.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/WrapperCases.h"
#include "dataaccess/tests/db/ADOTestServices.h"

namespace {

class AdoRows : public WrapperRows {
 public:
  explicit AdoRows(std::unique_ptr<CADORecordset> rs) : m_rs(std::move(rs)) {}
  bool IsEof() override { return m_rs->IsEof(); }
  void MoveNext() override { m_rs->MoveNext(); }
  bool IsNull(const std::u16string& column) override { return m_rs->IsFieldNull(column); }
  int32_t GetInt(const std::u16string& column) override { return Read<int>(column, -1); }
  int64_t GetInt64(const std::u16string& column) override {
    // The wrapper's long is 32 bits, as ADO's is: wider values travel as variants.
    CADOVariant value = Read<CADOVariant>(column, CADOVariant());
    if (value.IsEmptyOrNull()) return 0;
    CADOVariant wide;
    EXPECT_EQ(value.ChangeType(CADOVariant::I8, wide), 0u);
    return wide.GetInteger();
  }
  double GetDouble(const std::u16string& column) override { return Read<double>(column, -1); }
  std::u16string GetText(const std::u16string& column) override { return Read<std::u16string>(column, u"<untouched>"); }
  std::u16string GetDateText(const std::u16string& column) override {
    CADODateTime d;
    EXPECT_TRUE(m_rs->GetFieldValue(column, d));
    if (d.GetStatus() == CADODateTime::null) return u"";
    return d.Format(u"%Y-%m-%d %H:%M:%S");
  }

 private:
  // A typed read; a conversion the wrapper refuses fails the case with the wrapper's text.
  template <typename T>
  T Read(const std::u16string& column, T value) {
    try {
      EXPECT_TRUE(m_rs->GetFieldValue(column, value)) << WideToUtf8NoThrow(column);
    } catch (const CADOException& e) {
      ADD_FAILURE() << WideToUtf8NoThrow(column) << ": " << WideToUtf8NoThrow(e.GetErrorMessage());
    }
    return value;
  }

  std::unique_ptr<CADORecordset> m_rs;
};

class AdoBackend : public WrapperBackend {
 public:
  AdoBackend(std::string service, std::string prefix) : m_service(std::move(service)), m_prefix(std::move(prefix)) {}

  std::string Open() override {
    m_svc = ADOLoadTestService(m_service);
    if (!m_svc.missing.empty()) return m_svc.missing;
    m_db.Open(Utf8ToWide(m_svc.Get(m_prefix + "_ODBC")));
    return {};
  }
  void Close() override { m_db.Close(); }
  bool IsOpen() override { return m_db.IsOpen(); }

  std::u16string ColumnType(WrapperColumn kind) override {
    const bool pg = m_service == "postgres";
    switch (kind) {
      case WrapperColumn::Key: return pg ? u"integer primary key" : u"int primary key";
      case WrapperColumn::Integer: return pg ? u"integer" : u"int";
      case WrapperColumn::BigInt: return u"bigint";
      case WrapperColumn::Real: return pg ? u"double precision" : u"double";
      case WrapperColumn::Decimal: return u"decimal(10,2)";
      case WrapperColumn::Text: return u"varchar(100)";
      case WrapperColumn::Date: return pg ? u"timestamp" : u"datetime";
    }
    return u"";
  }

  int64_t Execute(const std::u16string& sql) override {
    m_db.Execute(sql);
    return m_db.GetRecordsAffected();
  }
  std::unique_ptr<WrapperRows> Query(const std::u16string& sql) override {
    auto rs = std::make_unique<CADORecordset>(&m_db);
    EXPECT_TRUE(rs->Open(sql, CADORecordset::openQuery));
    return std::make_unique<AdoRows>(std::move(rs));
  }
  int64_t RecordCount(const std::u16string& sql) override {
    CADORecordset rs(&m_db);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery));
    return rs.GetRecordCount();
  }
  WrapperPage Page(const std::u16string& sql, int32_t pageSize, int32_t page) override {
    CADORecordset rs(&m_db);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery));
    WrapperPage out;
    rs.SetPageSize(pageSize);
    out.pageCount = rs.GetPageCount();
    rs.SetAbsolutePage(page);
    for (int i = 0; i < pageSize && !rs.IsEof(); ++i, rs.MoveNext()) {
      long id = -1;
      EXPECT_TRUE(rs.GetFieldValue(0, id));
      out.ids.push_back(id);
    }
    return out;
  }
  void AddNew(const std::u16string& table, const WrapperFields& fields) override {
    CADORecordset rs(&m_db);
    ASSERT_TRUE(rs.Open(table, CADORecordset::openTable));
    ASSERT_TRUE(rs.AddNew());
    for (const auto& [name, value] : fields) Set(rs, name, value);
    rs.Update();
  }
  void Edit(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
            const WrapperFields& fields) override {
    CADORecordset rs(&m_db);
    ASSERT_TRUE(rs.Open(Format(u"select * from %s where %s = %lld", table, keyColumn, static_cast<long long>(key)),
                        CADORecordset::openQuery));
    ASSERT_EQ(rs.GetRecordCount(), 1u);
    rs.Edit();
    for (const auto& [name, value] : fields) Set(rs, name, value);
    ASSERT_TRUE(rs.Update());
  }

  void Begin() override {
    m_guard = std::make_unique<CADOTransaction>(&m_db);
    ASSERT_TRUE(m_guard->IsActive());
  }
  void Commit() override {
    m_guard->Commit();
    EXPECT_FALSE(m_guard->IsActive());
  }
  void Rollback() override {
    m_guard->Rollback();
    EXPECT_FALSE(m_guard->IsActive());
  }
  void LeaveGuard() override {
    m_guard.reset();
    m_first.reset();
  }
  std::variant<int, std::u16string> BeginWhileActive(int commitFirstAfterPauses) override {
    m_first = std::move(m_guard);
    int pauses = 0;
    m_guard = std::make_unique<CADOTransaction>(&m_db, true, [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, CADOTransaction::kRetryPause);
      if (++pauses == commitFirstAfterPauses) m_first->Commit();
    });
    EXPECT_TRUE(m_guard->IsActive());
    EXPECT_FALSE(m_first->IsActive());
    return pauses;
  }

  std::optional<std::u16string> FailureOf(const std::function<void()>& action) override {
    try {
      action();
    } catch (const CADOException& e) {
      return e.GetErrorMessage();
    }
    return std::nullopt;
  }
  std::optional<std::u16string> RefusedOpenText(const std::u16string& password) override {
    // The service's own string with another password in it.
    std::u16string cs;
    for (const auto& a : ADOParseConnectionString(Utf8ToWide(m_svc.Get(m_prefix + "_ODBC"))))
      cs += a.key + u"=" + (ADOIsSecretKey(a.key) ? u"{" + password + u"}" : a.value) + u";";
    CADODatabase db;
    auto failure = FailureOf([&] { db.Open(cs); });
    if (failure) *failure = db.GetLastErrorString() + u"\n" + *failure;
    return failure;
  }
  RealToInt RealToIntRule() override { return RealToInt::RoundHalfEven; }

 private:
  static void Set(CADORecordset& rs, const std::u16string& name, const WrapperValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, CADOVariant::MakeNull()));
    } else if (auto i = std::get_if<int64_t>(&value)) {
      const bool narrow = *i >= INT32_MIN && *i <= INT32_MAX;
      EXPECT_TRUE(narrow ? rs.SetFieldValue(name, static_cast<long>(*i)) : rs.SetFieldValue(name, CADOVariant::FromI8(*i)));
    } else if (auto d = std::get_if<double>(&value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, *d));
    } else if (auto t = std::get_if<std::u16string>(&value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, *t));
    } else if (auto dt = std::get_if<WrapperDate>(&value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, CADODateTime(dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second)));
    }
  }

  std::string m_service;
  std::string m_prefix;
  ADOTestService m_svc;
  CADODatabase m_db;
  std::unique_ptr<CADOTransaction> m_first;  // after the database: the guards end first
  std::unique_ptr<CADOTransaction> m_guard;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Servers, WrapperCaseTest,
    ::testing::Values(
        WrapperBackendMaker{"PostgreSQL", [] { return std::unique_ptr<WrapperBackend>(new AdoBackend("postgres", "VELMORA_PG")); }},
        WrapperBackendMaker{"MariaDB",
                            [] { return std::unique_ptr<WrapperBackend>(new AdoBackend("mariadb", "VELMORA_MARIADB")); }}),
    WrapperBackendName);
