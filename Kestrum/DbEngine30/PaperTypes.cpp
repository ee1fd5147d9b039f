// Paper types: the default page prices of each paper the print drivers name by number.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"

static const std::u16string kPaperTypeColumns =
    u"SELECT ID,Name,Format,PaperID,GrayCost,ColorCost,DGrayCost,DColorCost,WHin,WHmm FROM PaperTypes";

static uint32_t ReadPaperType(DirRow& row, PaperTypeRecord& record) {
  record.Name = row.Text(1);
  record.Format = row.Text(2);
  record.PaperID = row.Int(3);
  record.GrayCost = row.Amount(4);
  record.ColorCost = row.Amount(5);
  record.DGrayCost = row.Amount(6);
  record.DColorCost = row.Amount(7);
  record.WHin = row.Text(8);
  record.WHmm = row.Text(9);
  return static_cast<uint32_t>(row.Int(0));
}

static bool QuickGetPaperTypeIn(DirSql& sql, uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id) {
  bool found = false;
  sql.Query(kPaperTypeColumns + u" WHERE PaperID = ?", {ArgInt(paperNumber)}, [&](DirRow& row) {
    PaperTypeRecord read = record;
    id = ReadPaperType(row, read);
    record = read;
    found = true;
    return false;
  });
  return found;
}

static bool LoadPaperTypesIn(DirSql& sql, CDbEngine::PaperTypeMap& map) {
  sql.Query(kPaperTypeColumns, {}, [&](DirRow& row) {
    PaperTypeRecord record;
    uint32_t id = ReadPaperType(row, record);
    map.emplace(id, record);
    return true;
  });
  return true;
}

static bool ChangePaperTypeIn(DirSql& sql, uint32_t id, const PaperTypeRecord& r) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT ID FROM PaperTypes WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  if (found == 0) return false;
  sql.Execute(u"UPDATE PaperTypes SET Name = ?, Format = ?, PaperID = ?, GrayCost = ?, ColorCost = ?, "
              u"DGrayCost = ?, DColorCost = ? WHERE ID = ?",
              {ArgText(r.Name), ArgText(r.Format), ArgInt(static_cast<uint32_t>(r.PaperID)), ArgAmount(r.GrayCost),
               ArgAmount(r.ColorCost), ArgAmount(r.DGrayCost), ArgAmount(r.DColorCost), ArgInt(id)});
  sql.Commit();
  return true;
}

bool CDbEngine::QuickGetPaperType(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id) {
  return Dispatch(*this, false, [&] { return QuickGetPaperTypeDbLite(paperNumber, record, id); },
                  [&] { return QuickGetPaperTypeDb(paperNumber, record, id); });
}
CDbEngine::Lookup CDbEngine::FindPaperType(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id) {
  auto body = [&](DirSql& sql) { return QuickGetPaperTypeIn(sql, paperNumber, record, id) ? Lookup::kFound : Lookup::kMissing; };
  return Dispatch(
      *this, Lookup::kFailed,
      [&] { return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaperTypeDbLite", Lookup::kFailed, body); },
      [&] { return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaperTypeDb", Lookup::kFailed, body); });
}
bool CDbEngine::QuickGetPaperTypeDbLite(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetPaperTypeDbLite", false,
                   [&](DirSql& sql) { return QuickGetPaperTypeIn(sql, paperNumber, record, id); });
}
bool CDbEngine::QuickGetPaperTypeDb(uint32_t paperNumber, PaperTypeRecord& record, uint32_t& id) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetPaperTypeDb", false,
               [&](DirSql& sql) { return QuickGetPaperTypeIn(sql, paperNumber, record, id); });
}

bool CDbEngine::LoadPaperTypes(PaperTypeMap& map) {
  return Dispatch(*this, false, [&] { return LoadPaperTypesDbLite(map); }, [&] { return LoadPaperTypesDb(map); });
}
bool CDbEngine::LoadPaperTypesDbLite(PaperTypeMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadPaperTypesDbLite", false,
                   [&](DirSql& sql) { return LoadPaperTypesIn(sql, map); });
}
bool CDbEngine::LoadPaperTypesDb(PaperTypeMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadPaperTypesDb", false,
               [&](DirSql& sql) { return LoadPaperTypesIn(sql, map); });
}

static PaperTypeRecord PaperTypeRow(std::u16string name, std::u16string format, uint32_t paperId, CAmount g,
                                    CAmount c, CAmount dg, CAmount dc) {
  PaperTypeRecord r;
  r.Name = std::move(name);
  r.Format = std::move(format);
  r.PaperID = static_cast<int32_t>(paperId);
  r.GrayCost = g;
  r.ColorCost = c;
  r.DGrayCost = dg;
  r.DColorCost = dc;
  return r;
}

bool CDbEngine::ChangePaperType(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId,
                                CAmount grayCost, CAmount colorCost, CAmount dGrayCost, CAmount dColorCost) {
  return Dispatch(
      *this, false,
      [&] { return ChangePaperTypeDbLite(id, name, format, paperId, grayCost, colorCost, dGrayCost, dColorCost); },
      [&] { return ChangePaperTypeDb(id, name, format, paperId, grayCost, colorCost, dGrayCost, dColorCost); });
}
bool CDbEngine::ChangePaperTypeDbLite(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId,
                                      CAmount grayCost, CAmount colorCost, CAmount dGrayCost, CAmount dColorCost) {
  PaperTypeRecord r = PaperTypeRow(name, format, paperId, grayCost, colorCost, dGrayCost, dColorCost);
  return RunDbLite(*this, true, u"PaperTypes", "CDbEngine::ChangePaperTypeDbLite", false,
                   [&](DirSql& sql) { return ChangePaperTypeIn(sql, id, r); });
}
bool CDbEngine::ChangePaperTypeDb(uint32_t id, std::u16string name, std::u16string format, uint32_t paperId,
                                  CAmount grayCost, CAmount colorCost, CAmount dGrayCost, CAmount dColorCost) {
  PaperTypeRecord r = PaperTypeRow(name, format, paperId, grayCost, colorCost, dGrayCost, dColorCost);
  return RunDb(*this, true, nullptr, "CDbEngine::ChangePaperTypeDb", false,
               [&](DirSql& sql) { return ChangePaperTypeIn(sql, id, r); });
}
