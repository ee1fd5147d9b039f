// Changes to the print log after a job was decided: the correction by what the connector saw
// when the job printed, the cost a refund sets, and the entries of a network printer's counter.
//
// The correction rewrites the entry and moves the cost difference onto the job's quotas in one
// transaction; the quotas change relative to their stored balances, so a job charged or a card
// credited meanwhile is never overwritten.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/EventCodes.h"
#include "common/Format.h"
#include "common/Translation.h"
#include "Kestrum/DbEngine30/JobPricing.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/StringUtil.h"

#include <algorithm>

namespace {

void Trace(std::u16string_view text, std::u16string_view value = {}) {
  WriteDebugTrace(text, value, __FILE__, "CDbEngine::UpdateTotalPagesAndPapers", __LINE__);
}

// The page count the correction keeps: the document's reported count times the job's copies
// (the logged count is pages times copies, as the connector sends it), up or down, whenever that
// can be believed; a count of none keeps the logged one. unbelievable gets a count no job can
// have (the caller refuses the whole report), 0 when there was none.
int32_t CorrectedPageCount(int32_t logged, int32_t reported, int32_t copies, uint32_t id, int64_t& unbelievable) {
  unbelievable = 0;
  if (reported < 1) {
    Trace(u" lNewTotalPages is 0 for job id ", IntToText(static_cast<int32_t>(id)));
    return logged;
  }
  const int64_t total = RecountedJobPages(reported, copies);
  if (!BelievablePageCount(total)) {
    Trace(u" UpdateTotalPagesAndPapers lNewTotalPages = ", IntToText(logged));
    unbelievable = total;
    return logged;
  }
  return static_cast<int32_t>(total);
}

// Width times height in square millimetres; 0 when the size text is not two positive numbers.
float PaperArea(const PaperTypeRecord& paper) {
  float width = 0, height = 0;
  return PaperSizeMm(paper.WHmm, width, height) ? width * height : 0.0f;
}

// A paper reported less than 10 % larger than the logged one is taken for the logged one.
bool KeepLoggedPaper(float logged, float named) {
  if (logged <= 0) return false;
  return (named - logged) / logged * 100.0f < 10.0f;
}

const std::u16string kMoveCharge =
    u"UPDATE Quotas SET Account = CASE WHEN Account > ? THEN Account - ? ELSE 0 END WHERE ID = ?";

}  // namespace

