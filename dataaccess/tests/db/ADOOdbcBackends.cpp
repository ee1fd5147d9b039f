// The ODBC back ends of the shared wrapper cases: CADODatabase/CADORecordset on the
// PostgreSQL and MariaDB test services.
#include <memory>

#include "common/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "dataaccess/tests/db/ADOWrapperBackend.h"

namespace {

class AdoRows : public WrapperRows {
 public:
  explicit AdoRows(std::unique_ptr<CADORecordset> rs) : m_rs(std::move(rs)) {}
  uint32_t RecordCount() override { return m_rs->GetRecordCount(); }
  bool IsEof() override { return m_rs->IsEof(); }
  void MoveNext() override { m_rs->MoveNext(); }
  int32_t GoToPage(int32_t pageSize, int32_t page) override {
    m_rs->SetPageSize(pageSize);
    m_rs->SetAbsolutePage(page);
    return m_rs->GetPageCount();
  }
  bool IsNull(const std::u16string& column) override { return m_rs->IsFieldNull(column); }
  int32_t GetInt(const std::u16string& column) override {
    long v = -1;
    EXPECT_TRUE(m_rs->GetFieldValue(column, v));
    return static_cast<int32_t>(v);
  }
  double GetDouble(const std::u16string& column) override {
    double v = -1;
    EXPECT_TRUE(m_rs->GetFieldValue(column, v));
    return v;
  }
  std::u16string GetText(const std::u16string& column) override {
    std::u16string v = u"<untouched>";
    EXPECT_TRUE(m_rs->GetFieldValue(column, v));
    return v;
  }
  std::u16string GetDateText(const std::u16string& column) override {
    CADODateTime d;
    EXPECT_TRUE(m_rs->GetFieldValue(column, d));
    if (d.GetStatus() == CADODateTime::null) return u"";
    return d.Format(u"%Y-%m-%d %H:%M:%S");
  }

 private:
  std::unique_ptr<CADORecordset> m_rs;
};

class AdoBackend : public WrapperBackend {
 public:
  AdoBackend(std::string service, std::string prefix) : m_service(std::move(service)), m_prefix(std::move(prefix)) {}

  WrapperTraits Traits() const override { return WrapperTraits{true}; }

  std::string Connect() override {
    m_svc = ADOLoadTestService(m_service);
    if (!m_svc.missing.empty()) return m_svc.missing;
    m_db.Open(Utf8ToWide(m_svc.Get(m_prefix + "_ODBC")));
    return {};
  }

  std::u16string ColumnType(WrapperColumn kind) override {
    const bool pg = m_service == "postgres";
    switch (kind) {
      case WrapperColumn::Key: return pg ? u"integer PRIMARY KEY" : u"int PRIMARY KEY";
      case WrapperColumn::Integer: return pg ? u"integer" : u"int";
      case WrapperColumn::Text: return u"varchar(100)";
      case WrapperColumn::Date: return pg ? u"timestamp" : u"datetime";
      case WrapperColumn::Decimal: return u"decimal(10,2)";
      case WrapperColumn::Double: return pg ? u"double precision" : u"double";
    }
    return u"";
  }

  int64_t Execute(const std::u16string& sql) override {
    m_db.Execute(sql);
    return m_db.GetRecordsAffected();
  }

  std::optional<std::u16string> ExecuteExpectingError(const std::u16string& sql) override {
    try {
      m_db.Execute(sql);
    } catch (const CADOException& e) {
      return e.GetErrorMessage();
    }
    return std::nullopt;
  }

  std::unique_ptr<WrapperRows> Query(const std::u16string& sql) override {
    auto rs = std::make_unique<CADORecordset>(&m_db);
    EXPECT_TRUE(rs->Open(sql, CADORecordset::openQuery));
    return std::make_unique<AdoRows>(std::move(rs));
  }

  void AddRow(const std::u16string& table, const std::vector<std::pair<std::u16string, WrapperValue>>& values) override {
    CADORecordset rs(&m_db);
    ASSERT_TRUE(rs.Open(table, CADORecordset::openTable));
    ASSERT_TRUE(rs.AddNew());
    for (const auto& [name, value] : values) Set(rs, name, value);
    ASSERT_TRUE(rs.Update());
    rs.Close();
  }

  void EditRow(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
               const std::vector<std::pair<std::u16string, WrapperValue>>& values) override {
    CADORecordset rs(&m_db);
    ASSERT_TRUE(rs.Open(Format(u"SELECT * FROM %s WHERE %s = %lld", table, keyColumn, static_cast<long long>(key)),
                        CADORecordset::openQuery));
    ASSERT_EQ(rs.GetRecordCount(), 1u);
    rs.Edit();
    for (const auto& [name, value] : values) Set(rs, name, value);
    ASSERT_TRUE(rs.Update());
    rs.Close();
  }

  std::optional<std::u16string> RefusedLoginErrorText(const std::u16string& password) override {
    // The service's own string with another password in it.
    std::u16string cs;
    for (const auto& a : ADOParseConnectionString(Utf8ToWide(m_svc.Get(m_prefix + "_ODBC"))))
      cs += a.key + u"=" + (ADOIsSecretKey(a.key) ? u"{" + password + u"}" : a.value) + u";";
    CADODatabase db;
    try {
      db.Open(cs);
    } catch (const CADOException& e) {
      return db.GetLastErrorString() + u"\n" + e.GetErrorMessage();
    }
    ADD_FAILURE() << "the login with a wrong password was accepted";
    return std::u16string();
  }

 private:
  static void Set(CADORecordset& rs, const std::u16string& name, const WrapperValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, CADOVariant::MakeNull()));
    } else if (auto i = std::get_if<int64_t>(&value)) {
      EXPECT_TRUE(rs.SetFieldValue(name, static_cast<long>(*i)));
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
};

WrapperBackendRegistration postgres("PostgreSQL", [] {
  return std::make_unique<AdoBackend>("postgres", "VELMORA_PG");
});
WrapperBackendRegistration mariadb("MariaDB", [] {
  return std::make_unique<AdoBackend>("mariadb", "VELMORA_MARIADB");
});

}  // namespace
