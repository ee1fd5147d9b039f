#include "Kestrum/DbWeb30/ListPage.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "common/Amount.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <limits>

namespace {

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

GridQuery ReadGridQuery(const ApiParamMap& params) {
  GridQuery query;
  query.Page = WideTextToInt(ApiParam(params, u"page"));
  if (query.Page == 0) query.Page = 1;
  query.Rows = WideTextToInt(ApiParam(params, u"rows"));
  query.SortIndex = ApiParam(params, u"sidx");
  query.SortDirection = ApiParam(params, u"sord") == u"desc" ? 0 : 1;
  query.Search = ApiParam(params, u"_search") == u"true";
  query.SearchField = ApiParam(params, u"searchField");
  query.SearchString = ApiParam(params, u"searchString");
  query.SearchOper = ApiParam(params, u"searchOper");
  return query;
}

GridPage PageObjectList(size_t count, int32_t page, int32_t rows) {
  const int64_t size = std::max(rows, 1);
  const int64_t total = static_cast<int64_t>(count);
  GridPage result;
  result.TotalRecords = Clamp32(total);
  result.TotalPages = Clamp32(total / size + (total % size != 0 ? 1 : 0));
  const int64_t first = (int64_t{page} - 1) * size;
  if (page >= 1 && first < total) {
    result.CurrentPage = page;
    result.First = static_cast<size_t>(first);
    result.End = static_cast<size_t>(std::min(total, first + size));
  }
  return result;
}

GridPage PagePrintLogList(size_t count, int32_t page, int32_t rows) {
  const int64_t size = std::max(rows, 1);
  const int64_t total = static_cast<int64_t>(count);
  GridPage result;
  result.TotalRecords = Clamp32(total);
  result.TotalPages = Clamp32(total / size + (total % size != 0 ? 1 : 0));
  // A page before the first is answered as asked, with no rows.
  if (page < 1) {
    result.CurrentPage = page;
    return result;
  }
  if (total == 0) return result;
  const int64_t current = std::min<int64_t>(page, result.TotalPages);
  result.CurrentPage = static_cast<int32_t>(current);
  result.First = static_cast<size_t>((current - 1) * size);
  result.End = static_cast<size_t>(std::min(total, current * size));
  return result;
}

std::u16string GridPageReplyHead(const GridPage& page, bool request, std::u16string_view plural) {
  std::u16string head = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n";
  if (request) head += u"\t\t<request>true</request>\r\n";
  head += u"\t\t<currentpage>" + IntToText(page.CurrentPage) + u"</currentpage>\r\n";
  head += u"\t\t<totalpages>" + IntToText(page.TotalPages) + u"</totalpages>\r\n";
  head += u"\t\t<totalrecords>" + IntToText(page.TotalRecords) + u"</totalrecords>\r\n";
  head += u"\t<";
  head += plural;
  head += u">\r\n";
  return head;
}

std::u16string GridPageReplyTail(std::u16string_view plural) {
  std::u16string tail = u"\t</";
  tail += plural;
  tail += u">\r\n</velmo30>";
  return tail;
}

std::u16string GridCell(std::u16string_view name, std::u16string_view text) {
  std::u16string cell = u"<";
  cell += name;
  cell += u">";
  cell += XmlCellText(text);
  cell += u"</";
  cell += name;
  cell += u">";
  return cell;
}

std::u16string GridTextCell(std::u16string_view name, std::u16string_view text) {
  return u"<" + std::u16string(name) + u">" + GridText(text) + u"</" + std::u16string(name) + u">";
}

std::u16string GridCellCData(std::u16string_view name, std::u16string_view html) {
  std::u16string cell = u"<";
  cell += name;
  cell += u">";
  cell += CXmlDocument::WrapCData(XmlSafeChars(html));
  cell += u"</";
  cell += name;
  cell += u">";
  return cell;
}

namespace {

struct ColumnName {
  const char16_t* name;
  int32_t code;
};

constexpr ColumnName kLogColumns[] = {{u"date", 7},      {u"printer", 8},   {u"paper", 9},     {u"printed", 10},
                                      {u"rejected", 11}, {u"cost", 12},     {u"document", 13}, {u"color", 14},
                                      {u"duplex", 15},   {u"size", 16},     {u"result", 17},   {u"user", 18},
                                      {u"computer", 19}, {u"server", 20}};
constexpr ColumnName kAccountColumns[] = {{u"enabled", 3}, {u"balance", 4}, {u"quota", 5}, {u"restriction", 6}};
constexpr ColumnName kPrinterSearchColumns[] = {{u"computer", 19}, {u"monitored", 30}, {u"status", 31}, {u"network", 32}};
constexpr ColumnName kPrinterSortColumns[] = {{u"computer", 19}, {u"monitored", 31}, {u"status", 32}, {u"network", 33}};
constexpr ColumnName kServerColumns[] = {{u"server", 1}, {u"enabled", 3}, {u"printers", 8}};
constexpr ColumnName kPaperColumns[] = {{u"type", 1},       {u"format", 21},    {u"graycost", 22},
                                        {u"colorcost", 23}, {u"dgraycost", 24}, {u"dcolorcost", 25}};
constexpr ColumnName kCardColumns[] = {{u"code", 1},     {u"value", 12},    {u"user", 18},  {u"computer", 19},
                                       {u"isused", 26},  {u"created", 27},  {u"used", 28},  {u"expired", 29}};

template <size_t N>
bool FindColumn(const ColumnName (&table)[N], std::u16string_view name, int32_t& code) {
  for (const auto& column : table) {
    if (name == column.name) {
      code = column.code;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t GridColumnCode(int32_t kind, std::u16string_view name, bool sort) {
  int32_t code = 1;
  switch (kind) {
    case 3:
      code = 7;
      FindColumn(kLogColumns, name, code);
      return code;
    case 1:
    case 5:
      if (name == (kind == 1 ? u"user" : u"computer")) return 1;
      if (name == u"group") return 2;
      FindColumn(kAccountColumns, name, code);
      return code;
    case 2:
      if (name == u"group") return 1;
      FindColumn(kAccountColumns, name, code);
      return code;
    case 4:
      if (name == u"printer") return 1;
      if (name == u"group") return 2;
      if (FindColumn(kAccountColumns, name, code)) return code;
      if (sort) {
        FindColumn(kPrinterSortColumns, name, code);
      } else {
        FindColumn(kPrinterSearchColumns, name, code);
      }
      return code;
    case 6: FindColumn(kServerColumns, name, code); return code;
    case 7:
    case 9: FindColumn(kPaperColumns, name, code); return code;
    case 8:
      if (sort && name == u"id") return 30;
      FindColumn(kCardColumns, name, code);
      return code;
    default: return code;
  }
}
