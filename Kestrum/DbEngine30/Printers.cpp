// Printers: the print queues of the print servers and the network printers the server polls.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrinterSettingsXml.h"
#include "Kestrum/DbEngine30/SqliteSettingsDatabase.h"
#include "common/DebugTrace.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

#include <ctime>

static const std::u16string kPrinterColumns =
    u"SELECT ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Networked,Name,Info FROM Printers";

// Fills the record from a row of kPrinterColumns; withNetworked false leaves Networked as the
// caller had it (the look-up by ID does not read it).
static uint32_t ReadPrinter(DirRow& row, PrinterRecord& r, bool withNetworked) {
  r.GroupID = row.Int(1);
  r.ComputerID = row.Int(2);
  r.QuotaID = row.Int(3);
  r.RestrictionID = row.Int(4);
  r.Enabled = row.Flag(5);
  r.Removed = row.Flag(6);
  r.Monitored = row.Flag(7);
  if (withNetworked) r.Networked = row.Flag(8);
  r.Name = row.Text(9);
  PrinterSettingsFromXml(r, row.Text(10));
  return static_cast<uint32_t>(row.Int(0));
}

static std::u16string AsciiUpper(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// computerId -1: the printers that no print server hosts.
static bool QuickGetPrinterByNameIn(DirSql& sql, const std::u16string& name, PrinterRecord& record, uint32_t& id,
                                    int32_t computerId) {
  SqlArgs args{ArgText(AsciiUpper(TrimWhitespace(name)))};
  std::u16string where = u" WHERE UPPER(Name) = UPPER(?) AND ComputerID < 1";
  if (computerId != -1) {
    where = u" WHERE UPPER(Name) = UPPER(?) AND ComputerID = ?";
    args.push_back(ArgInt(computerId));
  }
  bool found = false;
  sql.Query(kPrinterColumns + where, args, [&](DirRow& row) {
    id = ReadPrinter(row, record, true);
    found = true;
    return false;
  });
  return found;
}

static bool QuickGetPrinterIn(DirSql& sql, int32_t id, PrinterRecord& record, int32_t computerId) {
  SqlArgs args{ArgInt(id)};
  std::u16string where = u" WHERE ID = ?";
  if (computerId != -1) {
    where += u" AND ComputerID = ?";
    args.push_back(ArgInt(computerId));
  }
  bool found = false;
  sql.Query(kPrinterColumns + where, args, [&](DirRow& row) {
    ReadPrinter(row, record, false);
    found = true;
    return false;
  });
  return found;
}

static bool LoadPrintersIn(DirSql& sql, CDbEngine::PrinterMap& map) {
  sql.Query(kPrinterColumns, {}, [&](DirRow& row) {
    PrinterRecord record;
    uint32_t id = ReadPrinter(row, record, true);
    map.emplace(id, record);
    return true;
  });
  return true;
}

// Runs under the lock "Printers", so two adds of one name on one computer make one row.
static uint32_t AddNewPrinterIn(DirSql& sql, const PrinterRecord& row, time_t statusLast) {
  const std::u16string name = TrimWhitespace(row.Name);
  if (name.empty()) return 0;
  PrinterRecord existing;
  uint32_t existingId = 0;
  if (QuickGetPrinterByNameIn(sql, name, existing, existingId, row.ComputerID)) return 0;
  sql.Begin();
  uint32_t id = static_cast<uint32_t>(sql.NextId(u"Printers"));
  sql.Execute(u"INSERT INTO Printers (ID,GroupID,ComputerID,QuotaID,RestrictionID,Enabled,Removed,Monitored,Name,"
              u"Status,StatusJob,StatusLast,Networked,Info) VALUES (?,?,?,?,?,?,0,?,?,0,0,?,?,?)",
              {ArgInt(id), ArgInt(static_cast<uint32_t>(row.GroupID)), ArgInt(static_cast<uint32_t>(row.ComputerID)),
               ArgInt(static_cast<uint32_t>(row.QuotaID)), ArgInt(static_cast<uint32_t>(row.RestrictionID)),
               ArgInt(row.Enabled == 1 ? 1 : 0), ArgInt(row.Monitored == 1 ? 1 : 0), ArgText(name),
               ArgTime(statusLast), ArgInt(row.Networked == 1 ? 1 : 0), ArgText(PrinterSettingsToXml(row))});
  sql.Commit();
  return id;
}

static bool ChangePrinterIn(DirSql& sql, uint32_t id, const PrinterRecord& row) {
  sql.Begin();
  bool found = false;
  std::u16string name;
  sql.Query(u"SELECT Name FROM Printers WHERE ID = ?", {ArgInt(id)}, [&](DirRow& r) {
    name = r.Text(0);
    found = true;
    return false;
  });
  if (!found) {
    sql.MissingRow();
    return false;
  }
  if (name.empty() && sql.IsSqlite()) return false;
  sql.Execute(u"UPDATE Printers SET GroupID = ?, ComputerID = ?, QuotaID = ?, RestrictionID = ?, Enabled = ?, "
              u"Monitored = ?, Networked = ?, Info = ? WHERE ID = ?",
              {ArgInt(static_cast<uint32_t>(row.GroupID)), ArgInt(static_cast<uint32_t>(row.ComputerID)),
               ArgInt(static_cast<uint32_t>(row.QuotaID)), ArgInt(static_cast<uint32_t>(row.RestrictionID)),
               ArgInt(row.Enabled == 1 ? 1 : 0), ArgInt(row.Monitored == 1 ? 1 : 0), ArgInt(row.Networked == 1 ? 1 : 0),
               ArgText(PrinterSettingsToXml(row)), ArgInt(id)});
  sql.Commit();
  return true;
}

static bool ChangePrinterStatusIn(DirSql& sql, uint32_t id, int32_t selector, int32_t status, int32_t statusJob) {
  sql.Begin();
  bool found = false;
  std::u16string name;
  sql.Query(u"SELECT Name FROM Printers WHERE ID = ?", {ArgInt(id)}, [&](DirRow& r) {
    name = r.Text(0);
    found = true;
    return false;
  });
  if (!found) {
    sql.MissingRow();
    return false;
  }
  if (name.empty() && sql.IsSqlite()) return false;
  if (selector == 0 || selector == 1)
    sql.Execute(u"UPDATE Printers SET Status = ? WHERE ID = ?", {ArgInt(status), ArgInt(id)});
  if (selector == 0 || selector == 2)
    sql.Execute(u"UPDATE Printers SET StatusJob = ? WHERE ID = ?", {ArgInt(statusJob), ArgInt(id)});
  sql.Execute(u"UPDATE Printers SET StatusLast = ? WHERE ID = ?", {ArgTime(time(nullptr)), ArgInt(id)});
  sql.Commit();
  return true;
}

static bool RemovePrinterIn(DirSql& sql, uint32_t id) {
  sql.Begin();
  bool found = false;
  std::u16string name;
  sql.Query(u"SELECT Name FROM Printers WHERE ID = ?", {ArgInt(id)}, [&](DirRow& r) {
    name = r.Text(0);
    found = true;
    return false;
  });
  if (!found) {
    sql.MissingRow();
    return false;
  }
  sql.Execute(u"UPDATE Printers SET Name = ?, Removed = 1 WHERE ID = ?",
              {ArgText(name + RemovalMark(time(nullptr))), ArgInt(id)});
  sql.Commit();
  return true;
}

static PrinterRecord PrinterRow(uint32_t groupId, uint32_t computerId, uint32_t quotaId, uint32_t restrictionId,
                                std::u16string name, int32_t enabled, int32_t monitored, int32_t networked) {
  PrinterRecord r;
  r.GroupID = static_cast<int32_t>(groupId);
  r.ComputerID = static_cast<int32_t>(computerId);
  r.QuotaID = static_cast<int32_t>(quotaId);
  r.RestrictionID = static_cast<int32_t>(restrictionId);
  r.Name = std::move(name);
  r.Enabled = enabled;
  r.Monitored = monitored;
  r.Networked = networked;
  return r;
}

uint32_t CDbEngine::AddNewPrinter(uint32_t groupId, uint32_t computerId, uint32_t quotaId, uint32_t restrictionId,
                                  std::u16string name, int32_t enabled, int32_t monitored, int32_t networked,
                                  std::u16string alias, int32_t pct, CAmount pcsgc, CAmount pcscc, int32_t pcsdd,
                                  CAmount pcqgc, CAmount pcqcc, int32_t pcqdd, CAmount pclgc, CAmount pclcc,
                                  int32_t pcldd, int32_t bw, int32_t hv, int32_t ig, int32_t svimgs) {
  WriteDebugTraceShort(u"Add new printer", u"");
  PrinterRecord row = PrinterRow(groupId, computerId, quotaId, restrictionId, name, enabled, monitored, networked);
  SetPrinterSettings(row, std::move(alias), pct, pcsgc, pcscc, pcsdd, pcqgc, pcqcc, pcqdd, pclgc, pclcc, pcldd, bw,
                     hv, ig, time(nullptr), svimgs);
  uint32_t id = Dispatch(*this, 0u, [&] { return AddNewPrinterDbLite(row); }, [&] { return AddNewPrinterDb(row); });
  if (id) {
    auto settings = GetServerSettings();
    AppendToEvent(u"3", Translate(*settings, u"Printer added", u"Printer added", true) + u" " + name + AddedEventCaller::Suffix());
  }
  WriteDebugTraceShort(id ? u"Add new printer ok" : u"Add new printer error", name);
  return id;
}
uint32_t CDbEngine::AddNewPrinterDbLite(const PrinterRecord& row) {
  PrinterRecord r = row;
  r.cntrst = time(nullptr) - 10;
  return RunDbLite(*this, true, u"Printers", "CDbEngine::AddNewPrinterDbLite", 0u,
                   [&](DirSql& sql) { return AddNewPrinterIn(sql, r, time(nullptr)); });
}
uint32_t CDbEngine::AddNewPrinterDb(const PrinterRecord& row) {
  PrinterRecord r = row;
  r.cntrst = time(nullptr);
  return RunDb(*this, true, u"Printers", "CDbEngine::AddNewPrinterDb", 0u,
               [&](DirSql& sql) { return AddNewPrinterIn(sql, r, time(nullptr) - 10); });
}

bool CDbEngine::QuickGetPrinter(int32_t id, PrinterRecord& record, int32_t computerId) {
  return Dispatch(*this, false, [&] { return QuickGetPrinterDbLite(id, record, computerId); },
                  [&] { return QuickGetPrinterDb(id, record, computerId); });
}
CDbEngine::Lookup CDbEngine::FindPrinter(int32_t id, PrinterRecord& record, int32_t computerId) {
  auto body = [&](DirSql& sql) {
    return QuickGetPrinterIn(sql, id, record, computerId) ? Lookup::kFound : Lookup::kMissing;
  };
  return Dispatch(
      *this, Lookup::kMissing,
      [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPrinterDbLite", Lookup::kFailed, body); },
      [&] { return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPrinterDb", Lookup::kFailed, body); });
}
bool CDbEngine::QuickGetPrinterDbLite(int32_t id, PrinterRecord& record, int32_t computerId) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPrinterDbLite", false,
                   [&](DirSql& sql) { return QuickGetPrinterIn(sql, id, record, computerId); });
}
bool CDbEngine::QuickGetPrinterDb(int32_t id, PrinterRecord& record, int32_t computerId) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPrinterDb", false,
               [&](DirSql& sql) { return QuickGetPrinterIn(sql, id, record, computerId); });
}

