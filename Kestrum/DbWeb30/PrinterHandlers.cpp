// Printer administration: the printer list, one printer's settings, their change and the
// inline actions of the list ("/queryprinters", "/queryprinter", "/updateprinter",
// "/editprinter").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrinterStatusText.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "common/Translation.h"

#include <ctime>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

std::u16string Element(std::u16string_view name, std::u16string_view value) {
  std::u16string text = u"<";
  text += name;
  text += u">";
  text += value;
  text += u"</";
  text += name;
  text += u">";
  return text;
}

std::u16string Flag(int32_t value) { return value == 1 ? u"1" : u"0"; }

// "%.3f" of an amount in currency units.
std::u16string PriceText(CAmount amount) { return Format(u"%.3f", static_cast<double>(amount.value) / 1000.0); }

// Local time as "%FT%T".
std::u16string IsoLocalTime(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
}

std::u16string StatusText(const ListCaches& view, const PrinterRecord& printer) {
  return printer.Networked == 1 ? view.FormatSnmpPrinterStatus(printer.Status, printer.StatusJob)
                                : view.FormatSpoolerPrinterStatus(printer.Status, printer.StatusJob);
}

std::u16string PrinterLinkText(const PrinterRecord& printer) {
  return TrimWhitespace(printer.alias).empty() ? printer.Name : printer.alias;
}

bool StorePrinter(CDbEngine& engine, uint32_t id, const PrinterRecord& p) {
  return engine.ChangePrinter(id, static_cast<uint32_t>(p.GroupID), static_cast<uint32_t>(p.ComputerID),
                              static_cast<uint32_t>(p.QuotaID), static_cast<uint32_t>(p.RestrictionID), p.Name,
                              p.Enabled, p.Monitored, p.Networked, p.alias, p.pct, p.pcsgc, p.pcscc, p.pcsdd, p.pcqgc,
                              p.pcqcc, p.pcqdd, p.pclgc, p.pclcc, p.pcldd, p.bw, p.hv, p.ig, p.cntrst, p.svimgs);
}

// A numeric parameter's integer reading, when it is numeric text.
bool NumericInt(const ApiParamMap& params, const std::u16string& name, int32_t& value) {
  const std::u16string& text = ApiParam(params, name);
  if (text.empty() || !IsNumericText(text)) return false;
  value = WideTextToInt(TrimWhitespace(text));
  return true;
}

bool NumericDouble(const ApiParamMap& params, const std::u16string& name, double& value) {
  const std::u16string& text = ApiParam(params, name);
  if (text.empty() || !IsNumericText(text)) return false;
  value = WideTextToDouble(TrimWhitespace(text));
  return true;
}

}  // namespace

std::u16string CDbWeb30::StoreFailedReply() {
  return std::u16string(kDeclaration) + u"<velmo30><error>" +
         XmlCellText(Translate(u"The change could not be stored", u"The change could not be stored", false)) +
         u"</error></velmo30>\r\n";
}

std::u16string CDbWeb30::ChangedReply(bool failed, bool attempted, const CacheReloadFlags& reloads,
                                      const std::u16string& reply) {
  if (!failed || attempted) ReloadChanged(reloads);
  return failed ? StoreFailedReply() : reply;
}

void CDbWeb30::RequestNetworkPrintersRefresh() {
  CGlobalMutexLock lock(u"UpdateNetworkPrintersStatus");
  NetworkPrintersRefresh = 1;
}

std::vector<int32_t> CDbWeb30::SelectPrinters(const ListCaches& view, const GridQuery& query) const {
  std::vector<int32_t> ids;
  for (const auto& [id, printer] : *view.Printers) {
    if (printer.Removed == 0) ids.push_back(static_cast<int32_t>(id));
  }
  view.SortObjectIds(ids, kGridPrinters, query.SortDirection, GridColumnCode(kGridPrinters, query.SortIndex, true));
  if (query.Search) {
    view.FilterObject(ids, kGridPrinters, GridColumnCode(kGridPrinters, query.SearchField, false), query.SearchOper,
                      query.SearchString);
  }
  return ids;
}

