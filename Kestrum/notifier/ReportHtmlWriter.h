// The HTML writer of the printing report: a document of tables, each a section header line and
// a horizontal bar chart drawn from its rows.
//
// Every text a caller gives (title, captions, headings, labels) is HTML-escaped where it goes,
// so names from the directory stay text. The document is well formed: one HEAD with the style,
// one BODY, each table closed, and the closing BODY and HTML once at the end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One row: key to cell text; a missing key reads as empty text.
class ReportRow {
 public:
  void Set(const std::u16string& key, const std::u16string& value) { cells_[key] = value; }
  std::u16string Get(const std::u16string& key) const;

 private:
  std::map<std::u16string, std::u16string> cells_;
};

class CReportHtmlTable {
 public:
  CReportHtmlTable(std::u16string groupKey, std::u16string caption)
      : GroupKey(std::move(groupKey)), Caption(std::move(caption)) {}
  CReportHtmlTable(const CReportHtmlTable&) = delete;
  CReportHtmlTable& operator=(const CReportHtmlTable&) = delete;

  void AddRow(ReportRow row) { Rows.push_back(std::move(row)); }

  std::u16string GroupKey;            // rows' key whose distinct values split the table into sections
  std::u16string Caption;             // text of the section header line
  bool ShowTotals = false;            // the closing totals row and the chart's total line
  std::u16string TotalLabel = u"Total";
  uint32_t HeaderColor = 0xF0F0F0;    // red in the low byte, blue in the high byte
  bool ShowChart = false;
  bool ChartAfterRows = false;        // chart after the rows instead of before them
  bool ChartDone = false;             // a chart was written in the current section
  std::u16string ChartHeading;        // title line of the chart; empty shows a blank
  std::u16string LabelKey;            // row key of the chart labels
  std::u16string ValueKey = u"Count"; // row key of the chart values
  bool FramedChart = false;           // the grey-framed chart table
  std::u16string LabelHeader = u"Label";
  std::u16string PercentHeader = u"Percentage";
  std::u16string ValueHeader = u"Value";
  int32_t MaxChartRows = 255;         // only the first this many rows supply chart labels
  std::vector<ReportRow> Rows;
};

class CReportHtmlWriter {
 public:
  CReportHtmlWriter() = default;
  CReportHtmlWriter(const CReportHtmlWriter&) = delete;
  CReportHtmlWriter& operator=(const CReportHtmlWriter&) = delete;

  void AddTable(std::unique_ptr<CReportHtmlTable> table) { Tables.push_back(std::move(table)); }
  // Appends the whole document to Output and returns a copy of it. Once per writer.
  std::u16string Render();

  std::vector<std::unique_ptr<CReportHtmlTable>> Tables;
  std::u16string Title;
  const std::u16string LineBreak = u"\n";
  const std::u16string FontFace = u"Arial";
  std::u16string Output;

 private:
  void WriteHead();
  void WriteTable(CReportHtmlTable& table);
  void WriteChart(CReportHtmlTable& table);
};

// "%i" of the number.
std::u16string FormatInt(int32_t value);
// "%.2f" of the number, with "." as the decimal point.
std::u16string FormatFixed2(float value);
// The text without its upper-case image tags (lower-case ones only when there is no upper-case one).
std::u16string StripImgTags(std::u16string text);
