// Paper costs: the page prices of one paper type on one printer, found by the pair.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"

static const std::u16string kPaperCostColumns =
    u"SELECT ID,PrinterID,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost FROM PaperCosts";

static uint32_t ReadPaperCost(DirRow& row, PaperCostRecord& record) {
  record.PrinterID = row.Int(1);
  record.PaperID = row.Int(2);
  record.GrayCost = row.Amount(3);
  record.ColorCost = row.Amount(4);
  record.DGrayCost = row.Amount(5);
  record.DColorCost = row.Amount(6);
  return static_cast<uint32_t>(row.Int(0));
}

static bool QuickGetPaperCostIn(DirSql& sql, uint32_t printerId, uint32_t paperId, PaperCostRecord& record,
                                uint32_t& id) {
  bool found = false;
  sql.Query(kPaperCostColumns + u" WHERE PrinterID = ? AND PaperID = ?", {ArgInt(printerId), ArgInt(paperId)},
            [&](DirRow& row) {
              PaperCostRecord read = record;
              id = ReadPaperCost(row, read);
              record = read;
              found = true;
              return false;
            });
  return found;
}

static bool LoadPaperCostsIn(DirSql& sql, CDbEngine::PaperCostMap& map) {
  sql.Query(kPaperCostColumns, {}, [&](DirRow& row) {
    PaperCostRecord record;
    uint32_t id = ReadPaperCost(row, record);
    map.emplace(id, record);
    return true;
  });
  return true;
}

// Runs under the lock "PaperCosts" from the test for an existing row to the commit.
static bool AddNewPaperCostIn(DirSql& sql, const PaperCostRecord& r, uint32_t& id) {
  PaperCostRecord existing;
  uint32_t existingId = 0;
  if (QuickGetPaperCostIn(sql, static_cast<uint32_t>(r.PrinterID), static_cast<uint32_t>(r.PaperID), existing,
                          existingId))
    return false;
  id = 0;
  sql.Begin();
  uint32_t newId = static_cast<uint32_t>(sql.NextId(u"PaperCosts"));
  sql.Execute(u"INSERT INTO PaperCosts (ID,PaperID,PrinterID,GrayCost,ColorCost,DGrayCost,DColorCost) "
              u"VALUES (?,?,?,?,?,?,?)",
              {ArgInt(newId), ArgInt(static_cast<uint32_t>(r.PaperID)), ArgInt(static_cast<uint32_t>(r.PrinterID)),
               ArgAmount(r.GrayCost), ArgAmount(r.ColorCost), ArgAmount(r.DGrayCost),
               ArgAmount(r.DColorCost)});
  sql.Commit();
  id = newId;
  return true;
}

static bool ChangePaperCostIn(DirSql& sql, uint32_t printerId, uint32_t paperId, const PaperCostRecord& r) {
  sql.Begin();
  int32_t cost = 0;
  if (!sql.QueryInt(u"SELECT GrayCost FROM PaperCosts WHERE PrinterID = ? AND PaperID = ?",
                    {ArgInt(printerId), ArgInt(paperId)}, cost)) {
    sql.MissingRow();
    return false;
  }
  sql.Execute(u"UPDATE PaperCosts SET GrayCost = ?, ColorCost = ?, DGrayCost = ?, DColorCost = ? "
              u"WHERE PrinterID = ? AND PaperID = ?",
              {ArgAmount(r.GrayCost), ArgAmount(r.ColorCost), ArgAmount(r.DGrayCost),
               ArgAmount(r.DColorCost), ArgInt(printerId), ArgInt(paperId)});
  sql.Commit();
  return true;
}

