// The list parameters that every list request shares, the page cut out of a sorted and
// searched list, and the frame of the page reply.
#pragma once

#include "Kestrum/http/HttpBackend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The list parameters of one request as read from its parameter map.
struct GridQuery {
  int32_t Page = 1;        // 1-based; 0, empty or not a number reads as 1
  int32_t Rows = 0;        // as sent; 0 asks for the list's remembered page size
  std::u16string SortIndex;  // sidx
  int32_t SortDirection = 1;  // 0 for "desc", else 1 (ascending)
  bool Search = false;        // _search is exactly "true"
  std::u16string SearchField;
  std::u16string SearchString;
  std::u16string SearchOper;
};

GridQuery ReadGridQuery(const ApiParamMap& params);

// One page of a list: the rows [First, End) of the list and the numbers of the reply.
struct GridPage {
  int32_t CurrentPage = 0;
  int32_t TotalPages = 0;
  int32_t TotalRecords = 0;
  size_t First = 0;
  size_t End = 0;
};

// The page of an object list: the current page is the requested one when a row falls on it,
// else 0. rows is the page size the handler settled on; below 1 it counts as 1.
GridPage PageObjectList(size_t count, int32_t page, int32_t rows);
// The page of a print-log list: a page beyond the last is lowered to the last; an empty list
// gives page 0 and no rows; a page below 1 is reported as asked, with no rows.
GridPage PagePrintLogList(size_t count, int32_t page, int32_t rows);

// The reply up to and including the list's opening tag ("\t<users>\r\n"); request adds the
// "<request>true</request>" line of the object lists.
std::u16string GridPageReplyHead(const GridPage& page, bool request, std::u16string_view plural);
// The list's closing tag and the end of the reply.
std::u16string GridPageReplyTail(std::u16string_view plural);
// One cell: "<name>" text "</name>" with the text escaped, or the HTML in a CDATA section.
std::u16string GridCell(std::u16string_view name, std::u16string_view text);
std::u16string GridCellCData(std::u16string_view name, std::u16string_view html);
// A plain-text cell beside HTML cells: its text through GridText (CellText.h).
std::u16string GridTextCell(std::u16string_view name, std::u16string_view text);

// The column code of a list's column name (sidx or searchField, compared exactly) for a list
// kind; an unknown name gives the kind's default: the date (7) for print-log lists, the name
// column (1) for the others. Printers sort their monitored, status and network columns under
// 31, 32 and 33 and search them under 30, 31 and 32; prepaid cards sort by "id" under 30.
int32_t GridColumnCode(int32_t kind, std::u16string_view name, bool sort);
