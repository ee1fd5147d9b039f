// The event lists and their downloads ("/queryevents", "/queryeventsexport", "/queryeventsmax",
// "/queryeventsmaxexport"): the server's events, the desktop clients' events and the lines of
// the day's event-log file.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/ListExport.h"
#include "Kestrum/DbWeb30/ListPage.h"
#include "Kestrum/DbWeb30/ListSearch.h"
#include "Kestrum/DbWeb30/ListSort.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <algorithm>
#include <optional>

namespace {

// A line longer than this is cut; the system's lines are far shorter.
constexpr size_t kLineLimit = 8191;

std::u16string ClientText(const ClientEventRecord& e) {
  std::u16string text;
  if (!e.ComputerName.empty()) text += e.ComputerName + u"\\";
  if (!e.UserName.empty()) text += e.UserName + u" - ";
  text += e.Info;
  if (!e.EventID.empty()) text += u" (" + e.EventID + u")";
  return text;
}

std::u16string ClockLine(time_t when, const std::u16string& text) {
  struct tm local {};
  localtime_r(&when, &local);
  std::u16string line = Format(u"%02d:%02d:%02d\t", local.tm_hour, local.tm_min, local.tm_sec) + text + u"\r\n";
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  return line;
}

// The time part (up to the first TAB) and the text part (after it) of a line.
void SplitLine(const std::u16string& line, std::u16string& time, std::u16string& text) {
  const size_t tab = line.find(u'\t');
  if (tab == std::u16string::npos) {
    time.clear();
    text.clear();
    return;
  }
  time = line.substr(0, tab);
  text = line.substr(tab + 1);
}

std::u16string DayName(time_t day, bool html) {
  struct tm local {};
  localtime_r(&day, &local);
  return Format(u"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         (html ? u"_events.html" : u"_events.csv");
}

// The HTML page around the rows: its head goes to the sink at once, the end with Finish.
CListExport EventsPage(const ListCaches& view, CExportSink& sink) {
  return CListExport(true, u"Events", u"Print", view.Translate(u"Events", u"Events"),
                     {view.Translate(u"Time", u"Time"), view.Translate(u"Event", u"Event")}, &sink);
}

std::u16string HtmlEventRow(const std::u16string& time, const std::u16string& text) {
  return u"<tr>\r\n<td>" + XmlCellText(time) + u"</td><td>" + XmlCellText(text) + u"</td>\r\n</tr>\r\n";
}

}  // namespace

std::vector<std::u16string> CDbWeb30::EventLines(time_t day, bool withIds) {
  std::vector<std::u16string> lines;
  std::vector<EventRecord> events;
  DbEngine.LoadEvents(events, day);
  for (const EventRecord& e : events)
    lines.push_back(ClockLine(e.DateTime, withIds && !e.EventID.empty() ? e.Info + u" (" + e.EventID + u")" : e.Info));
  std::vector<ClientEventRecord> clients;
  DbEngine.LoadClientEvents(clients, day);
  for (const ClientEventRecord& e : clients) lines.push_back(ClockLine(e.DateTime, ClientText(e)));
  std::vector<std::u16string> file;
  CLogWriter().ReadEventLines(file, day);
  struct tm local {};
  localtime_r(&day, &local);
  const std::u16string date =
      Format(u"%04d-%02d-%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  for (std::u16string& line : file) {
    ReplaceAll(line, date, u"");
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<EventRecord> CDbWeb30::NewestEvents(const ApiParamMap& params, time_t& cursor) {
  // The count is signed and bounded: a negative or huge one gathers at most the 90 days.
  const int32_t wanted = WideTextToInt(ApiParam(params, u"max"));
  std::vector<EventRecord> records;
  cursor = Now() + 86400;
  const time_t limit = cursor - 90 * 86400;
  while ((wanted < 0 || records.size() < static_cast<size_t>(wanted)) && limit < cursor) {
    std::vector<EventRecord> events;
    DbEngine.LoadEvents(events, cursor);
    records.insert(records.end(), events.begin(), events.end());
    std::vector<ClientEventRecord> clients;
    DbEngine.LoadClientEvents(clients, cursor);
    for (const ClientEventRecord& e : clients) records.push_back({e.DateTime, e.EventID, ClientText(e)});
    std::vector<std::u16string> file;
    CLogWriter().ReadEventLines(file, cursor);
    for (const std::u16string& line : file) {
      const size_t tab = line.find(u'\t');
      if (tab == std::u16string::npos || line.find(u'\t', tab + 1) != std::u16string::npos) continue;
      time_t when = 0;
      if (!ParseDateTimeText(line.substr(0, tab), when)) continue;
      records.push_back({when, u"Unknown", line.substr(tab + 1)});
    }
    cursor -= 86400;
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const EventRecord& a, const EventRecord& b) { return a.DateTime > b.DateTime; });
  const GridQuery query = ReadGridQuery(params);
  if (query.Search) {
    const int32_t oper = ParseSearchOper(query.SearchOper);
    std::erase_if(records, [&](const EventRecord& e) { return !MatchText(e.Info, query.SearchString, oper); });
  }
  return records;
}

std::u16string CDbWeb30::QueryEvents(const ApiParamMap& params) {
  std::u16string text;
  return QueryEventsDay(params, false, text);
}

std::u16string CDbWeb30::QueryEventsExport(const ApiParamMap& params, std::u16string& downloadName) {
  return QueryEventsDay(params, true, downloadName);
}

std::vector<std::u16string> CDbWeb30::SortedEventLines(const ApiParamMap& params, bool withIds, time_t& day) {
  ParseDateToDayBound(ApiParam(params, u"date"), true, day);
  std::vector<std::u16string> lines = EventLines(day, withIds);
  const GridQuery query = ReadGridQuery(params);
  if (ApiParam(params, u"sord") == u"desc")
    std::stable_sort(lines.begin(), lines.end(), GreaterNoCase);
  else
    std::stable_sort(lines.begin(), lines.end(), LessNoCase);
  if (query.Search) {
    const int32_t oper = ParseSearchOper(query.SearchOper);
    std::erase_if(lines, [&](const std::u16string& line) { return !MatchText(line, query.SearchString, oper); });
  }
  return lines;
}

void CDbWeb30::WriteEventsExport(const ApiParamMap& params, std::u16string& downloadName, CExportSink& sink) {
  time_t day = Now();
  const std::vector<std::u16string> lines = SortedEventLines(params, true, day);
  PageSizes.Use(EventsPageSize, ApiParam(params, u"rows"));
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  downloadName = DayName(day, html);
  std::optional<CListExport> page;
  if (html) page.emplace(EventsPage(ListView(), sink));
  std::u16string time, text;
  for (const std::u16string& line : lines) {
    SplitLine(line, time, text);
    if (html) {
      sink.Write(HtmlEventRow(time, text));
    } else {
      std::erase_if(text, [](char16_t c) { return c == u'\r' || c == u'\n'; });
      sink.Write(QuoteCsvField(time) + u"," + QuoteCsvField(text) + u"\r\n");
    }
  }
  if (page) page->Finish(u"\r\n");
}

std::u16string CDbWeb30::QueryEventsDay(const ApiParamMap& params, bool exporting, std::u16string& downloadName) {
  if (exporting) {
    CTextExportSink text;
    WriteEventsExport(params, downloadName, text);
    return text.Take();
  }
  time_t day = Now();
  std::vector<std::u16string> lines = SortedEventLines(params, false, day);
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(EventsPageSize, ApiParam(params, u"rows"));
  std::u16string time, text;
  const GridPage page = PageObjectList(lines.size(), query.Page, rows);
  std::u16string reply = GridPageReplyHead(page, true, u"events");
  for (size_t i = page.First; i < page.End; ++i) {
    SplitLine(lines[i], time, text);
    ReplaceAll(text, u"\t", u". ");
    reply += u"<event><time>" + GridText(time) + u"</time><source>" + GridText(text) + u"</source></event>\r\n";
  }
  reply += GridPageReplyTail(u"events");
  return reply;
}

std::u16string CDbWeb30::QueryEventsMax(const ApiParamMap& params) {
  time_t cursor = 0;
  const std::vector<EventRecord> records = NewestEvents(params, cursor);
  const GridQuery query = ReadGridQuery(params);
  const int32_t rows = PageSizes.Use(EventsPageSize, ApiParam(params, u"rows"));
  const time_t seen = Settings()->ViewLastAlert;
  int64_t unviewed = 0;
  for (const EventRecord& e : records)
    if (e.DateTime > seen) ++unviewed;
  const GridPage page = PageObjectList(records.size(), query.Page, rows);
  std::u16string reply = GridPageReplyHead(page, true, u"events");
  reply.resize(reply.size() - std::u16string_view(u"\t<events>\r\n").size());
  reply += u"\t<events unviewed='" + Format(u"%lld", static_cast<long long>(unviewed)) + u"'>\r\n";
  std::u16string when;
  for (size_t i = page.First; i < page.End; ++i) {
    const EventRecord& e = records[i];
    TimeToDisplayText(e.DateTime, when, 1);
    reply += u"<event><time>" + when + u"</time><id>" + GridText(e.EventID) + u"</id><source>" +
             GridText(e.Info) + u"</source></event>\r\n";
  }
  reply += GridPageReplyTail(u"events");
  return reply;
}

std::u16string CDbWeb30::QueryEventsMaxExport(const ApiParamMap& params, std::u16string& downloadName) {
  CTextExportSink text;
  WriteEventsMaxExport(params, downloadName, text);
  return text.Take();
}

void CDbWeb30::WriteEventsMaxExport(const ApiParamMap& params, std::u16string& downloadName, CExportSink& sink) {
  time_t cursor = 0;
  const std::vector<EventRecord> records = NewestEvents(params, cursor);
  PageSizes.Use(EventsPageSize, ApiParam(params, u"rows"));
  const bool html = CListExport::WantsHtml(ApiParam(params, u"exportype"));
  // Named after the newest day the export covers: today.
  downloadName = DayName(Now(), html);
  std::optional<CListExport> page;
  if (html) page.emplace(EventsPage(ListView(), sink));
  std::u16string when;
  for (const EventRecord& e : records) {
    TimeToDisplayText(e.DateTime, when, 1);
    sink.Write(html ? HtmlEventRow(when, e.Info) : QuoteCsvField(when) + u"," + QuoteCsvField(e.Info) + u"\r\n");
  }
  if (page) page->Finish(u"\r\n");
}
