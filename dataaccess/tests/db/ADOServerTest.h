// Fixture of the ADO wrapper tests that run on both ODBC test services.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/tests/db/ADOTestServices.h"

class ADOServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    m_svc = ADOLoadTestService(GetParam());
    VELMORA_REQUIRE_SERVICE(m_svc);
    m_cs = Utf8ToWide(m_svc.Get(Prefix() + "_ODBC"));
    ASSERT_TRUE(m_db.Open(m_cs));
  }

  void TearDown() override {
    for (const auto& t : m_tables) {
      try {
        CADODatabase db;
        db.Open(m_cs);
        db.Execute(u"DROP TABLE " + t);
      } catch (const CADOException&) {
      }
    }
  }

  bool IsPostgres() const { return GetParam() == "postgres"; }
  std::string Prefix() const { return IsPostgres() ? "VELMORA_PG" : "VELMORA_MARIADB"; }
  std::u16string Password() const { return Utf8ToWide(m_svc.Get(Prefix() + "_PASSWORD")); }

  // A fresh table with the given column list; dropped after the test.
  std::u16string MakeTable(const char* stem, const std::u16string& columns) {
    std::u16string name = ADOUniqueTableName(stem);
    m_db.Execute(u"CREATE TABLE " + name + u" (" + columns + u")");
    m_tables.push_back(name);
    return name;
  }

  // An integer key the database assigns.
  std::u16string AutoKey() const { return IsPostgres() ? u"serial PRIMARY KEY" : u"int AUTO_INCREMENT PRIMARY KEY"; }
  std::u16string TimestampType() const { return IsPostgres() ? u"timestamp" : u"datetime"; }
  std::u16string DoubleType() const { return IsPostgres() ? u"double precision" : u"double"; }
  std::u16string BlobType() const { return IsPostgres() ? u"bytea" : u"longblob"; }
  std::u16string LongTextType() const { return IsPostgres() ? u"text" : u"longtext"; }

  ADOTestService m_svc;
  std::u16string m_cs;
  CADODatabase m_db;
  std::vector<std::u16string> m_tables;
};

inline std::string ADOServerName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param == "postgres" ? "PostgreSQL" : "MariaDB";
}

#define ADO_INSTANTIATE_SERVERS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Servers, Suite, ::testing::Values(std::string("postgres"), std::string("mariadb")), ADOServerName)
