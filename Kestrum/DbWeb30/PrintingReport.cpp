// The printing report: pages over the period, and printed and rejected pages per printer and
// per user, as the HTML document the report mail carries.
#include <cstdlib>
#include <memory>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/notifier/ReportHtmlWriter.h"
#include "Kestrum/notifier/ReportPeriods.h"
#include "common/DateTime.h"
#include "platform/text/CharsetConvert.h"

namespace {

constexpr int32_t kSortPrinted = 10;
constexpr int32_t kSortRejected = 11;

// A table with the switches every table of the report gets.
std::unique_ptr<CReportHtmlTable> NewTable(const std::u16string& groupKey, const std::u16string& caption, size_t rows) {
  auto table = std::make_unique<CReportHtmlTable>(groupKey, caption);
  table->ShowChart = true;
  table->ChartAfterRows = false;
  table->ChartDone = false;
  table->ShowTotals = true;
  table->MaxChartRows = static_cast<int32_t>(rows);
  return table;
}

}  // namespace

std::u16string CDbWeb30::BuildPrintingReport(int32_t frequency, time_t firstMoment, time_t lastMoment) {
  // Translations go in as text: the writer escapes them, so no CDATA wrapping is asked for.
  auto tr = [this](const std::u16string& key, const std::u16string& text) { return Translate(key, text, false); };
  const time_t begin = DayStart(firstMoment);
  const time_t end = DayEnd(lastMoment);

  CDbEngine::ReportSeries labels, printed, rejected;
  DbEngine.GetEntriesReport(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CAmount(0), 0, 0, 0, 0, 3, begin, end, 1,
                            labels, printed, rejected, -1);

  CReportHtmlWriter writer;
  const std::u16string percent = tr(u"Percentage", u"Percentage");
  const std::u16string total = tr(u"Total", u"Total");
  if (frequency >= 0 && frequency <= 2) {
    auto table = NewTable(u"Release", tr(u"Pages printed", u"Pages printed"), labels.size());
    table->LabelKey = u"Period";
    table->ValueKey = u"Printed";
    table->ValueHeader = tr(u"Printed", u"Printed");
    table->LabelHeader = frequency == 0 ? tr(u"Hour", u"Hour") : tr(u"Date", u"Date");
    table->PercentHeader = percent;
    table->ChartHeading = frequency == 0   ? tr(u"Todays active", u"Today's active")
                          : frequency == 1 ? tr(u"Weekly report", u"Weekly report")
                                           : tr(u"Monthly report", u"Monthly report");
    table->TotalLabel = total;
    for (const auto& [key, label] : labels) {
      auto found = printed.find(key);
      const int32_t pages =
          found == printed.end() ? 0 : std::atoi(WideToUtf8NoThrow(found->second).c_str());
      ReportRow row;
      row.Set(u"Period", label);
      row.Set(u"Printed", FormatInt(pages));
      table->AddRow(std::move(row));
    }
    writer.AddTable(std::move(table));
    const std::u16string dateFormat = tr(u"LocalDateFormat", u"%x");
    const std::u16string first = FormatLocalTime(firstMoment, dateFormat);
    const std::u16string last = FormatLocalTime(lastMoment, dateFormat);
    if (frequency == 0) writer.Title = tr(u"Daily Printing", u"Daily Printing") + u" " + first;
    if (frequency == 1) writer.Title = tr(u"Weekly Printing", u"Weekly Printing") + u" " + first + u" - " + last;
    if (frequency == 2) writer.Title = tr(u"Monthly Printing", u"Monthly Printing") + u" " + first + u" - " + last;
  }

  const ListCaches view = ListView();
  const std::u16string unknown = tr(u"Unknown", u"Unknown");
  // Two tables of one object kind: printed pages, then rejected pages, each sorted greatest first.
  auto objectTables = [&](int32_t kind, const std::u16string& groupKey, const std::u16string& caption,
                          const std::u16string& labelKey, const std::u16string& labelHeader) {
    std::map<int32_t, PrintInfoRecord> loaded;
    if (!DbEngine.LoadPrintInfo(loaded, kind, begin, end)) return;
    std::map<uint32_t, PrintInfoRecord> totals;
    for (auto& [id, record] : loaded) totals[static_cast<uint32_t>(id)] = std::move(record);
    view.FillObjectNames(totals, kind);
    auto named = [&](uint32_t id, bool removed) {
      if (removed) return;
      std::u16string name = kind == kReportPrinters ? view.GetPrinterFullName(static_cast<int32_t>(id))
                                                    : view.GetUserNameById(static_cast<int32_t>(id));
      if (name.empty()) name = unknown;
      PrintInfoRecord& record = totals[id];  // a new record has zero pages
      record.Name = name;
      record.ID = static_cast<int32_t>(id);
    };
    if (kind == kReportPrinters)
      for (const auto& [id, printer] : *view.Printers) named(id, printer.Removed != 0);
    else
      for (const auto& [id, user] : *view.Users) named(id, user.Removed != 0);
    std::vector<PrintInfoRecord> list;
    for (auto& [id, record] : totals) list.push_back(record);

    struct Variant {
      int32_t column;
      const char16_t* valueKey;
      std::u16string valueHeader;
      std::u16string heading;
    } variants[] = {
        {kSortPrinted, u"Printed", tr(u"Printed", u"Printed"), tr(u"Pages printed", u"Pages printed")},
        {kSortRejected, u"Rejected", tr(u"Rejected", u"Rejected"), tr(u"Pages rejected", u"Pages rejected")},
    };
    for (const Variant& v : variants) {
      // The rejected order starts from the printed order: the sort is not stable.
      view.SortStatRows(list, kind, 0, v.column);
      auto table = NewTable(groupKey, caption, list.size());
      table->LabelKey = labelKey;
      table->ValueKey = v.valueKey;
      table->LabelHeader = labelHeader;
      table->ValueHeader = v.valueHeader;
      table->PercentHeader = percent;
      table->ChartHeading = v.heading;
      table->TotalLabel = total;
      for (const PrintInfoRecord& record : list) {
        ReportRow row;
        row.Set(labelKey, record.Name.empty() ? unknown : record.Name);
        const int64_t pages = v.column == kSortPrinted ? record.PrintedPages : record.RejectedPages;
        row.Set(v.valueKey, FormatInt(static_cast<int32_t>(pages)));
        table->AddRow(std::move(row));
      }
      writer.AddTable(std::move(table));
    }
  };
  objectTables(kReportPrinters, u"Printers", tr(u"Printers", u"Printers"), u"Printer", tr(u"Printer", u"Printer"));
  objectTables(kReportUsers, u"Users", tr(u"Users", u"Users"), u"User", tr(u"User", u"User"));
  return writer.Render();
}