bool CDbEngine::QuickGetPrinterByName(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId) {
  return FindPrinterByName(std::move(name), record, id, computerId) == Lookup::kFound;
}
CDbEngine::Lookup CDbEngine::FindPrinterByName(std::u16string name, PrinterRecord& record, uint32_t& id,
                                               int32_t computerId) {
  if (TrimWhitespace(name).empty()) return Lookup::kMissing;
  auto body = [&](DirSql& sql) {
    return QuickGetPrinterByNameIn(sql, name, record, id, computerId) ? Lookup::kFound : Lookup::kMissing;
  };
  return Dispatch(
      *this, Lookup::kMissing,
      [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPrinterDbLite", Lookup::kFailed, body); },
      [&] { return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPrinterDb", Lookup::kFailed, body); });
}
bool CDbEngine::QuickGetPrinterDbLite(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPrinterDbLite", false,
                   [&](DirSql& sql) { return QuickGetPrinterByNameIn(sql, name, record, id, computerId); });
}
bool CDbEngine::QuickGetPrinterDb(std::u16string name, PrinterRecord& record, uint32_t& id, int32_t computerId) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPrinterDb", false,
               [&](DirSql& sql) { return QuickGetPrinterByNameIn(sql, name, record, id, computerId); });
}

bool CDbEngine::LoadPrinters(PrinterMap& map) {
  return Dispatch(*this, false, [&] { return LoadPrintersDbLite(map); }, [&] { return LoadPrintersDb(map); });
}
bool CDbEngine::LoadPrintersDbLite(PrinterMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadPrintersDbLite", false,
                   [&](DirSql& sql) { return LoadPrintersIn(sql, map); });
}
bool CDbEngine::LoadPrintersDb(PrinterMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadPrintersDb", false,
               [&](DirSql& sql) { return LoadPrintersIn(sql, map); });
}

