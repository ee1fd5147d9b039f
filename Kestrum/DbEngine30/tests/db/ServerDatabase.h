// A database of a test's own on a server test service (PostgreSQL or MariaDB), made from the
// engine's shipped schema script and dropped at the end; shared by the engine's db tests that
// run the same checks on both servers.
#pragma once

#include "testsupport/SchemaExpectations.h"
#include "common/StringUtil.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"
#include "dataaccess/tests/db/ADOTestServices.h"

#include <gtest/gtest.h>

#include <string>

// The server: its test service, the prefix of its details, its schema script and DBType.
struct EngineServer {
  const char* service;
  const char* prefix;
  const char* script;
  const char16_t* dbType;
};

inline constexpr EngineServer kPostgresServer{"postgres", "VELMORA_PG", "PostgreSQLCreate.sql", u"postgresql"};
inline constexpr EngineServer kMariaDbServer{"mariadb", "VELMORA_MARIADB", "MySQLCreate.sql", u"mysql"};

inline void PrintTo(const EngineServer& server, std::ostream* os) { *os << server.service; }

inline std::string EngineServerName(const ::testing::TestParamInfo<EngineServer>& info) { return info.param.service; }

#define VELMORA_ENGINE_SERVERS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Servers, Suite, ::testing::Values(kPostgresServer, kMariaDbServer), EngineServerName)

class ServerDatabase {
 public:
  ~ServerDatabase() { Drop(); }

  // Loads the service and makes the database; call through ASSERT_NO_FATAL_FAILURE and return
  // when the test was skipped (IsSkipped()).
  // scriptFolder: where the schema script comes from; empty for the shipped one.
  void Create(const EngineServer& server, const char* stem, const std::string& scriptFolder = {}) {
    server_ = server;
    svc_ = ADOLoadTestService(server.service);
    VELMORA_REQUIRE_SERVICE(svc_);
    const std::string prefix = server.prefix;
    const std::u16string admin = Utf8ToWide(svc_.Get(prefix + "_ODBC"));
    std::string name = WideToUtf8NoThrow(ADOUniqueTableName(stem));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name_ = Utf8ToWide(name);
    ASSERT_TRUE(admin_.Open(admin));
    ASSERT_TRUE(admin_.Execute(u"CREATE DATABASE " + name_));
    conn_ = admin;
    const std::u16string from = u"Database=" + Utf8ToWide(svc_.Get(prefix + "_DATABASE"));
    ASSERT_NE(conn_.find(from), std::u16string::npos);
    conn_.replace(conn_.find(from), from.size(), u"Database=" + name_);
    ASSERT_TRUE(db_.Open(conn_));
    const std::string script = scriptFolder.empty() ? ReadSchemaScript(server.script)
                                                    : ReadScriptBytes(scriptFolder + "/" + server.script);
    for (const std::string& statement : SplitScriptStatements(script)) {
      ASSERT_TRUE(db_.Execute(Utf8ToWide(statement))) << statement;
    }
  }
  void Drop() {
    if (db_.IsOpen()) db_.Close();
    if (admin_.IsOpen() && !name_.empty())
      ADODropTestDatabase(admin_, name_, server_.prefix == std::string("VELMORA_PG"));
    if (admin_.IsOpen()) admin_.Close();
    name_.clear();
  }

  const std::u16string& ConnectionString() const { return conn_; }
  CADODatabase& Db() { return db_; }
  const EngineServer& Server() const { return server_; }

  int64_t Scalar(const std::u16string& sql) {
    CADORecordset rs(&db_);
    EXPECT_TRUE(rs.Open(sql, CADORecordset::openQuery)) << WideToUtf8(sql);
    // Read whole: balances and costs pass 32 bits.
    CADOVariant value, wide;
    if (!rs.IsOpen() || rs.IsEof()) return -1;
    rs.GetFieldValue(0, value);
    if (value.IsEmptyOrNull()) return 0;
    EXPECT_EQ(value.ChangeType(CADOVariant::I8, wide), 0u) << WideToUtf8(sql);
    return wide.GetInteger();
  }

 private:
  EngineServer server_{};
  ADOTestService svc_;
  std::u16string name_, conn_;
  CADODatabase admin_, db_;
};
