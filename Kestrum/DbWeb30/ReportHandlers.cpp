// Reports and charts over the print log ("/queryreport", "/queryreportexport", "/querychart").
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/TextNumber.h"

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

// The filters and period of a report request.
struct ReportFilter {
  int32_t kind = 0, serverId = 0, groupId = 0, printerId = 0, userId = 0, computerId = 0, paperTypeId = 0;
  int32_t pagesCompare = 0, pages = 0, useColor = 0, color = 0, useDuplex = 0, duplex = 0;
  int32_t sizeCompare = 0, size = 0, costCompare = 0;
  CAmount cost{};
  int32_t useStatus = 0, status = 0, useReason = 0, reason = 0, period = 0;
  time_t from = 0, to = 0;
  bool pageMode = false;
};

struct ReportRows {
  CDbEngine::ReportSeries x, y1, y2;
  const std::u16string& Value(const CDbEngine::ReportSeries& series, int32_t key) const {
    static const std::u16string empty;
    auto it = series.find(key);
    return it == series.end() ? empty : it->second;
  }
};

ReportRows RunReport(CDbEngine& engine, const ReportFilter& f, int32_t limit) {
  ReportRows rows;
  engine.GetEntriesReport(f.kind, f.serverId, f.groupId, f.printerId, f.userId, f.computerId, f.paperTypeId,
                          f.pagesCompare, f.pages, f.useColor, f.color, f.useDuplex, f.duplex, f.sizeCompare, f.size,
                          f.costCompare, f.cost, f.useStatus, f.status, f.useReason, f.reason, f.period, f.from, f.to,
                          f.pageMode ? 1 : 0, rows.x, rows.y1, rows.y2, limit);
  return rows;
}

ReportFilter ReadReportFilter(const ApiParamMap& params, time_t now) {
  const auto number = [&](const char16_t* name) { return WideTextToInt(ApiParam(params, name)); };
  const auto flag = [&](const char16_t* name) { return number(name) != 0 ? 1 : 0; };
  ReportFilter f;
  f.kind = number(u"id");
  f.serverId = number(u"server_id");
  f.groupId = number(u"group_id");
  f.printerId = number(u"printer_id");
  f.userId = number(u"user_id");
  f.computerId = number(u"computer_id");
  f.paperTypeId = number(u"papertype_id");
  f.pagesCompare = number(u"usetotalpages");
  f.pages = number(u"totalpages");
  f.useColor = flag(u"usecolor");
  f.color = flag(u"color");
  f.useDuplex = flag(u"useduplex");
  f.duplex = flag(u"duplex");
  f.sizeCompare = number(u"usejobsize");
  f.size = number(u"jobsize");
  f.costCompare = number(u"usecost");
  f.cost = CAmount::FromString(ApiParam(params, u"cost"));
  f.useStatus = flag(u"usestatus");
  f.status = number(u"status");
  f.useReason = flag(u"usereason");
  f.reason = number(u"reason");
  f.period = number(u"logperiod_id");
  f.from = f.to = now;
  ParseDateToDayBound(ApiParam(params, u"logperiod_from"), true, f.from);
  ParseDateToDayBound(ApiParam(params, u"logperiod_to"), false, f.to);
  f.pageMode = ApiParam(params, u"type_id") == u"0";
  return f;
}

// The report's rows as XML elements, labels escaped.
std::u16string ReportElements(const ReportRows& rows) {
  std::u16string text;
  for (const auto& [key, label] : rows.x)
    text += u"<val x=\"" + XmlCellText(label) + u"\" y1=\"" + XmlCellText(rows.Value(rows.y1, key)) + u"\" y2=\"" +
            XmlCellText(rows.Value(rows.y2, key)) + u"\" />";
  return text;
}