bool CDbEngine::ChangePrinter(uint32_t id, uint32_t groupId, uint32_t computerId, uint32_t quotaId,
                              uint32_t restrictionId, std::u16string name, int32_t enabled, int32_t monitored,
                              int32_t networked, std::u16string alias, int32_t pct, CAmount pcsgc, CAmount pcscc,
                              int32_t pcsdd, CAmount pcqgc, CAmount pcqcc, int32_t pcqdd, CAmount pclgc, CAmount pclcc,
                              int32_t pcldd, int32_t bw, int32_t hv, int32_t ig, time_t cntrst, int32_t svimgs) {
  // The name is not written: a printer is never renamed here.
  PrinterRecord row = PrinterRow(groupId, computerId, quotaId, restrictionId, name, enabled, monitored, networked);
  SetPrinterSettings(row, std::move(alias), pct, pcsgc, pcscc, pcsdd, pcqgc, pcqcc, pcqdd, pclgc, pclcc, pcldd, bw,
                     hv, ig, cntrst, svimgs);
  return Dispatch(*this, false, [&] { return ChangePrinterDbLite(id, row); },
                  [&] { return ChangePrinterDb(id, row); });
}
bool CDbEngine::ChangePrinterDbLite(uint32_t id, const PrinterRecord& row) {
  return RunDbLite(*this, true, u"Printers", "CDbEngine::ChangePrinterDbLite", false,
                   [&](DirSql& sql) { return ChangePrinterIn(sql, id, row); });
}
bool CDbEngine::ChangePrinterDb(uint32_t id, const PrinterRecord& row) {
  return RunDb(*this, true, nullptr, "CDbEngine::ChangePrinterDb", false,
               [&](DirSql& sql) { return ChangePrinterIn(sql, id, row); });
}