std::u16string CDbWeb30::QueryPrinters(const ApiParamMap& params) {
  RequestNetworkPrintersRefresh();
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(PrintersPageSize, ApiParam(params, u"rows"));
  const std::vector<int32_t> ids = SelectPrinters(view, query);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);

  const std::u16string yes = view.Translate(u"Yes", u"Yes");
  const std::u16string no = view.Translate(u"No", u"No");
  const std::u16string none = view.Translate(u"None", u"None");
  std::u16string reply = GridPageReplyHead(page, true, u"printers");
  for (size_t i = page.First; i < page.End; ++i) {
    const int32_t id = ids[i];
    const PrinterRecord* printer = FindCached(view.Printers, id);
    if (!printer) continue;
    const std::u16string linkText = PrinterLinkText(*printer);
    const std::u16string name =
        MakeObjectLinkCData(view.IsNetworkPrinter(id) ? kLinkNetworkPrinter : kLinkPrinter, id, linkText, u"\"");

    std::u16string computer;
    if (const auto* c = FindCached(view.Computers, printer->ComputerID)) {
      computer = MakeObjectLinkCData(kLinkComputer, printer->ComputerID, c->Name, u"\"");
    } else {
      computer = MakeObjectLinkCData(kLinkComputer, 0,
                                     printer->Networked == 1 ? view.Translate(u"Network", u"Network") : none, u"\"");
    }
    std::u16string group;
    if (const auto* g = FindCached(view.Groups, printer->GroupID)) {
      group = MakeObjectLinkCData(kLinkGroup, printer->GroupID, g->Name, u"\"");
    } else {
      group = MakeObjectLinkCData(kLinkGroup, 0, none, u"\"");
    }
    std::u16string balance, quota, restriction;
    if (printer->QuotaID != 0) {
      if (const auto* q = FindCached(view.Quotas, printer->QuotaID)) {
        balance = q->Account.Format();
        quota = XmlCellText(view.Engine->GetQuotaDescription(*q));
      }
    }
    if (printer->RestrictionID != 0) {
      if (const auto* r = FindCached(view.Restrictions, printer->RestrictionID)) {
        restriction = XmlCellText(view.Engine->GetRestrictionShortDescription(*r));
      }
    }
    int32_t counter = 0;
    DbEngine.GetPrintCounter(kGridPrinters, id, printer->cntrst, counter);
    std::u16string reset;
    TimeToText(printer->cntrst, reset, 0);

    reply += u"\t\t<printer>";
    reply += Element(u"id", IntToText(id));
    reply += Element(u"name", name);
    reply += Element(u"computer", computer);
    reply += Element(u"group", group);
    reply += Element(u"enabled", printer->Enabled == 1 ? yes : no);
    reply += Element(u"monitored", printer->Monitored == 1 ? yes : no);
    reply += Element(u"balance", balance);
    reply += Element(u"quota", quota);
    reply += Element(u"restriction", restriction);
    reply += Element(u"status", StatusText(view, *printer));
    reply += Element(u"network", printer->Networked == 1 ? yes : no);
    reply += Element(u"counter", IntToText(counter));
    reply += Element(u"counter_reset", reset);
    reply += u"</printer>\r\n";
  }
  reply += GridPageReplyTail(u"printers");
  return reply;
}

std::u16string CDbWeb30::QueryPrintersExport(const ApiParamMap& params, std::u16string& downloadName) {
  RequestNetworkPrintersRefresh();
  const ListCaches view = ListView();
  const std::vector<int32_t> ids = SelectPrinters(view, ReadGridQuery(params));
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = html ? u"printers.html" : u"printers.csv";

  const std::u16string yes = view.Translate(u"Yes", u"Yes");
  const std::u16string no = view.Translate(u"No", u"No");
  const std::vector<std::u16string> headers{
      view.Translate(u"Num", u"#"),          view.Translate(u"Name", u"Name"),
      view.Translate(u"Group", u"Group"),    view.Translate(u"Computer", u"Computer"),
      view.Translate(u"Enabled", u"Enabled"), view.Translate(u"Monitored", u"Monitored"),
      view.Translate(u"Network", u"Network"), view.Translate(u"Balance", u"Balance"),
      view.Translate(u"Quota", u"Quota"),    view.Translate(u"Restriction", u"Restriction")};
  CListExport out(html, u"Printers", view.Translate(u"Print", u"Print"), u"Printers<br>", headers);
  for (int32_t id : ids) {
    const PrinterRecord* p = FindCached(view.Printers, id);
    if (!p) continue;
    const auto* group = FindCached(view.Groups, p->GroupID);
    const auto* computer = FindCached(view.Computers, p->ComputerID);
    std::u16string balance, quota, restriction;
    if (const auto* q = p->QuotaID ? FindCached(view.Quotas, p->QuotaID) : nullptr) {
      balance = q->Account.Format();
      quota = view.Engine->GetQuotaDescription(*q);
    }
    if (const auto* r = p->RestrictionID ? FindCached(view.Restrictions, p->RestrictionID) : nullptr) {
      restriction = view.Engine->GetRestrictionDescription(*r);
    }
    out.AddRow({{p->Name},
                {group ? group->Name : std::u16string()},
                {computer ? computer->Name : std::u16string()},
                {p->Enabled == 1 ? yes : no, u"center"},
                {p->Monitored == 1 ? yes : no, u"center"},
                {p->Networked == 1 ? yes : no, u"center"},
                {AmountTextOrZero(balance), u"right", true},
                {quota},
                {restriction}});
  }
  return out.Finish();
}

