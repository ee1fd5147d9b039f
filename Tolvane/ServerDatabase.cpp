#include "Tolvane/ServerDatabase.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Tolvane/InternalDatabase.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADOConnectionString.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

namespace {

constexpr int kConnectTimeoutSeconds = 60;
constexpr int kDropPauseMs = 1000;

void AddValues(CADOCommand& command, const SetupStatement& statement) {
  for (const std::u16string& value : statement.values)
    command.AddParameter(u"", ADOTypeVarWChar, CADOParameter::paramInput, static_cast<long>(value.size()), value);
}

class AdoSetupConnection : public ISetupConnection {
 public:
  bool Open(const std::u16string& connectionString) {
    db_.SetConnectionMode(CADODatabase::connectModeReadWrite);
    db_.SetConnectionTimeout(kConnectTimeoutSeconds);
    return db_.Open(connectionString, u"", u"");
  }
  void Execute(const SetupStatement& statement) override { ExecuteStatement(&db_, statement); }
  long long Count(const SetupStatement& statement) override {
    CADOCommand command(&db_, statement.sql, CADOCommand::typeCmdText);
    AddValues(command, statement);
    CADORecordset rows(&db_);
    rows.Execute(&command);
    if (rows.IsEof()) return 0;
    long value = 0;
    rows.GetFieldValue(0, value);
    return value;
  }
  void BeginTransaction() override { db_.BeginTransaction(); }
  void CommitTransaction() override { db_.CommitTransaction(); }
  void RollbackTransaction() override { db_.RollbackTransaction(); }