bool CDbEngine::QuickGetPaperCost(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id) {
  return Dispatch(*this, false, [&] { return QuickGetPaperCostDbLite(printerId, paperId, record, id); },
                  [&] { return QuickGetPaperCostDb(printerId, paperId, record, id); });
}
CDbEngine::Lookup CDbEngine::FindPaperCost(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id) {
  auto body = [&](DirSql& sql) {
    return QuickGetPaperCostIn(sql, printerId, paperId, record, id) ? Lookup::kFound : Lookup::kMissing;
  };
  return Dispatch(
      *this, Lookup::kFailed,
      [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaperCostDbLite", Lookup::kFailed, body); },
      [&] { return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaperCostDb", Lookup::kFailed, body); });
}
bool CDbEngine::QuickGetPaperCostDbLite(uint32_t printerId, uint32_t paperId, PaperCostRecord& record,
                                        uint32_t& id) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaperCostDbLite", false,
                   [&](DirSql& sql) { return QuickGetPaperCostIn(sql, printerId, paperId, record, id); });
}
bool CDbEngine::QuickGetPaperCostDb(uint32_t printerId, uint32_t paperId, PaperCostRecord& record, uint32_t& id) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaperCostDb", false,
               [&](DirSql& sql) { return QuickGetPaperCostIn(sql, printerId, paperId, record, id); });
}

bool CDbEngine::LoadPaperCosts(PaperCostMap& map) {
  return Dispatch(*this, false, [&] { return LoadPaperCostsDbLite(map); }, [&] { return LoadPaperCostsDb(map); });
}
bool CDbEngine::LoadPaperCostsDbLite(PaperCostMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadPaperCostsDbLite", false,
                   [&](DirSql& sql) { return LoadPaperCostsIn(sql, map); });
}
bool CDbEngine::LoadPaperCostsDb(PaperCostMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadPaperCostsDb", false,
               [&](DirSql& sql) { return LoadPaperCostsIn(sql, map); });
}

bool CDbEngine::AddNewPaperCost(PaperCostRecord record, uint32_t& id) {
  return Dispatch(*this, false, [&] { return AddNewPaperCostDbLite(record, id); },
                  [&] { return AddNewPaperCostDb(record, id); });
}
bool CDbEngine::AddNewPaperCostDbLite(PaperCostRecord record, uint32_t& id) {
  return RunDbLite(*this, true, u"PaperCosts", "CDbEngine::AddNewPaperCostDbLite", false,
                   [&](DirSql& sql) { return AddNewPaperCostIn(sql, record, id); });
}
bool CDbEngine::AddNewPaperCostDb(PaperCostRecord record, uint32_t& id) {
  return RunDb(*this, true, u"PaperCosts", "CDbEngine::AddNewPaperCostDb", false,
               [&](DirSql& sql) { return AddNewPaperCostIn(sql, record, id); });
}

static PaperCostRecord Prices(CAmount g, CAmount c, CAmount dg, CAmount dc) {
  PaperCostRecord r;
  r.GrayCost = g;
  r.ColorCost = c;
  r.DGrayCost = dg;
  r.DColorCost = dc;
  return r;
}

bool CDbEngine::ChangePaperCost(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost,
                                CAmount dGrayCost, CAmount dColorCost) {
  return Dispatch(
      *this, false, [&] { return ChangePaperCostDbLite(printerId, paperId, grayCost, colorCost, dGrayCost, dColorCost); },
      [&] { return ChangePaperCostDb(printerId, paperId, grayCost, colorCost, dGrayCost, dColorCost); });
}
bool CDbEngine::ChangePaperCostDbLite(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost,
                                      CAmount dGrayCost, CAmount dColorCost) {
  PaperCostRecord r = Prices(grayCost, colorCost, dGrayCost, dColorCost);
  return RunDbLite(*this, true, u"PaperCosts", "CDbEngine::ChangePaperCostDbLite", false,
                   [&](DirSql& sql) { return ChangePaperCostIn(sql, printerId, paperId, r); });
}
bool CDbEngine::ChangePaperCostDb(uint32_t printerId, uint32_t paperId, CAmount grayCost, CAmount colorCost,
                                  CAmount dGrayCost, CAmount dColorCost) {
  PaperCostRecord r = Prices(grayCost, colorCost, dGrayCost, dColorCost);
  return RunDb(*this, true, nullptr, "CDbEngine::ChangePaperCostDb", false,
               [&](DirSql& sql) { return ChangePaperCostIn(sql, printerId, paperId, r); });
}
