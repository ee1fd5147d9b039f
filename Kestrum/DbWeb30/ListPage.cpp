#include "Kestrum/DbWeb30/ListPage.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "common/Amount.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <limits>

namespace {

std::u16string Param(const ApiParamMap& params, const char16_t* name) {
  auto it = params.find(name);
  return it == params.end() ? std::u16string() : it->second;
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

GridQuery ReadGridQuery(const ApiParamMap& params) {
  GridQuery query;
  query.Page = WideTextToInt(Param(params, u"page"));
  if (query.Page == 0) query.Page = 1;
  query.Rows = WideTextToInt(Param(params, u"rows"));
  query.SortIndex = Param(params, u"sidx");
  query.SortDirection = Param(params, u"sord") == u"desc" ? 0 : 1;
  query.Search = Param(params, u"_search") == u"true";
  query.SearchField = Param(params, u"searchField");
  query.SearchString = Param(params, u"searchString");
  query.SearchOper = Param(params, u"searchOper");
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
  if (total == 0) return result;
  const int64_t current = std::clamp<int64_t>(page, 1, result.TotalPages);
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
