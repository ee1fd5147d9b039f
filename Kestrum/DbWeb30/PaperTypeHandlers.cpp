// The paper-type catalogue: its list, its download and the change of one type's four page
// prices ("/querypapertypes", "/querypapertypesexport", "/updatepapertype").
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "common/Amount.h"
#include "common/TextNumber.h"

namespace {

std::vector<int32_t> SelectPaperTypes(const ListCaches& view, const GridQuery& query) {
  std::vector<int32_t> ids;
  for (const auto& [id, type] : *view.PaperTypes) ids.push_back(static_cast<int32_t>(id));
  view.SortObjectIds(ids, kGridPaperTypes, query.SortDirection, GridColumnCode(kGridPaperTypes, query.SortIndex, true));
  if (query.Search) {
    view.FilterObject(ids, kGridPaperTypes, GridColumnCode(kGridPaperTypes, query.SearchField, false),
                      query.SearchOper, query.SearchString);
  }
  return ids;
}

// Largest price a request may set: the amount's range in currency units.
constexpr double kMaxPrice = 2147483.0;

}  // namespace

std::u16string CDbWeb30::QueryPaperTypes(const ApiParamMap& params) {
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(PaperTypesPageSize, ApiParam(params, u"rows"));
  const std::vector<int32_t> ids = SelectPaperTypes(view, query);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);
  std::u16string reply = GridPageReplyHead(page, true, u"papertypes");
  for (size_t i = page.First; i < page.End; ++i) {
    const PaperTypeRecord* t = FindCached(view.PaperTypes, ids[i]);
    if (!t) continue;
    reply += u"\t\t<papertype>" + AdminElement(u"id", IntToText(ids[i])) +
             AdminElement(u"type", XmlCellText(t->Name)) + AdminElement(u"format", XmlCellText(t->Format)) +
             AdminElement(u"graycost", t->GrayCost.Format()) + AdminElement(u"colorcost", t->ColorCost.Format()) +
             AdminElement(u"dgraycost", t->DGrayCost.Format()) +
             AdminElement(u"dcolorcost", t->DColorCost.Format()) + u"</papertype>\r\n";
  }
  reply += GridPageReplyTail(u"papertypes");
  return reply;
}

std::u16string CDbWeb30::QueryPaperTypesExport(const ApiParamMap& params, std::u16string& downloadName) {
  const ListCaches view = ListView();
  const std::vector<int32_t> ids = SelectPaperTypes(view, ReadGridQuery(params));
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = html ? u"papertypes.html" : u"papertypes.csv";
  auto text = [this](const char16_t* key, const char16_t* fallback) {
    return HtmlCellText(Translate(key, fallback, false));
  };
  const std::vector<std::u16string> headers{text(u"Num", u"#"),
                                            text(u"Type", u"Type"),
                                            text(u"Format", u"Format"),
                                            text(u"Gray_Cost", u"Gray Cost"),
                                            text(u"Color_Cost", u"Color Cost"),
                                            text(u"Double_Gray_Cost", u"Duplex Gray Cost"),
                                            text(u"Double_Color_Cost", u"Duplex Color Cost")};
  CListExport out(html, u"Paper Types", text(u"Print", u"Print"), text(u"Paper_Types", u"Paper Types") + u"<br>",
                  headers);
  for (int32_t id : ids) {
    const PaperTypeRecord* t = FindCached(view.PaperTypes, id);
    if (!t) continue;
    out.AddRow({{t->Name},
                {t->Format},
                {t->GrayCost.Format(), u"right", true},
                {t->ColorCost.Format(), u"right", true},
                {t->DGrayCost.Format(), u"right", true},
                {t->DColorCost.Format(), u"right", true}});
  }
  return out.Finish();
}

std::u16string CDbWeb30::UpdatePaperType(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const PaperTypeRecord* cached = FindCached(PaperTypeCache.Get(), id);
  if (!cached) return std::u16string(kEmptyEnvelope);
  PaperTypeRecord t = *cached;
  bool changed = false;
  const struct {
    const char16_t* name;
    CAmount PaperTypeRecord::*field;
  } prices[] = {{u"graycost", &PaperTypeRecord::GrayCost},
                {u"colorcost", &PaperTypeRecord::ColorCost},
                {u"dgraycost", &PaperTypeRecord::DGrayCost},
                {u"dcolorcost", &PaperTypeRecord::DColorCost}};
  for (const auto& price : prices) {
    double amount = 0;
    // A price beyond the amount's range would wrap; it is refused like a negative one.
    if (AdminNumericDouble(params, price.name, amount) && amount >= 0.0 && amount <= kMaxPrice) {
      (t.*price.field).FromDouble(amount);
      changed = true;
    }
  }
  if (!changed) return std::u16string(kEmptyEnvelope);
  const uint32_t key = static_cast<uint32_t>(id);
  if (!DbEngine.ChangePaperType(key, t.Name, t.Format, static_cast<uint32_t>(t.PaperID), t.GrayCost, t.ColorCost,
                                t.DGrayCost, t.DColorCost)) {
    return StoreFailedReply();
  }
  PaperTypeCache.Update([&](PaperTypeMap& map) { map[key] = t; });
  return std::u16string(kEmptyEnvelope);
}