std::u16string CDbWeb30::QueryPrinter(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const ListCaches view = ListView();
  const PrinterRecord* p = FindCached(view.Printers, id);
  if (!p) return std::u16string(kEmptyEnvelope);

  int32_t counter = 0;
  DbEngine.GetPrintCounter(kGridPrinters, id, p->cntrst, counter);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30><printer>";
  reply += Element(u"name", XmlCellText(p->Name));
  reply += Element(u"groupid", IntToText(p->GroupID));
  reply += Element(u"computerid", IntToText(p->ComputerID));
  reply += Element(u"quotaid", IntToText(p->QuotaID));
  reply += Element(u"restrictionid", IntToText(p->RestrictionID));
  reply += Element(u"enabled", Flag(p->Enabled));
  reply += Element(u"monitored", Flag(p->Monitored));
  reply += Element(u"removed", Flag(p->Removed));
  reply += Element(u"status", StatusText(view, *p));
  reply += Element(u"network", Flag(p->Networked));
  reply += Element(u"alias", XmlCellText(p->alias));
  reply += Element(u"bw", Flag(p->bw));
  reply += Element(u"hv", Flag(p->hv));
  reply += Element(u"ig", Flag(p->ig));
  reply += Element(u"pct", IntToText(p->pct));
  reply += Element(u"pcsgc", PriceText(p->pcsgc));
  reply += Element(u"pcscc", PriceText(p->pcscc));
  reply += Element(u"pcsdd", IntToText(p->pcsdd));
  reply += Element(u"pcqgc", PriceText(p->pcqgc));
  reply += Element(u"pcqcc", PriceText(p->pcqcc));
  reply += Element(u"pcqdd", IntToText(p->pcqdd));
  reply += Element(u"pclgc", PriceText(p->pclgc));
  reply += Element(u"pclcc", PriceText(p->pclcc));
  reply += Element(u"pcldd", IntToText(p->pcldd));
  reply += Element(u"counter", IntToText(counter));
  reply += Element(u"counter_reset", IsoLocalTime(p->cntrst));
  reply += Element(u"svimgs", Flag(p->svimgs));
  reply += u"</printer></velmo30>\r\n";
  return reply;
}

bool CDbWeb30::IsOnWord(std::u16string_view value) {
  if (value == u"1") return true;
  // Keys are looked up without regard to case, so "yes" and "Yes" both give the capitalised
  // word; its lower-case form ("yes" in English) is the other word that turns a switch on.
  const std::u16string yes = Translate(u"Yes", u"Yes", false);
  if (value == yes) return true;
  std::u16string lower = yes;
  if (!lower.empty() && lower[0] >= u'A' && lower[0] <= u'Z') lower[0] = static_cast<char16_t>(lower[0] - u'A' + u'a');
  return value == lower || value == u"Yes" || value == u"yes";
}