int32_t CDbEngine::UpdateTotalPagesAndPapers(uint32_t id, int32_t totalPages, std::string paperName, int32_t color) {
  EntryRecord entry;
  if (!QuickGetEntry(static_cast<int32_t>(id), entry)) {
    Trace(u" UpdateTotalPagesAndPapers QuickGetEntry cannot find job id ", IntToText(static_cast<int32_t>(id)));
    return 0;
  }
  int64_t unbelievable = 0;
  const int32_t pages = CorrectedPageCount(entry.TotalPages, totalPages, entry.Copies, id, unbelievable);
  if (unbelievable != 0) {
    // Refused as such a count is at intake: the entry keeps its count, and the site hears why.
    if (!GetServerSettings() || GetServerSettings()->Loaded == 0) LoadSettings();
    const auto settings = GetServerSettings();
    AppendToEvent(kEventJobRefused,
                  Translate(*settings, u"Correction refused: page count not believable",
                            u"Correction refused: page count not believable", true) +
                      u" " + Format(u"%lld", static_cast<long long>(unbelievable)) + u" (" + IntToText(totalPages) + u" x " +
                      IntToText(entry.Copies) + u", entry " + IntToText(static_cast<int32_t>(id)) + u")");
    // The report is refused whole: its paper and colour come from the same page images as the
    // count that cannot be believed, so none of it moves the entry or the balance.
    return 0;
  }

  PaperTypeMap papers;
  if (!LoadPaperTypes(papers)) {
    Trace(u" UpdateTotalPagesAndPapers cannot load PaperTypes");
    return 0;
  }
  const auto logged = papers.find(static_cast<uint32_t>(entry.PaperTypeID));
  if (logged == papers.end()) {
    Trace(u" UpdateTotalPagesAndPapers cannot find PaperID = ", IntToText(entry.PaperTypeID));
    return 0;
  }
  auto named = logged;
  const std::string trimmed = TrimWhitespaceA(paperName);
  if (!trimmed.empty() && trimmed != "Unknown") {
    const std::u16string wide = AnsiStringToWide(trimmed);
    named = std::find_if(papers.begin(), papers.end(), [&](const auto& p) { return p.second.Name == wide; });
    if (named == papers.end()) {
      Trace(u" UpdateTotalPagesAndPapers cannot find Paper = ", wide);
      return 0;
    }
  }
  if (named->second.PaperID == logged->second.PaperID && pages == entry.TotalPages && color == entry.Color) {
    Trace(u" UpdateTotalPagesAndPapers nothing change");
    return 0;
  }
  entry.Color = color;
  const auto chosen = KeepLoggedPaper(PaperArea(logged->second), PaperArea(named->second)) ? logged : named;

  PrinterRecord printer;
  if (!QuickGetPrinter(entry.PrinterID, printer, -1)) {
    Trace(u" UpdateTotalPagesAndPapers can not find Printer ID");
    return 0;
  }
  Trace(u"process recalculate pages cost ...");
  Trace(u"process recalculate pages new paper id - ", IntToText(static_cast<int32_t>(chosen->first)));
  const CAmount cost = CalculateCorrectedCost(printer, entry.PrinterID, pages, color, entry.Duplex, chosen->second,
                                              chosen->first, named->second);
  Trace(u"process recalculate pages new cost - ", Format(u"%li", cost.value));
  if (!AmountStorable(cost.value)) {
    // Refused as such a cost is at intake: the entry and the balances stay as they are.
    if (!GetServerSettings() || GetServerSettings()->Loaded == 0) LoadSettings();
    AppendToEvent(kEventJobRefused,
                  Translate(*GetServerSettings(), u"Correction refused: cost cannot be stored",
                            u"Correction refused: cost cannot be stored", true) +
                      u" " + IntToText(pages) + u" (entry " + IntToText(static_cast<int32_t>(id)) + u")");
    return 0;
  }

  // The job's limited quotas now, each once: what a job charged before charges were recorded
  // moves. A recorded charge moves on the quotas it took. Either moves only when the entry is
  // marked charged: a job on an exempt printer, a refused or a still held job was never charged
  // (a held one is charged its corrected cost when it is released). A job logged at cost 0 was
  // marked charged with a record of 0 from each quota it would have paid: a rise of its cost is
  // taken from those, as from any charge.
  std::vector<uint32_t> limited;
  {
    UserComputerRecord user, computer;
    QuickGetUser(entry.UserID, user);
    QuickGetComputer(entry.ComputerID, computer);
    GroupRecord groups[3];
    // Groups or quotas that could not be read would move the charge of no quota.
    if (!QuickGetGroups(static_cast<uint32_t>(user.GroupID), static_cast<uint32_t>(computer.GroupID),
                        static_cast<uint32_t>(printer.GroupID), groups[0], groups[1], groups[2])) {
      Trace(u" UpdateTotalPagesAndPapers cannot read the groups");
      return 0;
    }
    const uint32_t ids[6] = {static_cast<uint32_t>(user.QuotaID),      static_cast<uint32_t>(computer.QuotaID),
                             static_cast<uint32_t>(printer.QuotaID),   static_cast<uint32_t>(groups[0].QuotaID),
                             static_cast<uint32_t>(groups[1].QuotaID), static_cast<uint32_t>(groups[2].QuotaID)};
    QuotaRecord records[6];
    QuotaRecord* pointers[6] = {&records[0], &records[1], &records[2], &records[3], &records[4], &records[5]};
    if (!QuickGetQuotas(ids, pointers)) {
      Trace(u" UpdateTotalPagesAndPapers cannot read the quotas");
      return 0;
    }
    for (int i = 0; i < 6; ++i) {
      if (ids[i] == 0 || records[i].AccountType == 0) continue;
      if (std::find(limited.begin(), limited.end(), ids[i]) != limited.end()) continue;
      limited.push_back(ids[i]);
    }
  }

  bool recharged = false;
  bool readAgain = false;
  auto write = [&](DirSql& sql) {
    recharged = false;
    readAgain = false;
    sql.Begin();
    const std::vector<ChargedQuota> seen = ReadJobCharge(sql, static_cast<int32_t>(id), false);
    std::vector<uint32_t> locked = limited;
    if (!seen.empty()) {
      locked.clear();
      for (const ChargedQuota& each : seen) locked.push_back(each.quota);
    }
    LockQuotasInOrder(sql, locked);
    if (sql.Execute(u"UPDATE Entries SET TotalPages = ? WHERE ID = ?", {ArgInt(pages), ArgInt(id)}) != 1) {
      sql.MissingRow();
      return false;
    }
    // The cost and the mark as stored now, under the entry's lock: the difference is the one
    // from what was charged, whatever changed since the entry was read.
    int32_t charged = 0;
    int64_t stored = entry.Cost.value;
    sql.Query(u"SELECT Charged, Cost FROM Entries WHERE ID = ?", {ArgInt(id)}, [&](DirRow& row) {
      charged = row.Int(0);
      stored = row.Int64(1);
      return false;
    });
    sql.Execute(u"UPDATE Entries SET PaperTypeID = ? WHERE ID = ?", {ArgInt(chosen->first), ArgInt(id)});
    sql.Execute(u"UPDATE Entries SET Cost = ? WHERE ID = ?", {ArgAmount(cost), ArgInt(id)});
    sql.Execute(u"UPDATE Entries SET Color = ? WHERE ID = ?", {ArgInt(color == 1 ? 1 : 0), ArgInt(id)});
    const int64_t difference = int64_t{cost.value} - stored;
    if (charged == 1 && difference != 0) {
      const std::vector<ChargedQuota> charge = ReadJobCharge(sql, static_cast<int32_t>(id), true);
      bool same = charge.size() == seen.size();
      for (size_t i = 0; same && i < charge.size(); ++i) same = charge[i].quota == seen[i].quota;
      if (!same) {
        readAgain = true;
        return false;  // rolled back: charged meanwhile, read again
      }
      if (charge.empty()) {
        for (uint32_t quota : limited)
          sql.Execute(kMoveCharge, {ArgBigInt(difference), ArgBigInt(difference), ArgInt(quota)});
        recharged = !limited.empty();
      } else {
        for (const ChargedQuota& each : charge) MoveJobCharge(sql, static_cast<int32_t>(id), each, stored, cost.value);
        recharged = true;
      }
    }
    sql.Commit();
    return true;
  };
  bool written = false;
  for (int attempt = 0; attempt < 3 && !written; ++attempt) {
    written = Dispatch(
        *this, false,
        [&] { return RunDbLite(*this, true, u"Entries", "CDbEngine::UpdateTotalPagesAndPapers", false, write); },
        [&] { return RunDb(*this, true, u"Entries", "CDbEngine::UpdateTotalPagesAndPapers", false, write); });
    if (!readAgain) break;
  }
  if (!written) return 0;
  entry.TotalPages = pages;
  entry.PaperTypeID = static_cast<int32_t>(chosen->first);
  entry.Cost = cost;
  if (recharged) Trace(u" UpdateTotalPagesAndPapers Quota updated");
  Trace(u" UpdateTotalPagesAndPapers update Entry ", EntryRecordToText(entry));
  return 1;
}

