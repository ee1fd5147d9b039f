// The print-log pages every engine must answer as the list machinery answers them: a varied
// month of entries, and a table of sorts and searches checked page by page against the whole
// month sorted and searched in memory.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/PrintLogSelection.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <list>
#include <string>
#include <vector>

// Noon of a fixed day, so that every entry of a test falls on one day whatever the hour.
inline time_t LogCaseNoon(int year, int month, int day) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return mktime(&local);
}

// 60 entries of February 2024 by the users and on the printers given (ids the directory lacks
// among them): names, pages, costs, sizes, reasons, paper types, documents and times that tie
// and differ. Appended through the engine's own back end.
inline void LogVariedMonth(CDbEngine& engine, const uint32_t (&users)[4], const uint32_t (&printers)[4],
                           uint32_t computer) {
  const time_t base = LogCaseNoon(2024, 2, 10);
  // Case, a trailing blank, an empty name, letters past ASCII in both cases, CSV and formula text,
  // a character past U+FFFF (UTF-16 puts it before U+E000 to U+FFFF, code points after), the
  // wildcards of LIKE.
  const std::u16string documents[] = {u"Report.pdf", u"report.PDF", u"=cmd|calc", u"a, b \"c\".doc",
                                      u"zeta.txt",   u"zeta.txt ",  u"",          u"\u00e9t\u00e9.odt",
                                      u"\u00c9T\u00c9.ODT", u"\U0001F600.txt", u"50%_off\\x.pdf"};
  for (int i = 0; i < 60; ++i) {
    EntryRecord e;
    e.DTime = base + (i % 17) * 3600 * 24 + (i % 3) * 60;  // i and i + 51 share their time
    e.UserID = static_cast<int32_t>(users[i % 4]);
    e.ComputerID = static_cast<int32_t>(computer);
    e.PrinterID = static_cast<int32_t>(printers[(i / 2) % 4]);
    e.PaperTypeID = i % 5 == 0 ? 300 : 1 + i % 3;
    e.Status = i % 7 == 3 ? 2 : i % 3 == 0 ? 0 : 1;
    e.TotalPages = 1 + i % 6;
    e.Cost.value = (i % 9) * 250 - 250;
    e.Color = i % 2;
    e.Duplex = i % 3 == 1 ? 1 : 0;
    e.JobSize = (i % 8) * 524288;
    e.Reason = i % 4 == 0 ? 20 : 0;
    e.Document = documents[i % std::size(documents)];
    e.Datatype = u"RAW";
    const int32_t id = engine.GetDbType() == kDbSqlite ? engine.AppendToLogDbLite(e) : engine.AppendToLogDb(e);
    EXPECT_GT(id, 0);
  }
}

