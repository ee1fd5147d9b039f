// Restrictions: the limits one print job must respect, and their display texts.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/SqlIdList.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/Translation.h"

#include <algorithm>
#include <iterator>

static const std::u16string kRestrictionColumns =
    u"SELECT ID,IsPagesOver,PagesOver,IsSizeOver,SizeMegOver,IsDocTitle,DocTitle,IsColor,IsDuplex FROM Restrictions";

static uint32_t ReadRestriction(DirRow& row, RestrictionRecord& r) {
  r.IsPagesOver = row.Flag(1);
  r.PagesOver = row.Int(2);
  r.IsSizeOver = row.Flag(3);
  r.SizeMegOver = static_cast<float>(row.Real(4));
  r.IsDocTitle = row.Flag(5);
  r.DocTitle = row.Text(6);
  r.IsColor = row.Int(7);
  r.IsDuplex = row.Int(8);
  return static_cast<uint32_t>(row.Int(0));
}

static SqlArgs RestrictionValues(const RestrictionRecord& r) {
  return {ArgInt(r.IsPagesOver == 1 ? 1 : 0), ArgInt(static_cast<uint32_t>(r.PagesOver)),
          ArgInt(r.IsSizeOver == 1 ? 1 : 0),  ArgReal(r.SizeMegOver),
          ArgInt(r.IsDocTitle == 1 ? 1 : 0),  ArgText(r.DocTitle),
          ArgInt(r.IsColor),                  ArgInt(r.IsDuplex)};
}

static uint32_t AddNewRestrictionIn(DirSql& sql, const RestrictionRecord& r) {
  sql.Begin();
  uint32_t id = static_cast<uint32_t>(sql.NextId(u"Restrictions"));
  SqlArgs args{ArgInt(id)};
  for (auto& a : RestrictionValues(r)) args.push_back(std::move(a));
  sql.Execute(u"INSERT INTO Restrictions (ID,IsPagesOver,PagesOver,IsSizeOver,SizeMegOver,IsDocTitle,DocTitle,"
              u"IsColor,IsDuplex) VALUES (?,?,?,?,?,?,?,?,?)",
              args);
  sql.Commit();
  return id;
}

static bool ChangeRestrictionIn(DirSql& sql, uint32_t id, const RestrictionRecord& r) {
  sql.Begin();
  int32_t found = 0;
  if (!sql.QueryInt(u"SELECT ID FROM Restrictions WHERE ID = ?", {ArgInt(id)}, found)) {
    sql.MissingRow();
    return false;
  }
  if (found == 0) return false;
  SqlArgs args = RestrictionValues(r);
  args.push_back(ArgInt(id));
  sql.Execute(u"UPDATE Restrictions SET IsPagesOver = ?, PagesOver = ?, IsSizeOver = ?, SizeMegOver = ?, "
              u"IsDocTitle = ?, DocTitle = ?, IsColor = ?, IsDuplex = ? WHERE ID = ?",
              args);
  sql.Commit();
  return true;
}

static void QuickGetRestrictionsIn(DirSql& sql, const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]) {
  QueryRecordsById(sql, kRestrictionColumns, ids, records, [](DirRow& row, RestrictionRecord& r) { ReadRestriction(row, r); });
}

static bool LoadRestrictionsIn(DirSql& sql, CDbEngine::RestrictionMap& map) {
  sql.Query(kRestrictionColumns, {}, [&](DirRow& row) {
    RestrictionRecord record;
    uint32_t id = ReadRestriction(row, record);
    map.emplace(id, record);
    return true;
  });
  return true;
}

static RestrictionRecord RestrictionRow(int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                                        int32_t isDocTitle, std::u16string docTitle, int32_t isColor,
                                        int32_t isDuplex) {
  RestrictionRecord r;
  r.IsPagesOver = isPagesOver;
  r.PagesOver = pagesOver;
  r.IsSizeOver = isSizeOver;
  r.SizeMegOver = sizeMegOver;
  r.IsDocTitle = isDocTitle;
  r.DocTitle = std::move(docTitle);
  r.IsColor = isColor;
  r.IsDuplex = isDuplex;
  return r;
}

uint32_t CDbEngine::AddNewRestriction(int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver, float sizeMegOver,
                                      int32_t isDocTitle, std::u16string docTitle, int32_t isColor, int32_t isDuplex) {
  RestrictionRecord r =
      RestrictionRow(isPagesOver, pagesOver, isSizeOver, sizeMegOver, isDocTitle, docTitle, isColor, isDuplex);
  return Dispatch(*this, 0u, [&] { return AddNewRestrictionDbLite(r); }, [&] { return AddNewRestrictionDb(r); });
}
uint32_t CDbEngine::AddNewRestrictionDbLite(const RestrictionRecord& row) {
  return RunDbLite(*this, true, u"Restrictions", "CDbEngine::AddNewRestrictionDbLite", 0u,
                   [&](DirSql& sql) { return AddNewRestrictionIn(sql, row); });
}
uint32_t CDbEngine::AddNewRestrictionDb(const RestrictionRecord& row) {
  return RunDb(*this, true, u"Restrictions", "CDbEngine::AddNewRestrictionDb", 0u,
               [&](DirSql& sql) { return AddNewRestrictionIn(sql, row); });
}