int32_t CDbEngine::UpdateCost(int32_t id, CAmount cost) {
  EntryRecord entry;
  if (!QuickGetEntry(id, entry)) {
    WriteDebugTrace(u" UpdateCost QuickGetEntry cannot find job id ", IntToText(id), __FILE__, __func__, __LINE__);
    return 0;
  }
  if (cost.value < 0) return 1;
  auto write = [&](DirSql& sql) {
    sql.Begin();
    if (sql.Execute(u"UPDATE Entries SET Cost = ? WHERE ID = ?", {ArgAmount(cost), ArgInt(id)}) != 1) {
      sql.MissingRow();
      return false;
    }
    sql.Commit();
    return true;
  };
  const bool written = Dispatch(
      *this, false, [&] { return RunDbLite(*this, true, u"Entries", "CDbEngine::UpdateCost", false, write); },
      [&] { return RunDb(*this, true, u"Entries", "CDbEngine::UpdateCost", false, write); });
  return written ? 1 : 0;
}

int32_t CDbEngine::AppendCounterEntry(int32_t printerId, int32_t pages, CAmount pagePrice) {
  if (!GetServerSettings() || GetServerSettings()->Loaded == 0) LoadSettings();
  EntryRecord entry;
  entry.PrinterID = printerId;
  entry.DTime = time(nullptr);
  entry.TotalPages = pages;
  entry.Copies = 1;
  entry.Cost = CAmount{AmountProduct(pagePrice, pages)};
  entry.Status = 1;
  entry.Reason = 0;
  if (!AmountStorable(entry.Cost.value)) {
    AppendToEvent(kEventJobRefused, Translate(*GetServerSettings(), u"Counter entry refused: cost cannot be stored",
                                              u"Counter entry refused: cost cannot be stored", true) +
                                        u" " + IntToText(pages) + u" (printer " + IntToText(printerId) + u")");
    return 1;
  }
  if (IsDbConfigured()) {
    if (GetDbType() == kDbSqlite)
      AppendToLogDbLite(entry);
    else
      AppendToLogDb(entry);
  }
  return 1;
}
