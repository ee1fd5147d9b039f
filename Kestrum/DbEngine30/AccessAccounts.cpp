// Accounts that log in to the server's HTTP interfaces: AccessServers (a print server's
// connector, keyed by its computer id) and AccessUsers (a console user, keyed by the user id,
// with the console profile in Info). Both back ends run one body, so they answer alike; only
// the level column's name differs (a reserved word on the server databases).
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "common/StringUtil.h"

namespace {

using AccountMap = std::map<uint32_t, AccessAccountRecord>;

std::u16string LevelColumn(const DirSql& sql) { return sql.IsSqlite() ? u"Level" : u"ALevel"; }

int32_t EnabledFlag(int32_t enabled) { return enabled == 1 ? 1 : 0; }

// The test for the id runs under the table's lock, so two adds of one id make one row.
bool AddAccountIn(DirSql& sql, const std::u16string& table, uint32_t id, const std::u16string& pass, int32_t enabled,
                  int32_t level, const std::u16string* info) {
  int32_t found = 0;
  if (sql.QueryInt(u"SELECT ID FROM " + table + u" WHERE ID = ?", {ArgInt(id)}, found)) return false;
  sql.Begin();
  std::u16string columns = u"ID," + LevelColumn(sql) + u",Enabled,Pass,LastLog";
  SqlArgs args{ArgInt(id), ArgInt(level), ArgInt(EnabledFlag(enabled)), ArgText(TrimWhitespace(pass)),
               ArgTime(time(nullptr))};
  std::u16string markers = u"?,?,?,?,?";
  if (info) {
    columns += u",Info";
    markers += u",?";
    args.push_back(ArgText(TrimWhitespace(*info)));
  }
  sql.Execute(u"INSERT INTO " + table + u" (" + columns + u") VALUES (" + markers + u")", args);
  sql.Commit();
  return true;
}

bool ChangeAccessServerIn(DirSql& sql, uint32_t id, const std::u16string& pass, int32_t enabled, int32_t level,
                          time_t lastLog) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT Enabled FROM AccessServers WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  sql.Execute(u"UPDATE AccessServers SET " + LevelColumn(sql) + u" = ?, Enabled = ?, Pass = ?, LastLog = ? WHERE ID = ?",
              {ArgInt(level), ArgInt(EnabledFlag(enabled)), ArgText(TrimWhitespace(pass)), ArgTime(lastLog),
               ArgInt(id)});
  sql.Commit();
  return true;
}

// Password and profile are stored as given; an id without a row is a failure. The row is
// looked for first: MariaDB counts a row written with its own values as no row changed.
bool ChangeAccessUserIn(DirSql& sql, uint32_t id, const std::u16string& pass, int32_t enabled, int32_t level,
                        time_t lastLog, const std::u16string& info) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT Enabled FROM AccessUsers WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  sql.Execute(u"UPDATE AccessUsers SET " + LevelColumn(sql) +
                  u" = ?, Enabled = ?, Pass = ?, Info = ?, LastLog = ? WHERE ID = ?",
              {ArgInt(level), ArgInt(EnabledFlag(enabled)), ArgText(pass), ArgText(info), ArgTime(lastLog),
               ArgInt(id)});
  sql.Commit();
  return true;
}

// Columns from Level on: Level, Enabled, Pass, LastLog[, Info]. NULLs keep the record's values.
void ReadAccount(DirRow& row, int first, bool withInfo, AccessAccountRecord& r) {
  r.Level = row.Int(first);
  r.Enabled = row.Flag(first + 1);
  r.Pass = row.Text(first + 2);
  if (!row.IsNull(first + 3)) row.Time(first + 3, r.LastLog);
  if (withInfo && !row.IsNull(first + 4)) r.Info = row.Text(first + 4);
}

bool LoadAccountsIn(DirSql& sql, const std::u16string& table, bool withInfo, AccountMap& accounts) {
  std::u16string columns = u"ID," + LevelColumn(sql) + u",Enabled,Pass,LastLog";
  if (withInfo) columns += u",Info";
  sql.Query(u"SELECT " + columns + u" FROM " + table, {}, [&](DirRow& row) {
    const uint32_t id = static_cast<uint32_t>(row.Int(0));
    if (accounts.count(id)) return true;  // the first row of an id wins
    AccessAccountRecord record;
    ReadAccount(row, 1, withInfo, record);
    accounts.emplace(id, std::move(record));
    return true;
  });
  return true;
}

bool QuickGetAccessUserIn(DirSql& sql, int32_t id, AccessAccountRecord& record) {
  sql.Query(u"SELECT " + LevelColumn(sql) + u",Enabled,Pass,LastLog,Info FROM AccessUsers WHERE ID = ?", {ArgInt(id)},
            [&](DirRow& row) {
              ReadAccount(row, 0, true, record);
              return true;
            });
  return id > 0;
}

}  // namespace

// Access servers

bool CDbEngine::AddNewAccessServers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level) {
  return Dispatch(*this, false, [&] { return AddNewAccessServersDbLite(id, pass, enabled, level); },
                  [&] { return AddNewAccessServersDb(id, pass, enabled, level); });
}
bool CDbEngine::AddNewAccessServersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level) {
  return RunDbLite(*this, true, u"AccessServers", "CDbEngine::AddNewAccessServersDbLite", false, [&](DirSql& sql) {
    return AddAccountIn(sql, u"AccessServers", id, pass, enabled, level, nullptr);
  });
}
bool CDbEngine::AddNewAccessServersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level) {
  return RunDb(*this, true, u"AccessServers", "CDbEngine::AddNewAccessServersDb", false, [&](DirSql& sql) {
    return AddAccountIn(sql, u"AccessServers", id, pass, enabled, level, nullptr);
  });
}

