// Prepaid cards for administrators: the card list, a batch of new cards, their removal and the
// printable or CSV export ("/querypaidcards", "/createpaidcards", "/removepaidcards",
// "/querypaidcardsexport").
#include "Kestrum/DbWeb30/AdminRequest.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/TextNumber.h"
#include "platform/random/RandomBytes.h"

#include <cstring>
#include <ctime>
#include <set>

namespace {

constexpr int kMaxCardsPerRequest = 100;
// Draws per card before the request gives up on it; a clash of 48 random bits is already rare.
constexpr int kCodeAttempts = 8;

// Twelve upper-case hexadecimal digits from the kernel's random source; empty when it fails.
std::u16string NewCardCode() {
  unsigned char bytes[6];
  if (!FillRandomBytes(bytes, sizeof bytes)) return {};
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string code;
  for (unsigned char b : bytes) {
    code += kHex[b >> 4];
    code += kHex[b & 15];
  }
  return code;
}

std::u16string Day(time_t value) {
  std::u16string text;
  DateToText(value, text);
  return text;
}

// The sort column of the card grid: the id unless sidx names another column.
int32_t CardSortColumn(std::u16string_view sidx) {
  const int32_t code = GridColumnCode(kGridPaidCards, sidx, true);
  return code == 1 && sidx != u"code" ? 30 : code;
}

}  // namespace

namespace {

// One card row of the list and of the creation reply.
std::u16string CardRow(const ListCaches& view, int32_t id, const PaidCardRecord& card, const std::u16string& yes,
                       const std::u16string& no, const std::u16string& undefined) {
  const bool used = card.IsUsed == 1;
  std::u16string row = u"\t\t<paidcard>";
  row += AdminElement(u"id", IntToText(id));
  row += AdminElement(u"code", XmlCellText(card.CardCode));
  row += AdminElement(u"value", card.PCValue.Format());
  row += AdminElement(u"isused", used ? yes : no);
  row += AdminElement(u"user", used && card.UserID > 0 ? XmlCellText(view.GetUserNameById(card.UserID)) : undefined);
  row += AdminElement(u"computer",
                      used && card.ComputerID > 0 ? XmlCellText(view.GetComputerNameById(card.ComputerID)) : undefined);
  row += AdminElement(u"created", Day(card.Created));
  row += AdminElement(u"used", used ? Day(card.Used) : undefined);
  row += AdminElement(u"expired", Day(card.Expired));
  row += u"</paidcard>\r\n";
  return row;
}

std::u16string GreyPlaceholder(std::u16string_view word) {
  return u"<![CDATA[<font color=\"#C0C0C0\">" + HtmlCellText(word) + u"</font>]]>";
}

std::vector<int32_t> SortedCards(const ListCaches& view, std::vector<int32_t> ids, const GridQuery& query) {
  view.SortObjectIds(ids, kGridPaidCards, query.SortDirection, CardSortColumn(query.SortIndex));
  if (query.Search) {
    view.FilterObject(ids, kGridPaidCards, GridColumnCode(kGridPaidCards, query.SearchField, false),
                      query.SearchOper, query.SearchString);
  }
  return ids;
}

}  // namespace

std::u16string CDbWeb30::QueryPaidCards(const ApiParamMap& params) {
  const ListCaches view = ListView();
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(PaidCardsPageSize, ApiParam(params, u"rows"));
  std::vector<int32_t> all;
  for (const auto& [id, card] : *view.PaidCards) all.push_back(static_cast<int32_t>(id));
  const std::vector<int32_t> ids = SortedCards(view, std::move(all), query);
  const GridPage page = PageObjectList(ids.size(), query.Page, rows);

  const std::u16string yes = XmlCellText(Translate(u"Yes", u"Yes", false));
  const std::u16string no = XmlCellText(Translate(u"No", u"No", false));
  const std::u16string undefined = GreyPlaceholder(u"Undefined");
  std::u16string reply = GridPageReplyHead(page, true, u"paidcards");
  for (size_t i = page.First; i < page.End; ++i) {
    if (const PaidCardRecord* card = FindCached(view.PaidCards, ids[i]))
      reply += CardRow(view, ids[i], *card, yes, no, undefined);
  }
  reply += GridPageReplyTail(u"paidcards");
  return reply;
}

std::u16string CDbWeb30::CreatePaidCards(const ApiParamMap& params) {
  int32_t count = WideTextToInt(ApiParam(params, u"count"));
  count = count < 1 ? 1 : count > kMaxCardsPerRequest ? kMaxCardsPerRequest : count;
  CAmount value;
  value.FromDouble(WideTextToDouble(ApiParam(params, u"cost")));
  if (value.value <= 0) value.value = 10000;
  if (value.value > 1000000) value.value = 1000000;
  time_t expired = Now() + 30 * 24 * 3600;
  ParseDateText(ApiParam(params, u"expired"), expired);

  // Codes are checked against the cards known and those made in this request; the store's
  // unique index has the last word, and a code it refuses is drawn again, a bounded number of
  // times.
  std::set<std::u16string> taken;
  for (const auto& [id, card] : *PaidCardCache.Get()) taken.insert(card.CardCode);
  std::vector<uint32_t> made;
  bool failed = false;
  for (int32_t n = 0; n < count; ++n) {
    uint32_t id = 0;
    for (int attempt = 0; attempt < kCodeAttempts && id == 0; ++attempt) {
      const std::u16string code = NewCardCode();
      if (code.empty()) break;
      if (!taken.insert(code).second) continue;
      id = DbEngine.AddNewPaidCard(code, value, expired);
    }
    if (id == 0) {
      failed = true;
      break;
    }
    made.push_back(id);
  }
  ReloadCache(kCachePaidCards);
  if (failed && made.empty()) return StoreFailedReply();

  const ListCaches view = ListView();
  const std::u16string yes = XmlCellText(Translate(u"Yes", u"Yes", false));
  const std::u16string no = XmlCellText(Translate(u"No", u"No", false));
  const std::u16string undefined = GreyPlaceholder(Translate(u"Undefined", u"Undefined", false));
  std::u16string reply(kAdminDeclaration);
  reply += u"<velmo30>\r\n\t<paidcards>\r\n";
  for (uint32_t id : made) {
    if (const PaidCardRecord* card = FindCached(view.PaidCards, id))
      reply += CardRow(view, static_cast<int32_t>(id), *card, yes, no, undefined);
  }
  reply += u"\t</paidcards>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::RemovePaidCards(const ApiParamMap& params) {
  for (const std::u16string& piece : AdminListEntries(ApiParam(params, u"card_ids"), u",")) {
    const int32_t id = WideTextToInt(piece);
    if (id > 0) DbEngine.RemovePaidCard(static_cast<uint32_t>(id));
  }
  ReloadCache(kCachePaidCards);
  return std::u16string(kAdminDeclaration) + u"<velmo30><results id = \"\" info = \"\"/></velmo30>";
}

