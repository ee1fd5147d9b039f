// Paper costs per printer: one printer's rows as a list and a download, the change of one
// row, and the resets of all of a printer's rows ("/querypapercosts", "/querypapercostsexport",
// "/updatepapercost", "/setdefaultpapercost", "/setpapercosttozero").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "common/Amount.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

namespace {

// The reply to a printer the cache does not hold (no line end).
constexpr std::u16string_view kNoPrinterReply = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>";

std::vector<int32_t> PrinterPaperCostIds(const ListCaches& view, int32_t printerId) {
  std::vector<int32_t> ids;
  for (const auto& [id, cost] : *view.PaperCosts) {
    if (cost.PrinterID == printerId) ids.push_back(static_cast<int32_t>(id));
  }
  return ids;
}

}  // namespace

bool CDbWeb30::EnsurePrinterPaperCosts(int32_t printerId) {
  const auto types = PaperTypeCache.Get();
  const auto costs = PaperCostCache.Get();
  bool reload = false;
  for (const auto& [typeId, type] : *types) {
    bool cached = false;
    for (const auto& [id, cost] : *costs) {
      if (cost.PaperID == static_cast<int32_t>(typeId) && cost.PrinterID == printerId) {
        cached = true;
        break;
      }
    }
    if (cached) continue;
    PaperCostRecord stored;
    uint32_t storedId = 0;
    const CDbEngine::Lookup found = DbEngine.FindPaperCost(static_cast<uint32_t>(printerId), typeId, stored, storedId);
    // Not read: the row may well be there; nothing is added and nothing read again.
    if (found == CDbEngine::Lookup::kFailed) return false;
    if (found == CDbEngine::Lookup::kMissing) {
      PaperCostRecord row;
      row.PrinterID = printerId;
      row.PaperID = static_cast<int32_t>(typeId);
      row.GrayCost = type.GrayCost;
      row.ColorCost = type.ColorCost;
      row.DGrayCost = type.DGrayCost;
      row.DColorCost = type.DColorCost;
      // The store refuses a second row of the pair, also one a parallel request just added.
      uint32_t newId = 0;
      DbEngine.AddNewPaperCost(row, newId);
    }
    reload = true;
  }
  if (!reload) return true;
  return ReloadCache(kCachePaperCosts);
}

bool CDbWeb30::SetPrinterPaperCosts(int32_t printerId, bool zero) {
  EnsurePrinterPaperCosts(printerId);
  for (const auto& [typeId, type] : *PaperTypeCache.Get()) {
    const CAmount none{};
    DbEngine.ChangePaperCost(static_cast<uint32_t>(printerId), typeId, zero ? none : type.GrayCost,
                             zero ? none : type.ColorCost, zero ? none : type.DGrayCost,
                             zero ? none : type.DColorCost);
  }
  return ReloadCache(kCachePaperCosts);
}

bool CDbWeb30::CopyPaperTypeCostsToPrinter(int32_t printerId) { return SetPrinterPaperCosts(printerId, false); }
bool CDbWeb30::ZeroPrinterPaperCosts(int32_t printerId) { return SetPrinterPaperCosts(printerId, true); }

std::vector<int32_t> CDbWeb30::SelectPaperCosts(int32_t printerId, const GridQuery& query, ListCaches& view) {
  EnsurePrinterPaperCosts(printerId);
  view = ListView();
  std::vector<int32_t> ids = PrinterPaperCostIds(view, printerId);
  view.SortObjectIds(ids, kGridPaperCosts, query.SortDirection, GridColumnCode(kGridPaperCosts, query.SortIndex, true));
  if (query.Search) {
    view.FilterObject(ids, kGridPaperCosts, GridColumnCode(kGridPaperCosts, query.SearchField, false),
                      query.SearchOper, query.SearchString);
  }
  return ids;
}

std::u16string CDbWeb30::QueryPaperCosts(const ApiParamMap& params) {
  const int32_t printerId = WideTextToInt(ApiParam(params, u"printer_id"));
  if (!FindCached(PrinterCache.Get(), printerId)) return std::u16string(kNoPrinterReply);
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(PaperCostsPageSize, ApiParam(params, u"rows"));
  ListCaches view;
  const std::vector<int32_t> ids = SelectPaperCosts(printerId, query, view);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);

  std::u16string reply = GridPageReplyHead(page, true, u"papercosts");
  for (size_t i = page.First; i < page.End; ++i) {
    const PaperCostRecord* cost = FindCached(view.PaperCosts, ids[i]);
    if (!cost) continue;
    reply += u"\t\t<papercost>";
    reply += GridCell(u"id", IntToText(ids[i]));
    reply += GridCell(u"type", view.GetPaperTypeName(cost->PaperID));
    reply += GridCell(u"format", view.GetPaperFormat(cost->PaperID));
    reply += GridCell(u"graycost", cost->GrayCost.Format());
    reply += GridCell(u"colorcost", cost->ColorCost.Format());
    reply += GridCell(u"dgraycost", cost->DGrayCost.Format());
    reply += GridCell(u"dcolorcost", cost->DColorCost.Format());
    reply += u"</papercost>\r\n";
  }
  reply += GridPageReplyTail(u"papercosts");
  return reply;
}