std::u16string CDbWeb30::UpdatePrinter(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const ListCaches view = ListView();
  const PrinterRecord* cached = FindCached(view.Printers, id);
  if (!cached) return std::u16string(kEmptyEnvelope);

  PrinterRecord p = *cached;
  QuotaRecord quota;
  if (const auto* q = FindCached(view.Quotas, p.QuotaID)) quota = *q;
  bool printerChanged = false;
  bool quotaChanged = false;
  auto has = [&](const char16_t* name) { return !ApiParam(params, name).empty(); };

  if (has(u"enabled")) {
    p.Enabled = IsOnWord(ApiParam(params, u"enabled")) ? 1 : 0;
    printerChanged = true;
  }
  if (has(u"Monitored")) {
    p.Monitored = IsOnWord(ApiParam(params, u"Monitored")) ? 1 : 0;
    printerChanged = true;
  }
  if (has(u"monitored")) {
    p.Monitored = ApiParam(params, u"monitored") == u"1" ? 1 : 0;
    printerChanged = true;
  }
  if (has(u"alias")) {
    p.alias = TrimWhitespace(ApiParam(params, u"alias"));
    printerChanged = true;
  }
  int32_t number = 0;
  double amount = 0;
  const struct {
    const char16_t* name;
    int32_t PrinterRecord::*field;
  } switches[] = {{u"bw", &PrinterRecord::bw}, {u"hv", &PrinterRecord::hv}, {u"ignored", &PrinterRecord::ig}};
  for (const auto& s : switches) {
    if (NumericInt(params, s.name, number)) {
      p.*s.field = number != 0 ? 1 : 0;
      printerChanged = true;
    }
  }
  if (has(u"counterreset")) {
    p.cntrst = Now();
    printerChanged = true;
  }
  if (has(u"pct")) {
    const std::u16string& pct = ApiParam(params, u"pct");
    if (pct == u"0" || pct == u"1" || pct == u"2" || pct == u"3") p.pct = pct[0] - u'0';
    printerChanged = true;
  }
  const struct {
    const char16_t* name;
    CAmount PrinterRecord::*field;
  } prices[] = {{u"pcsgc", &PrinterRecord::pcsgc}, {u"pcscc", &PrinterRecord::pcscc},
                {u"pcqgc", &PrinterRecord::pcqgc}, {u"pcqcc", &PrinterRecord::pcqcc},
                {u"pclgc", &PrinterRecord::pclgc}, {u"pclcc", &PrinterRecord::pclcc}};
  for (const auto& price : prices) {
    if (NumericDouble(params, price.name, amount) && amount >= 0) {
      (p.*price.field).FromDouble(amount);
      printerChanged = true;
    }
  }
  const struct {
    const char16_t* name;
    int32_t PrinterRecord::*field;
  } discounts[] = {{u"pcsdd", &PrinterRecord::pcsdd}, {u"pcqdd", &PrinterRecord::pcqdd}, {u"pcldd", &PrinterRecord::pcldd}};
  for (const auto& discount : discounts) {
    if (NumericInt(params, discount.name, number) && number >= 0 && number <= 100) {
      p.*discount.field = number;
      printerChanged = true;
    }
  }
  if (NumericInt(params, u"svimgs", number)) {
    p.svimgs = number != 0 ? 1 : 0;
    printerChanged = true;
  }
  if (NumericInt(params, u"groupid", number) && (number == 0 || FindCached(view.Groups, number))) {
    p.GroupID = number;
    printerChanged = true;
  }
  if (NumericInt(params, u"computerid", number) && (number == 0 || FindCached(view.Computers, number))) {
    p.ComputerID = number;
    printerChanged = true;
  }
  for (const char16_t* name : {u"Balance", u"account"}) {
    if (NumericDouble(params, name, amount)) {
      quota.Account.FromDouble(amount);
      quotaChanged = true;
    }
  }

  bool failed = false;
  if (quotaChanged) {
    if (DbEngine.ChangeQuota(static_cast<uint32_t>(p.QuotaID), quota.Account, quota.AccountType, quota.IsUpdate,
                             quota.UpdateType, quota.UpdateMuch, quota.UpdateWhen)) {
      QuotaCache.Update([&](QuotaMap& map) { map[static_cast<uint32_t>(p.QuotaID)] = quota; });
    } else {
      failed = true;
    }
  }
  if (printerChanged) {
    if (StorePrinter(DbEngine, static_cast<uint32_t>(id), p)) {
      const bool serverChanged = p.ComputerID != cached->ComputerID;
      PrinterCache.Update([&](PrinterMap& map) { map[static_cast<uint32_t>(id)] = p; });
      // The print-server cache is derived from the printers' computers.
      if (serverChanged) {
        CacheReloadFlags flags;
        flags.ReloadPrintServers = 1;
        ReloadChanged(flags);
      }
    } else {
      failed = true;
    }
  }
  return failed ? StoreFailedReply() : std::u16string(kEmptyEnvelope);
}

std::u16string CDbWeb30::EditPrinter(const ApiParamMap& params) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const std::u16string& oper = ApiParam(params, u"oper");
  if (oper == u"del") {
    if (id <= 0) return std::u16string(kEmptyEnvelope);
    if (!RemovePrinterLogged(id, GetPrinterFullName(id))) return std::u16string(kEmptyEnvelope);
    CacheReloadFlags flags;
    flags.ReloadPrinters = 1;
    ReloadChanged(flags);
  } else if (oper == u"counterreset") {
    if (id <= 0) return std::u16string(kEmptyEnvelope);
    PrinterRecord stored;
    // The row read leaves the network flag as set here; without it the store would turn a
    // network printer into a spooler printer.
    if (const PrinterRecord* cached = FindCached(PrinterCache.Get(), id)) stored.Networked = cached->Networked;
    if (!DbEngine.QuickGetPrinter(id, stored)) return std::u16string(kEmptyEnvelope);
    stored.cntrst = Now();
    if (!StorePrinter(DbEngine, static_cast<uint32_t>(id), stored)) return StoreFailedReply();
    PrinterCache.Update([&](PrinterMap& map) {
      auto found = map.find(static_cast<uint32_t>(id));
      if (found != map.end()) found->second.cntrst = stored.cntrst;
    });
  }
  return std::u16string(kEmptyEnvelope);
}