std::u16string DayText(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

void CDbWeb30::SumReportTotals(const CDbEngine::ReportSeries& x, const CDbEngine::ReportSeries& y1,
                               const CDbEngine::ReportSeries& y2, std::u16string& total1, std::u16string& total2,
                               bool cost) {
  // 64-bit sums: a year of a large log passes the 32-bit range in pages and in thousandths.
  int64_t sum1 = 0, sum2 = 0;
  const auto value = [&](const CDbEngine::ReportSeries& series, int32_t key) -> int64_t {
    auto it = series.find(key);
    if (it == series.end()) return 0;
    return cost ? CAmount::FromString(it->second).value : WideTextToInt(it->second);
  };
  for (const auto& entry : x) {
    sum1 += value(y1, entry.first);
    sum2 += value(y2, entry.first);
  }
  const auto text = [&](int64_t v) -> std::u16string {
    if (!cost) return Format(u"%lld", static_cast<long long>(v));
    const int64_t whole = v / 1000, fraction = v % 1000 < 0 ? -(v % 1000) : v % 1000;
    std::u16string t = Format(u"%lld.%03lld", static_cast<long long>(whole), static_cast<long long>(fraction));
    if (v < 0 && whole == 0) t.insert(0, 1, u'-');
    return t;
  };
  total1 = text(sum1);
  total2 = text(sum2);
}

std::u16string CDbWeb30::QueryReport(const ApiParamMap& params) {
  const ReportFilter filter = ReadReportFilter(params, Now());
  const ReportRows rows = RunReport(DbEngine, filter, 10);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n<report type=\"html\">";
  reply += rows.x.empty() ? u"<val x=\"0\" y1=\"0\" y2=\"0\" />" : ReportElements(rows);
  std::u16string total1, total2;
  SumReportTotals(rows.x, rows.y1, rows.y2, total1, total2, !filter.pageMode);
  reply += u"<total y1=\"" + total1 + u"\" y2=\"" + total2 + u"\" /></report></velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryChart(const ApiParamMap& params) {
  ReportFilter f;
  const std::u16string& objectType = ApiParam(params, u"otype");
  const std::u16string& dayType = ApiParam(params, u"dtype");
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  f.printerId = WideTextToInt(ApiParam(params, u"pid"));
  if (objectType == u"user") f.userId = id;
  if (objectType == u"computer") f.computerId = id;
  if (objectType == u"printer") f.printerId = id;
  if (objectType == u"server") f.serverId = id;
  if (objectType == u"group") f.groupId = id;
  f.period = dayType == u"week" ? 1 : dayType == u"month" ? 2 : dayType == u"period" ? 3 : 0;
  f.pageMode = ApiParam(params, u"ctype") != u"cost";
  f.from = f.to = Now();
  ParseDateToDayBound(ApiParam(params, u"period_from"), true, f.from);
  ParseDateToDayBound(ApiParam(params, u"period_to"), false, f.to);
  const ReportRows rows = RunReport(DbEngine, f, 10);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n<chart type=\"html\">" + ReportElements(rows);
  std::u16string total1, total2;
  SumReportTotals(rows.x, rows.y1, rows.y2, total1, total2, !f.pageMode);
  reply += u"<total y1=\"" + total1 + u"\" y2=\"" + total2 + u"\" /></chart></velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryReportExport(const ApiParamMap& params, std::u16string& downloadName) {
  CTextExportSink text;
  WriteReportExport(params, downloadName, text);
  return text.Take();
}

void CDbWeb30::WriteReportExport(const ApiParamMap& params, std::u16string& downloadName, CExportSink& sink) {
  const ReportFilter filter = ReadReportFilter(params, Now());
  const ReportRows rows = RunReport(DbEngine, filter, 0);
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = u"report_" + DayText(filter.from) + u"_" + DayText(filter.to) + (html ? u".html" : u".csv");
  if (!html) {
    for (const auto& [key, label] : rows.x)
      sink.Write(QuoteCsvField(label) + u"," + QuoteCsvField(rows.Value(rows.y1, key)) + u"," +
                 QuoteCsvField(rows.Value(rows.y2, key)) + u"\r\n");
    return;
  }
  const ListCaches view = ListView();
  const auto t = [&](const char16_t* word) { return view.Translate(word, word); };
  sink.Write(CListExport::PageHead(u"", t(u"Print")));
  sink.Write(t(u"Report") + u"<br/></caption>\t\t\t\t\t\t  <thead>\t\t\t\t\t\t  </thead>\t\t\t\t\t\t  <tbody>");
  for (const auto& [key, label] : rows.x)
    sink.Write(u"<tr>\r\n\t\t<td>" + HtmlCellText(label) + u"</td>\r\n\t\t<td>" + HtmlCellText(rows.Value(rows.y1, key)) +
            u"</td>\r\n\t\t<td>" + HtmlCellText(rows.Value(rows.y2, key)) + u"</td></tr>\r\n");
  std::u16string total1, total2;
  SumReportTotals(rows.x, rows.y1, rows.y2, total1, total2, !filter.pageMode);
  sink.Write(u"<tr>\r\n\t\t<td><b>" + t(u"Total") + u"</b></td>\r\n\t\t<td><b>" + total1 + u"</b></td>\r\n\t\t<td><b>" +
          total2 + u"</b></td></tr>\r\n</table></body></html>");
}