std::u16string CDbWeb30::QueryPaperCostsExport(const ApiParamMap& params, std::u16string& downloadName) {
  const int32_t printerId = WideTextToInt(ApiParam(params, u"printer_id"));
  if (!FindCached(PrinterCache.Get(), printerId)) return std::u16string(kNoPrinterReply);
  ListCaches view;
  const std::vector<int32_t> ids = SelectPaperCosts(printerId, ReadGridQuery(params), view);
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  const std::u16string fullName = view.GetPrinterFullName(printerId);
  downloadName = html ? u"papercosts_" + fullName + u".html"
                      : u"papercosts_" + view.GetPrinterDisplayName(printerId) + u".csv";

  std::vector<std::u16string> headers{view.Translate(u"Num", u"#"), view.Translate(u"Type", u"Type"),
                                      view.Translate(u"Format", u"Format"),
                                      view.Translate(u"Gray_Cost", u"Gray Cost"),
                                      view.Translate(u"Color_Cost", u"Color Cost"),
                                      view.Translate(u"Double_Gray_Cost", u"Duplex Gray Cost"),
                                      view.Translate(u"Double_Color_Cost", u"Duplex Color Cost")};
  CListExport out(html, u"Paper Costs", view.Translate(u"Print", u"Print"), HtmlCellText(fullName), headers);
  for (int32_t id : ids) {
    const PaperCostRecord* cost = FindCached(view.PaperCosts, id);
    if (!cost) continue;
    out.AddRow({{view.GetPaperTypeName(cost->PaperID)},
                {view.GetPaperFormat(cost->PaperID)},
                {cost->GrayCost.Format(), u"right", true},
                {cost->ColorCost.Format(), u"right", true},
                {cost->DGrayCost.Format(), u"right", true},
                {cost->DColorCost.Format(), u"right", true}});
  }
  return out.Finish();
}

std::u16string CDbWeb30::UpdatePaperCost(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const PaperCostRecord* cached = FindCached(PaperCostCache.Get(), id);
  if (!cached) return std::u16string(kEmptyEnvelope);
  PaperCostRecord row = *cached;
  bool changed = false;
  const struct {
    const char16_t* name;
    CAmount PaperCostRecord::*field;
  } prices[] = {{u"graycost", &PaperCostRecord::GrayCost},
                {u"colorcost", &PaperCostRecord::ColorCost},
                {u"dgraycost", &PaperCostRecord::DGrayCost},
                {u"dcolorcost", &PaperCostRecord::DColorCost}};
  for (const auto& price : prices) {
    const std::u16string& text = ApiParam(params, price.name);
    if (!IsNumericText(text)) continue;
    const double value = WideTextToDouble(TrimWhitespace(text));
    if (!(value >= 0)) continue;
    (row.*price.field).FromDouble(value);
    changed = true;
  }
  if (!changed) return std::u16string(kEmptyEnvelope);
  if (!DbEngine.ChangePaperCost(static_cast<uint32_t>(row.PrinterID), static_cast<uint32_t>(row.PaperID), row.GrayCost,
                                row.ColorCost, row.DGrayCost, row.DColorCost)) {
    return StoreFailedReply();
  }
  PaperCostCache.Update([&](PaperCostMap& map) { map[static_cast<uint32_t>(id)] = row; });
  return std::u16string(kEmptyEnvelope);
}

std::u16string CDbWeb30::SetDefaultPaperCost(const ApiParamMap& params) {
  const int32_t printerId = WideTextToInt(ApiParam(params, u"printer_id"));
  if (!FindCached(PrinterCache.Get(), printerId)) return std::u16string(kNoPrinterReply);
  CopyPaperTypeCostsToPrinter(printerId);
  return std::u16string(kEmptyEnvelope);
}

std::u16string CDbWeb30::SetPaperCostToZero(const ApiParamMap& params) {
  const int32_t printerId = WideTextToInt(ApiParam(params, u"printer_id"));
  if (!FindCached(PrinterCache.Get(), printerId)) return std::u16string(kNoPrinterReply);
  ZeroPrinterPaperCosts(printerId);
  return std::u16string(kEmptyEnvelope);
}