bool CDbEngine::ChangeRestriction(uint32_t id, int32_t isPagesOver, int32_t pagesOver, int32_t isSizeOver,
                                  float sizeMegOver, int32_t isDocTitle, std::u16string docTitle, int32_t isColor,
                                  int32_t isDuplex) {
  RestrictionRecord r =
      RestrictionRow(isPagesOver, pagesOver, isSizeOver, sizeMegOver, isDocTitle, docTitle, isColor, isDuplex);
  return Dispatch(*this, false, [&] { return ChangeRestrictionDbLite(id, r); },
                  [&] { return ChangeRestrictionDb(id, r); });
}
bool CDbEngine::ChangeRestrictionDbLite(uint32_t id, const RestrictionRecord& row) {
  return RunDbLite(*this, true, u"Restrictions", "CDbEngine::ChangeRestrictionDbLite", false,
                   [&](DirSql& sql) { return ChangeRestrictionIn(sql, id, row); });
}
bool CDbEngine::ChangeRestrictionDb(uint32_t id, const RestrictionRecord& row) {
  return RunDb(*this, true, nullptr, "CDbEngine::ChangeRestrictionDb", false,
               [&](DirSql& sql) { return ChangeRestrictionIn(sql, id, row); });
}

bool CDbEngine::QuickGetRestrictions(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]) {
  if (std::all_of(std::begin(ids), std::end(ids), [](uint32_t id) { return id == 0; })) return true;
  return Dispatch(*this, false, [&] { return QuickGetRestrictionsDbLite(ids, records); },
                  [&] { return QuickGetRestrictionsDb(ids, records); });
}
bool CDbEngine::QuickGetRestrictionsDbLite(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]) {
  return RunDbLite(*this, false, nullptr, "CDbEngine::QuickGetRestrictionsDbLite", false,
                   [&](DirSql& sql) { return QuickGetRestrictionsIn(sql, ids, records), true; });
}
bool CDbEngine::QuickGetRestrictionsDb(const uint32_t (&ids)[6], RestrictionRecord* (&records)[6]) {
  return RunDb(*this, false, nullptr, "CDbEngine::QuickGetRestrictionsDb", false,
               [&](DirSql& sql) { return QuickGetRestrictionsIn(sql, ids, records), true; });
}

bool CDbEngine::LoadRestrictions(RestrictionMap& map) {
  return Dispatch(*this, false, [&] { return LoadRestrictionsDbLite(map); },
                  [&] { return LoadRestrictionsDb(map); });
}
bool CDbEngine::LoadRestrictionsDbLite(RestrictionMap& map) {
  map.clear();
  return RunDbLite(*this, false, nullptr, "CDbEngine::LoadRestrictionsDbLite", false,
                   [&](DirSql& sql) { return LoadRestrictionsIn(sql, map); });
}
bool CDbEngine::LoadRestrictionsDb(RestrictionMap& map) {
  map.clear();
  return RunDb(*this, false, nullptr, "CDbEngine::LoadRestrictionsDb", false,
               [&](DirSql& sql) { return LoadRestrictionsIn(sql, map); });
}

static void AppendPart(std::u16string& text, const std::u16string& part) {
  if (!text.empty()) text += u". ";
  text += part;
}

static std::u16string FitBuffer(std::u16string text) {
  if (text.size() > 1023) text.resize(1023);
  return text;
}

std::u16string CDbEngine::GetRestrictionDescription(const RestrictionRecord& r) const {
  auto s = GetServerSettings();
  std::u16string text;
  if (r.IsPagesOver != 0)
    AppendPart(text, FitBuffer(Format(Translate(*s, u"Count max", u"Count (max %i pages)", false), r.PagesOver)));
  if (r.IsSizeOver != 0)
    AppendPart(text, FitBuffer(Format(Translate(*s, u"Size max", u"Size (max %s Mb)", false), FloatToText(r.SizeMegOver))));
  if (r.IsDocTitle != 0)
    AppendPart(text, FitBuffer(Format(Translate(*s, u"Filter", u"Filter ('%s')", false), r.DocTitle)));
  if (r.IsColor == 1) AppendPart(text, Translate(*s, u"Color", u"Color", false));
  if (r.IsColor == 2) AppendPart(text, Translate(*s, u"Only color", u"Only color", false));
  if (r.IsDuplex == 1) AppendPart(text, Translate(*s, u"Duplex", u"Duplex", false));
  if (r.IsDuplex == 2) AppendPart(text, Translate(*s, u"Only duplex", u"Only duplex", false));
  return text;
}

std::u16string CDbEngine::GetRestrictionShortDescription(const RestrictionRecord& r) const {
  auto s = GetServerSettings();
  std::u16string text;
  if (r.IsPagesOver != 0) AppendPart(text, Translate(*s, u"Count", u"Count", false));
  if (r.IsSizeOver != 0) AppendPart(text, Translate(*s, u"Size", u"Size", false));
  if (r.IsDocTitle != 0 && !r.DocTitle.empty()) AppendPart(text, Translate(*s, u"Filter", u"Filter", false));
  if (r.IsColor == 1) AppendPart(text, Translate(*s, u"Color", u"Color", false));
  if (r.IsColor == 2) AppendPart(text, Translate(*s, u"Only color", u"Only color", false));
  if (r.IsDuplex == 1) AppendPart(text, Translate(*s, u"Duplex", u"Duplex", false));
  if (r.IsDuplex == 2) AppendPart(text, Translate(*s, u"Only duplex", u"Only duplex", false));
  return text;
}

bool CDbEngine::RemoveRestriction(uint32_t id) {
  auto body = [&](DirSql& sql) {
    sql.Execute(u"DELETE FROM Restrictions WHERE ID = ?", {ArgInt(id)});
    return true;
  };
  return Dispatch(
      *this, false,
      [&] { return RunDbLite(*this, true, u"Restrictions", "CDbEngine::RemoveRestrictionDbLite", false, body); },
      [&] { return RunDb(*this, true, u"Restrictions", "CDbEngine::RemoveRestrictionDb", false, body); });
}