bool CDbEngine::ChangeAccessServers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog) {
  return Dispatch(*this, false, [&] { return ChangeAccessServersDbLite(id, pass, enabled, level, lastLog); },
                  [&] { return ChangeAccessServersDb(id, pass, enabled, level, lastLog); });
}
bool CDbEngine::ChangeAccessServersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                          time_t lastLog) {
  return RunDbLite(*this, true, u"AccessServers", "CDbEngine::ChangeAccessServersDbLite", false,
                   [&](DirSql& sql) { return ChangeAccessServerIn(sql, id, pass, enabled, level, lastLog); });
}
bool CDbEngine::ChangeAccessServersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                      time_t lastLog) {
  return RunDb(*this, true, u"AccessServers", "CDbEngine::ChangeAccessServersDb", false,
               [&](DirSql& sql) { return ChangeAccessServerIn(sql, id, pass, enabled, level, lastLog); });
}

bool CDbEngine::LoadAccessServers(AccountMap& accounts) {
  return Dispatch(*this, false, [&] { return LoadAccessServersDbLite(accounts); },
                  [&] { return LoadAccessServersDb(accounts); });
}
bool CDbEngine::LoadAccessServersDbLite(AccountMap& accounts) {
  accounts.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadAccessServersDbLite", false,
                   [&](DirSql& sql) { return LoadAccountsIn(sql, u"AccessServers", false, accounts); });
}
bool CDbEngine::LoadAccessServersDb(AccountMap& accounts) {
  accounts.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadAccessServersDb", false,
               [&](DirSql& sql) { return LoadAccountsIn(sql, u"AccessServers", false, accounts); });
}

// Console accounts

bool CDbEngine::AddNewAccessUsers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                  std::u16string info) {
  return Dispatch(*this, false, [&] { return AddNewAccessUsersDbLite(id, pass, enabled, level, info); },
                  [&] { return AddNewAccessUsersDb(id, pass, enabled, level, info); });
}
bool CDbEngine::AddNewAccessUsersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                        std::u16string info) {
  return RunDbLite(*this, true, u"AccessUsers", "CDbEngine::AddNewAccessUsersDbLite", false, [&](DirSql& sql) {
    return AddAccountIn(sql, u"AccessUsers", id, pass, enabled, level, &info);
  });
}
bool CDbEngine::AddNewAccessUsersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                    std::u16string info) {
  return RunDb(*this, true, u"AccessUsers", "CDbEngine::AddNewAccessUsersDb", false, [&](DirSql& sql) {
    return AddAccountIn(sql, u"AccessUsers", id, pass, enabled, level, &info);
  });
}

bool CDbEngine::ChangeAccessUsers(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog,
                                  std::u16string info) {
  return Dispatch(*this, false, [&] { return ChangeAccessUsersDbLite(id, pass, enabled, level, lastLog, info); },
                  [&] { return ChangeAccessUsersDb(id, pass, enabled, level, lastLog, info); });
}
bool CDbEngine::ChangeAccessUsersDbLite(uint32_t id, std::u16string pass, int32_t enabled, int32_t level,
                                        time_t lastLog, std::u16string info) {
  return RunDbLite(*this, true, u"AccessUsers", "CDbEngine::ChangeAccessUsersDbLite", false,
                   [&](DirSql& sql) { return ChangeAccessUserIn(sql, id, pass, enabled, level, lastLog, info); });
}
bool CDbEngine::ChangeAccessUsersDb(uint32_t id, std::u16string pass, int32_t enabled, int32_t level, time_t lastLog,
                                    std::u16string info) {
  return RunDb(*this, true, u"AccessUsers", "CDbEngine::ChangeAccessUsersDb", false,
               [&](DirSql& sql) { return ChangeAccessUserIn(sql, id, pass, enabled, level, lastLog, info); });
}

bool CDbEngine::QuickGetAccessUsers(int32_t id, AccessAccountRecord& record) {
  return Dispatch(*this, false, [&] { return QuickGetAccessUsersDbLite(id, record); },
                  [&] { return QuickGetAccessUsersDb(id, record); });
}
bool CDbEngine::QuickGetAccessUsersDbLite(int32_t id, AccessAccountRecord& record) {
  UserComputerRecord user;
  if (!QuickGetUser(id, user)) return false;
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetAccessUsersDbLite", false,
                   [&](DirSql& sql) { return QuickGetAccessUserIn(sql, id, record); });
}
bool CDbEngine::QuickGetAccessUsersDb(int32_t id, AccessAccountRecord& record) {
  UserComputerRecord user;
  if (!QuickGetUser(id, user)) return false;
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetAccessUsersDb", false,
               [&](DirSql& sql) { return QuickGetAccessUserIn(sql, id, record); });
}

bool CDbEngine::LoadAccessUsers(AccountMap& accounts) {
  return Dispatch(*this, false, [&] { return LoadAccessUsersDbLite(accounts); },
                  [&] { return LoadAccessUsersDb(accounts); });
}
bool CDbEngine::LoadAccessUsersDbLite(AccountMap& accounts) {
  accounts.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadAccessUsersDbLite", false,
                   [&](DirSql& sql) { return LoadAccountsIn(sql, u"AccessUsers", true, accounts); });
}
bool CDbEngine::LoadAccessUsersDb(AccountMap& accounts) {
  accounts.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadAccessUsersDb", false,
               [&](DirSql& sql) { return LoadAccountsIn(sql, u"AccessUsers", true, accounts); });
}