std::u16string CDbWeb30::QueryPaidCardsExport(const ApiParamMap& params, std::u16string& downloadName) {
  const ListCaches view = ListView();
  const std::u16string& kind = ApiParam(params, u"exportype");
  const bool html = kind == u"html";
  const std::u16string& selection = ApiParam(params, u"card_ids");
  std::vector<int32_t> ids;
  if (selection == u"all") {
    // The printable page is for handing out cards: only those still unused. The CSV lists all.
    std::vector<int32_t> all;
    for (const auto& [id, card] : *view.PaidCards) {
      if (!html || card.IsUsed == 0) all.push_back(static_cast<int32_t>(id));
    }
    PageSizes.Use(PaidCardsPageSize, ApiParam(params, u"rows"));
    ids = SortedCards(view, std::move(all), ReadGridQuery(params));
  } else {
    for (const std::u16string& piece : AdminListEntries(selection, u",")) {
      const int32_t id = WideTextToInt(piece);
      const PaidCardRecord* card = FindCached(view.PaidCards, id);
      if (card && card->IsUsed == 0) ids.push_back(id);
    }
  }
  downloadName = html ? u"paidcards.html" : u"paidcards.csv";

  auto text = [this](const char16_t* key, const char16_t* fallback) {
    return Translate(key, fallback, false);
  };
  std::u16string out;
  if (html) {
    const std::u16string title = HtmlCellText(text(u"PrePaid_Card", u"PrePaid Card"));
    const std::u16string valueWord = HtmlCellText(text(u"Value", u"Value"));
    const std::u16string numberWord = HtmlCellText(text(u"Card_Number", u"Card Number"));
    const std::u16string validWord = HtmlCellText(text(u"Valid_to", u"Valid to"));
    out = u"\r\n\t\t\t\t\t<html><head><meta content=\"text/html; charset=utf-8\" http-equiv=\"Content-Type\">"
          u"\t\t\t\t\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
          u"\t\t\t\t\t<title></title></head><body>\n\t\t\t\t\t<table border=\"1\" width=\"100%\" "
          u"cellpadding=\"15\" bordercolor=\"#000000\" cellspacing=\"0\">\n";
    const std::u16string cellHead = u"<td><b><font face=\"Verdana\" size=\"5\">" + title +
                                    u"</font></b><p><font face=\"Verdana\" size=\"4\">" + valueWord + u": ";
    size_t written = 0;
    for (int32_t id : ids) {
      const PaidCardRecord* card = FindCached(view.PaidCards, id);
      if (!card) continue;
      if (written % 2 == 0) out += u"<tr>";
      char day[64] = {0};
      struct tm local {};
      localtime_r(&card->Expired, &local);
      strftime(day, sizeof day, "%x", &local);
      out += cellHead + card->PCValue.Format() + u"</font></p><p><font face=\"Verdana\" size=\"4\">" + numberWord +
             u": " + HtmlCellText(card->CardCode) + u"</font></p><p><font face=\"Verdana\" size=\"4\">" + validWord +
             u": " + HtmlCellText(std::u16string(day, day + strlen(day))) + u"</font></td>";
      if (written % 2 == 1) out += u"</tr>";
      ++written;
    }
    if (written % 2 == 1) {
      out += cellHead + u"</font></p><p><font face=\"Verdana\" size=\"4\">" + numberWord +
             u":&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
             u"</font></p><p><font face=\"Verdana\" size=\"4\">" +
             validWord + u":      </font></td></tr>";
    }
    out += u"\r\n</table></body></html>";
  } else if (kind == u"csv") {
    const std::u16string undefined = text(u"Undefined", u"Undefined");
    const std::u16string activated = text(u"Activated", u"Activated");
    const std::u16string waiting = text(u"Waiting", u"Waiting");
    for (int32_t id : ids) {
      const PaidCardRecord* card = FindCached(view.PaidCards, id);
      if (!card) continue;
      const bool used = card->IsUsed == 1;
      out += CsvCellText(card->CardCode) + u"," + CsvCellText(card->PCValue.Format()) + u"," +
             CsvCellText(used ? activated : waiting) + u"," +
             CsvCellText(used && card->UserID != 0 ? view.GetUserNameById(card->UserID) : undefined) + u"," +
             CsvCellText(used && card->ComputerID != 0 ? view.GetComputerNameById(card->ComputerID) : undefined) +
             u"," + Day(card->Created) + u"," + (used ? Day(card->Used) : CsvCellText(undefined)) + u"," +
             Day(card->Expired) + u"\r\n";
    }
  }
  return out;
}