// Every sort both ways and a table of searches under three sorts give the rows, and every page
// the slice, of the list machinery's road: the whole month sorted and searched in memory, rows
// of equal keys in the log's order (time, then id).
inline void ExpectPagesMatchTheListMachinery(CDbWeb30& web) {
  const ApiParamMap february{{u"logperiod_id", u"3"}, {u"logperiod_from", u"2024-02-01"},
                             {u"logperiod_to", u"2024-02-29"}};
  const ListCaches view = web.ListView();
  std::list<EntryRecord> read;
  web.DbEngine.GetEntries(8, 0, 3, read, LogCaseNoon(2024, 2, 1), LogCaseNoon(2024, 2, 29));
  ASSERT_EQ(read.size(), 60u);
  const char16_t* columns[] = {u"date", u"printer", u"paper", u"printed", u"rejected", u"cost", u"document",
                               u"color", u"duplex", u"size", u"result", u"user", u"computer", u"server"};
  struct Search {
    const char16_t* field;
    const char16_t* oper;
    const char16_t* text;
  };
  const Search searches[] = {
      {u"user", u"cn", u"AL"},          {u"user", u"eq", u"unknown"},     {u"user", u"nc", u"b"},
      {u"printer", u"bw", u"\\\\ps"},   {u"printer", u"ew", u"JET"},      {u"server", u"eq", u""},
      {u"paper", u"ne", u"custom"},     {u"result", u"eq", u""},          {u"result", u"bn", u"o"},
      {u"printed", u"ge", u"3"},        {u"rejected", u"gt", u"0"},       {u"cost", u"lt", u"0.5"},
      {u"cost", u"eq", u"1.25"},        {u"cost", u"ne", u"abc"},         {u"size", u"le", u"1.5"},
      {u"size", u"gt", u"2"},           {u"document", u"cn", u"PDF"},     {u"document", u"ew", u".doc"},
      {u"document", u"lt", u"r"},       {u"document", u"ge", u"\u00e9"},  {u"color", u"eq", u"yes"},
      {u"duplex", u"bw", u"n"},         {u"date", u"bw", u"2024-02-1"},   {u"date", u"gt", u"2024-02-20"},
      {u"date", u"en", u":00.000"},     {u"computer", u"in", u"pc"},      {u"document", u"xx", u"zz"},
      {u"document", u"eq", u"ZETA.txt"}, {u"document", u"ew", u" "},       {u"document", u"nc", u""},
      {u"document", u"bw", u"\u00c9t"}, {u"document", u"eq", u""},        {u"date", u"le", u"2024-02-15 12:01"},
      {u"document", u"cn", u"ORT"},     {u"document", u"in", u"t\u00e9."}, {u"document", u"cn", u"b \"c"},
      {u"document", u"cn", u"zeta.txt "}, {u"document", u"nc", u"pdf"},   {u"document", u"cn", u"\U0001F600.t"},
      {u"document", u"le", u"report.pdf"}, {u"document", u"gt", u""},     {u"document", u"lt", u"\uff41"},
      {u"document", u"gt", u"\U0001F600"}, {u"document", u"ge", u"\uffff"}, {u"document", u"ew", u"\U0001F600.txt"},
      {u"document", u"cn", u"r_port"}, {u"document", u"cn", u"0%_o"},     {u"document", u"in", u"\\x."},
  };
  auto check = [&](const ApiParamMap& params, int32_t column, int32_t direction, const std::string& label) {
    std::vector<EntryRecord> expected(read.begin(), read.end());
    std::stable_sort(expected.begin(), expected.end(), [](const EntryRecord& a, const EntryRecord& b) {
      return a.DTime != b.DTime ? a.DTime < b.DTime : a.ID < b.ID;
    });
    if (column == 7) {
      if (direction != 1) std::reverse(expected.begin(), expected.end());
    } else {
      std::stable_sort(expected.begin(), expected.end(), [&](const EntryRecord& a, const EntryRecord& b) {
        return view.CompareLogRows(b, a, kGridPrintLog, direction, column) &&
               !view.CompareLogRows(a, b, kGridPrintLog, direction, column);
      });
    }
    if (ApiParam(params, u"_search") == u"true") {
      view.FilterLogRow(expected, kGridPrintLog, GridColumnCode(kGridPrintLog, ApiParam(params, u"searchField"), true),
                        ApiParam(params, u"searchOper"), ApiParam(params, u"searchString"));
    }
    CPrintLogSelection selection(web, view, params, 0, 0, true);
    ASSERT_EQ(selection.Count(), static_cast<int64_t>(expected.size())) << label;
    std::vector<int32_t> gotIds, expectedIds;
    std::vector<std::u16string> gotTimes;
    selection.Read(0, -1, [&](const EntrySpanRow& row) {
      gotIds.push_back(row.entry.ID);
      gotTimes.push_back(row.timeText);
      return true;
    });
    for (const EntryRecord& e : expected) expectedIds.push_back(e.ID);
    ASSERT_EQ(gotIds, expectedIds) << label;
    for (size_t i = 0; i < gotTimes.size(); ++i) {
      std::u16string text;
      TimeToText(expected[i].DTime, text, 0);
      EXPECT_EQ(gotTimes[i], text) << label;
    }
    // Every page is the same slice of the order, across groups of equal keys too.
    for (int64_t first : {0, 3, 11, 29, 55}) {
      std::vector<int32_t> page;
      CPrintLogSelection again(web, view, params, 0, 0, true);
      again.Read(first, 7, [&](const EntrySpanRow& row) {
        page.push_back(row.entry.ID);
        return true;
      });
      const size_t from = std::min<size_t>(first, expectedIds.size());
      EXPECT_EQ(page, std::vector<int32_t>(expectedIds.begin() + from,
                                           expectedIds.begin() + std::min<size_t>(from + 7, expectedIds.size())))
          << label << " from " << first;
    }
  };
  for (const char16_t* column : columns) {
    for (const char16_t* order : {u"asc", u"desc"}) {
      ApiParamMap params = february;
      params[u"sidx"] = column;
      params[u"sord"] = order;
      check(params, GridColumnCode(kGridPrintLog, column, true), order == std::u16string(u"desc") ? 0 : 1,
            WideToUtf8NoThrow(std::u16string(column) + u" " + order));
    }
  }
  for (const Search& s : searches) {
    for (const char16_t* sort : {u"date", u"user", u"document"}) {
      ApiParamMap params = february;
      params[u"sidx"] = sort;
      params[u"_search"] = u"true";
      params[u"searchField"] = s.field;
      params[u"searchOper"] = s.oper;
      params[u"searchString"] = s.text;
      check(params, GridColumnCode(kGridPrintLog, sort, true), 1,
            WideToUtf8NoThrow(std::u16string(s.field) + u" " + s.oper + u" " + s.text + u" by " + sort));
    }
  }
}
