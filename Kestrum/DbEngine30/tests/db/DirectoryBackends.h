// Test support for the directory operations: the same test on a fresh SQLite file and on fresh
// PostgreSQL and MariaDB databases of the test services (a database of its own per test, made
// from the engine's shipped script and dropped afterwards), each reached through a real CDbEngine.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"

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
      CreateDatabase(logs_ + "/velmora4.s3db", scriptFolder_);
      SetValue(u"DBType", u"sqlite");
    } else {
      const EngineServer& server = IsPostgres() ? kPostgresServer : kMariaDbServer;
      ASSERT_NO_FATAL_FAILURE(server_.Create(server, "dir", scriptFolder_));
      if (IsSkipped()) return;
      SetValue(u"DBType", server.dbType);
      SetValue(u"DBConnString", server_.ConnectionString());
    }
    engine_ = std::make_unique<CDbEngine>();
  }
  void TearDown() override {
    engine_.reset();
    server_.Drop();
  }
  bool IsSqlite() const { return std::string(GetParam()) == "sqlite"; }
  bool IsPostgres() const { return std::string(GetParam()) == "postgres"; }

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

  ServerDatabase server_;
  std::unique_ptr<CDbEngine> engine_;
  std::string scriptFolder_;  // the schema scripts the database is made from; empty: the shipped ones
};

#define VELMORA_DIRECTORY_BACKENDS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values("sqlite", "postgres", "mariadb"), \
                           [](const auto& info) { return std::string(info.param); })