bool CDbEngine::ChangePrinterStatus(uint32_t id, int32_t selector, int32_t status, int32_t statusJob) {
  return Dispatch(*this, false, [&] { return ChangePrinterStatusDbLite(id, selector, status, statusJob); },
                  [&] { return ChangePrinterStatusDb(id, selector, status, statusJob); });
}
bool CDbEngine::ChangePrinterStatusDbLite(uint32_t id, int32_t selector, int32_t status, int32_t statusJob) {
  return RunDbLite(*this, true, u"Printers", "CDbEngine::ChangePrinterStatusDbLite", false,
                   [&](DirSql& sql) { return ChangePrinterStatusIn(sql, id, selector, status, statusJob); });
}
bool CDbEngine::ChangePrinterStatusDb(uint32_t id, int32_t selector, int32_t status, int32_t statusJob) {
  return RunDb(*this, true, nullptr, "CDbEngine::ChangePrinterStatusDb", false,
               [&](DirSql& sql) { return ChangePrinterStatusIn(sql, id, selector, status, statusJob); });
}

// Sets the printer's page-count setting to "0", through the settings store on SQLite.
static void ResetNetPrinterCount(CDbEngine& engine, const std::u16string& printerName) {
  const std::u16string key = u"NetPrinter_Count_" + printerName;
  if (engine.GetDbType() == kDbSqlite) {
    if (!engine.LoadDbLite(engine.GetDbLitePath())) return;
    try {
      DbLiteWrite lease = engine.LeaseDbLiteWrite();
      SqliteSettingsDatabase database(*lease);
      engine.GetSettingsStore().SetStringToSettings(&database, key, u"0");
    } catch (const sqlite3x::database_error& e) {
      engine.ReportError(e.message(), -1, "DbEngine30", "CDbEngine::SetStringToSettings", __LINE__);
    }
    return;
  }
  RunDb(engine, true, u"Settings", "CDbEngine::SetStringToSettings", false, [&](DirSql& sql) {
    sql.Begin();
    sql.Execute(u"DELETE FROM Settings WHERE SName = ?", {ArgText(key)});
    sql.Execute(u"INSERT INTO Settings (SName, SValue) VALUES (?, ?)", {ArgText(key), ArgText(u"0")});
    sql.Commit();
    return true;
  });
}

bool CDbEngine::RemovePrinter(uint32_t id) {
  // Held from the load to the twin's end, so two removals of one printer cannot both succeed.
  CGlobalMutexLock lock(u"Printers");
  PrinterMap printers;
  LoadPrinters(printers);
  auto it = printers.find(id);
  if (it == printers.end() || it->second.Removed != 0) return false;
  if (it->second.Networked != 0) ResetNetPrinterCount(*this, it->second.Name);
  return Dispatch(*this, false, [&] { return RemovePrinterDbLite(id); }, [&] { return RemovePrinterDb(id); });
}
bool CDbEngine::RemovePrinterDbLite(uint32_t id) {
  return RunDbLite(*this, true, u"Printers", "CDbEngine::RemovePrinterDbLite", false,
                   [&](DirSql& sql) { return RemovePrinterIn(sql, id); });
}
bool CDbEngine::RemovePrinterDb(uint32_t id) {
  return RunDb(*this, true, u"Printers", "CDbEngine::RemovePrinterDb", false,
               [&](DirSql& sql) { return RemovePrinterIn(sql, id); });
}