 private:
  CADODatabase db_;
};

class AdoServer : public ISetupServer {
 public:
  std::unique_ptr<ISetupConnection> Connect(const std::u16string& connectionString) override {
    auto connection = std::make_unique<AdoSetupConnection>();
    if (!connection->Open(connectionString)) return nullptr;
    return connection;
  }
  void Pause(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// The statements of an engine. The database name is checked to be a plain identifier when
// the parameters are read; it cannot be a bound value in these statements.
SetupStatement ExistsQuery(SetupEngine engine, const std::u16string& name) {
  switch (engine) {
    case SetupEngine::PostgreSql:
      return {u"SELECT COUNT(*) FROM pg_database WHERE datname = ?", {LowerAscii(name)}};
    case SetupEngine::MySql:
      return {u"SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = ?", {name}};
    default:
      return {u"select count(*) from sys.databases where name = ?", {name}};
  }
}

std::vector<SetupStatement> CreateStatements(SetupEngine engine, const std::u16string& name) {
  switch (engine) {
    case SetupEngine::PostgreSql:
      return {{u"CREATE DATABASE " + name + u" WITH ENCODING 'UTF8'", {}}};
    case SetupEngine::MySql:
      return {{u"CREATE DATABASE IF NOT EXISTS `" + name + u"` CHARACTER SET utf8mb4", {}}};
    default:
      return {{u"use [master]", {}},
              {u"if not exists (select name from sys.databases where name = N'" + name + u"') create database [" +
                   name + u"]",
               {}}};
  }
}

SetupStatement DropStatement(SetupEngine engine, const std::u16string& name) {
  switch (engine) {
    case SetupEngine::PostgreSql:
      return {u"DROP DATABASE " + name, {}};
    case SetupEngine::MySql:
      return {u"DROP DATABASE `" + name + u"`", {}};
    default:
      return {u"drop database [" + name + u"]", {}};
  }
}

const char16_t* ScriptName(SetupEngine engine) {
  switch (engine) {
    case SetupEngine::MySql:
      return u"MySQLCreate.sql";
    case SetupEngine::PostgreSql:
      return u"PostgreSQLCreate.sql";
    case SetupEngine::SqlServer:
      return u"SqlServerCreate.sql";
    default:
      return u"OracleCreate.sql";
  }
}

bool ReadFileBytes(const std::u16string& path, std::string& bytes) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

// Whether the database already holds the schema: its Settings table answers.
bool SchemaPresent(ISetupConnection& connection) {
  try {
    connection.Count({u"SELECT COUNT(*) FROM Settings", {}});
    return true;
  } catch (const CADOException&) {
  } catch (const CADOComError&) {
  }
  return false;
}

}  // namespace

std::u16string ConnectionStringValue(const std::u16string& value) {
  if (value.find_first_of(u";{}=") == std::u16string::npos && TrimWhitespace(value) == value) return value;
  std::u16string out = u"{";
  for (char16_t c : value) {
    out += c;
    if (c == u'}') out += u'}';
  }
  return out + u"}";
}

ISetupServer& AdoSetupServer() {
  static AdoServer server;
  return server;
}

void ExecuteStatement(CADODatabase* database, const SetupStatement& statement) {
  if (!database) return;
  CADOCommand command(database, u"", CADOCommand::typeCmdStoredProc);
  command.SetText(statement.sql);
  command.SetType(CADOCommand::typeCmdText);
  AddValues(command, statement);
  command.Execute(CADOCommand::typeCmdText);
}

int TestConnection(const std::u16string& connectionString, std::u16string& verdict) {
  CADODatabase db;
  try {
    db.SetConnectionMode(CADODatabase::connectModeReadWrite);
    if (db.Open(connectionString, u"", u"")) {
      verdict = u"Connection to the database is ok.";
      return 1;
    }
    verdict = u"Database connection fails. \n" + db.GetLastErrorString();
  } catch (const CADOException& e) {
    verdict = u"Database connection fails. \n" + e.GetErrorMessage();
  } catch (const CADOComError& e) {
    verdict = u"Database connection fails. \n" + e.Description();
  }
  return 0;
}

std::u16string WorkingConnectionString(const std::u16string& serverString, const std::u16string& database) {
  std::u16string text = TrimWhitespace(serverString);
  bool hasDatabase = false;
  const auto attributes = ADOParseConnectionString(text);
  for (const auto& a : attributes)
    if (LowerAscii(TrimWhitespace(a.key)) == u"database") hasDatabase = true;
  if (hasDatabase) {
    // Two Database keys would leave it to the driver which one counts.
    text.clear();
    for (const auto& a : attributes) {
      if (LowerAscii(TrimWhitespace(a.key)) == u"database") continue;
      text += a.key + u"=" + ConnectionStringValue(a.value) + u";";
    }
  }
  if (!text.empty() && text.back() != u';') text += u";";
  return text + u"Database=" + ConnectionStringValue(database) + u";";
}

std::vector<std::u16string> ScriptStatements(std::u16string_view text) {
  std::vector<std::u16string> pieces;
  SplitText(ScriptWithCrLf(text), u";\r\n", pieces, false);
  std::vector<std::u16string> out;
  for (std::u16string& piece : pieces)
    if (!TrimWhitespace(piece).empty()) out.push_back(std::move(piece));
  return out;
}

int CServerDatabaseCreator::Fail(const std::u16string& text) {
  lastError_ = text;
  log_.Report(u"Database Execute Error: " + text);
  return 0;
}

void CServerDatabaseCreator::DropCreatedDatabase(SetupEngine engine, const std::u16string& serverString) {
  try {
    auto connection = server_.Connect(serverString);
    if (!connection) return;
    const SetupStatement drop = DropStatement(engine, params_.databaseName);
    log_.Detail(drop.sql);
    connection->Execute(drop);
    log_.Report(u"The database " + params_.databaseName + u" made by this run was removed again.");
  } catch (const CADOException& e) {
    log_.Report(u"The database " + params_.databaseName + u" could not be removed: " + e.GetErrorMessage());
  } catch (const CADOComError& e) {
    log_.Report(u"The database " + params_.databaseName + u" could not be removed: " + e.Description());
  }
}

int CServerDatabaseCreator::Create(SetupEngine engine, const std::u16string& serverString) {
  current_.clear();
  lastError_.clear();
  if (engine == SetupEngine::SQLite) return Fail(u"SQLite is the internal database, not a server engine");
  const std::u16string& name = params_.databaseName;
  if (!IsPlainDatabaseName(name)) return Fail(u"The database name is not a plain identifier");
  const bool oracle = engine == SetupEngine::Oracle;
  const bool transactional = engine == SetupEngine::PostgreSql;
  working_ = oracle ? serverString : WorkingConnectionString(serverString, name);

  // The script first: a run that cannot read it makes nothing on the server.
  const std::u16string scriptPath = params_.ProgramFile(ScriptName(engine));
  std::string scriptBytes;
  if (!ReadFileBytes(scriptPath, scriptBytes)) return Fail(u"Can not open file " + scriptPath);
  const std::vector<std::u16string> script = ScriptStatements(AnsiStringToWide(scriptBytes));

  bool created = false;
  bool inTransaction = false;
  std::optional<std::u16string> failure;
  std::unique_ptr<ISetupConnection> working;
  try {
    if (!oracle) {
      auto first = server_.Connect(serverString);
      if (!first) return Fail(ADOHidePassword(serverString));
      const bool exists = first->Count(ExistsQuery(engine, name)) > 0;
      bool dropped = false;
      if (exists && params_.dropExisting == 1) {
        current_ = DropStatement(engine, name).sql;
        log_.Detail(current_);
        first->Execute(DropStatement(engine, name));
        log_.Detail(u"OK");
        dropped = true;
      }
      if (!exists || dropped) {
        for (const SetupStatement& statement : CreateStatements(engine, name)) {
          current_ = statement.sql;
          log_.Detail(current_);
          first->Execute(statement);
          log_.Detail(u"OK");
        }
        created = true;
      }
      first.reset();
      if (dropped && engine == SetupEngine::PostgreSql) server_.Pause(kDropPauseMs);
    }

    current_ = ADOHidePassword(working_);
    working = server_.Connect(working_);
    if (!working) {
      if (created) DropCreatedDatabase(engine, serverString);
      return Fail(ADOHidePassword(working_));
    }
    current_.clear();
    if (!created && SchemaPresent(*working)) {
      log_.Report(u"The database " + name + u" holds data already: it is kept; only the first user's name and "
                                             u"the passwords are refreshed.");
      for (const SetupStatement& statement : KeepDataStatements(params_, engine)) {
        current_ = statement.sql;
        log_.Detail(current_);
        working->Execute(statement);
        log_.Detail(u"OK");
      }
    } else {
      if (transactional) {
        working->BeginTransaction();
        inTransaction = true;
      }
      log_.Detail(std::u16string(ScriptName(engine)));
      working->ExecuteScript(ScriptName(engine), script, current_);
      for (const SetupStatement& statement :
           SeedStatements(params_, engine, GetDefaultGroupNames(GetUiLanguage()))) {
        current_ = statement.sql;
        log_.Detail(current_);
        working->Execute(statement);
        log_.Detail(u"OK");
      }
      if (inTransaction) {
        working->CommitTransaction();
        inTransaction = false;
      }
    }
    working.reset();
  } catch (const CADOException& e) {
    failure = e.GetErrorMessage();
  } catch (const CADOComError& e) {
    failure = e.Description();
  }
  if (failure) {
    if (working && inTransaction) {
      try {
        working->RollbackTransaction();
      } catch (...) {
      }
    }
    working.reset();
    if (created) DropCreatedDatabase(engine, serverString);
    return Fail(*failure + u"\nQuery: '" + current_ + u"'");
  }
  if (!WriteSetupResult(params_.paramsPath, engine, &working_)) return Fail(u"Can not write " + params_.paramsPath);
  return 1;
}
