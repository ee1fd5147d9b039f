#include "Tolvane/InternalDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/sqlite3x.h"

namespace {

constexpr int kBusyTimeoutMs = 60000;

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// Runs the statements inside one transaction: all of them or none.
void RunInTransaction(sqlite3x::sqlite3_connection& db, const std::vector<SetupStatement>& statements,
                      const CSetupLog& log) {
  sqlite3x::sqlite3_transaction transaction(db);
  for (const SetupStatement& statement : statements) {
    log.Detail(LoggedText(statement));
    sqlite3x::sqlite3_command command(db, statement.sql);
    for (size_t i = 0; i < statement.values.size(); ++i) command.bind(static_cast<int>(i + 1), statement.values[i]);
    command.execute();
    log.Detail(u"OK");
  }
  transaction.commit();
}

// The script as one text, its line ends made CR LF.
bool ReadScript(const std::u16string& path, std::u16string& text) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  text = ScriptWithCrLf(AnsiStringToWide(all.str()));
  return true;
}

// Whether the directory or access tables hold a row: the shipped file holds none.
bool HoldsData(sqlite3x::sqlite3_connection& db) {
  for (const char16_t* table : {u"users", u"computers", u"accessusers", u"accessservers"})
    if (db.executeint64(u"SELECT COUNT(*) FROM (SELECT 1 FROM " + std::u16string(table) + u" LIMIT 1)") != 0) return true;
  return false;
}

}  // namespace

std::u16string ScriptWithCrLf(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out += u"\r\n";
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (text[i] == u'\n') {
      out += u"\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

int CreateInternalDatabase(const CSetupParams& params, const CSetupLog& log, bool openingLines,
                           std::u16string* error) {
  const std::u16string widePath = params.SqlitePath();
  const std::string path = WideToUtf8(widePath);
  if (openingLines) {
    log.Detail(u"Tolvane InstallExpress");
    log.Detail(u"Try to open");
    log.Detail(widePath);
  }
  const DefaultGroupNames groups = GetDefaultGroupNames(GetUiLanguage());
  const std::string building = path + ".new";
  bool made = false;
  try {
    if (!FileExists(FolderOf(path))) throw sqlite3x::database_error(u"unable to open database %s", widePath);
    if (!FileExists(path)) {
      // A new database: schema and seed in a file of its own, renamed when complete.
      const std::u16string scriptPath = params.ProgramFile(u"SQLiteCreate.sql");
      std::u16string script;
      if (!ReadScript(scriptPath, script)) throw sqlite3x::database_error(u"Can not open file %s", scriptPath);
      RemoveDatabaseFiles(building);
      made = true;
      // It will hold password digests: its owner's alone whatever the umask (SQLite's journal
      // files take the database file's mode).
      if (const int fd = ::open(building.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
      sqlite3x::sqlite3_connection db(Utf8ToWide(building));
      db.setbusytimeout(kBusyTimeoutMs);
      log.Report(u"Creating " + widePath + u" from SQLiteCreate.sql");
      std::u16string reason;
      if (db.executecallback(script, nullptr, nullptr, reason) != SQLITE_OK)
        throw sqlite3x::database_error(u"SQLiteCreate.sql failed. Reason=[%s]", reason);
      RunInTransaction(db, SeedStatements(params, SetupEngine::SQLite, groups), log);
      db.close();
      if (std::rename(building.c_str(), path.c_str()) != 0)
        throw sqlite3x::database_error(u"unable to open database %s", widePath);
      made = false;
    } else {
      // Password digests go into it (a copy of the shipped file may be anyone's to read).
      if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
                             ::chmod(path.c_str(), st.st_mode & 0700) != 0)
        throw sqlite3x::database_error(u"unable to make database %s private", widePath);
      sqlite3x::sqlite3_connection db(widePath);
      db.setbusytimeout(kBusyTimeoutMs);
      log.Detail(u"OK");
      // A database that already holds users, computers or accounts is the site's data: a rerun
      // keeps it unless the administrator asks for the re-seed.
      const bool keep = params.sqlitedbExist == 1 || (params.dropExisting != 1 && HoldsData(db));
      if (keep && params.sqlitedbExist != 1)
        log.Report(widePath + u" already holds data: it is kept, and only the first user's name and the passwords "
                              u"are refreshed (drop_existing_database=1 re-seeds it).");
      if (keep) {
        RunInTransaction(db, KeepDataStatements(params, SetupEngine::SQLite), log);
      } else {
        std::vector<SetupStatement> statements = ClearStatements(SetupEngine::SQLite);
        for (SetupStatement& s : SeedStatements(params, SetupEngine::SQLite, groups)) statements.push_back(std::move(s));
        RunInTransaction(db, statements, log);
      }
      db.close();
    }
  } catch (const sqlite3x::database_error& e) {
    if (made) RemoveDatabaseFiles(building);
    log.Report(u"Database Execute Error: " + e.message());
    if (error) *error = e.message();
    return 0;
  }
  if (!WriteSetupResult(params.paramsPath, SetupEngine::SQLite, nullptr)) {
    log.Report(u"Can not write " + params.paramsPath);
    if (error) *error = u"Can not write " + params.paramsPath;
    return 0;
  }
  return 1;
}
