// Test support for the directory operations: the same test on a fresh SQLite file and on a
// fresh PostgreSQL database of the test service (a database of its own per test, made from the
// shipped PostgreSQL script and dropped afterwards), each reached through a real CDbEngine.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class DirectoryTest : public EngineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSqlite()) {
      CreateDatabase(logs_ + "/velmora4.s3db");
      SetValue(u"DBType", u"sqlite");
    } else {
      svc_ = ADOLoadTestService("postgres");
      VELMORA_REQUIRE_SERVICE(svc_);
      const std::string base = svc_.Get("VELMORA_PG_ODBC");
      std::string name = WideToUtf8NoThrow(ADOUniqueTableName("dir"));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      dbName_ = Utf8ToWide(name);
      admin_ = std::make_unique<CADODatabase>();
      ASSERT_TRUE(admin_->Open(Utf8ToWide(base), u"", u""));
      admin_->Execute(u"CREATE DATABASE " + dbName_);
      std::u16string conn = Utf8ToWide(base);
      ReplaceAll(conn, u"Database=" + Utf8ToWide(svc_.Get("VELMORA_PG_DATABASE")) + u";", u"Database=" + dbName_ + u";");
      CADODatabase schema;
      ASSERT_TRUE(schema.Open(conn, u"", u""));
      std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/PostgreSQLCreate.sql", std::ios::binary);
      std::stringstream script;
      script << in.rdbuf();
      std::string text = script.str();
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      size_t start = 0;
      for (size_t end; (end = text.find(";\n", start)) != std::string::npos; start = end + 2) {
        std::string statement = text.substr(start, end - start);
        if (statement.find_first_not_of(" \r\n\t") != std::string::npos) schema.Execute(Utf8ToWide(statement));
      }
      schema.Close();
      SetValue(u"DBType", u"postgresql");
      SetValue(u"DBConnString", conn);
    }
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    if (admin_ && !dbName_.empty()) ADODropTestDatabase(*admin_, dbName_, true);
  }
  bool IsSqlite() const { return std::string(GetParam()) == "sqlite"; }

  // Runs a statement of the test's own on the database (set-up of odd rows, reading columns
  // the operations do not hand out).
  void Exec(const std::u16string& sql) {
    if (IsSqlite()) {
      sqlite3x::sqlite3_connection db(LiteFile());
      db.execute(sql);
    } else {
      SetFreeConnOnExit guard(&engine_->GetADOConn(), engine_->GetDbType());
      guard.connection = engine_->GetADOConn().LoadDb4Write(engine_->GetConnectionString());
      ASSERT_NE(guard.Database(), nullptr);
      guard.Database()->Execute(sql);
    }
  }
  // Column 0 of the first row as text; "<none>" without a row.
  std::u16string Scalar(const std::u16string& sql) {
    if (IsSqlite()) {
      sqlite3x::sqlite3_connection db(LiteFile());
      try {
        return db.executestring(sql);
      } catch (...) {
        return u"<none>";
      }
    }
    SetFreeConnOnExit guard(&engine_->GetADOConn(), engine_->GetDbType());
    guard.connection = engine_->GetADOConn().LoadDb4Read(engine_->GetConnectionString());
    CADORecordset rs(guard.Database());
    if (!rs.Open(sql, CADORecordset::openQuery) || rs.IsEof()) return u"<none>";
    std::u16string value;
    rs.GetFieldValue(0, value);
    return value;
  }
  // Event-log lines that hold the text.
  static int LoggedCount(const std::u16string& text) {
    int n = 0;
    for (const auto& line : LoggedTexts())
      if (line.find(text) != std::u16string::npos) ++n;
    return n;
  }

  ADOTestService svc_;
  std::unique_ptr<CADODatabase> admin_;
  std::u16string dbName_;
  std::unique_ptr<CDbEngine> engine_;
};

#define VELMORA_DIRECTORY_BACKENDS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values("sqlite", "postgres"), \
                           [](const auto& info) { return std::string(info.param); })
