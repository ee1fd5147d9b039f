#include "Kestrum/service/NotifierWorker.h"

#include <algorithm>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "Kestrum/DbWeb30/PrinterStatusText.h"
#include "Kestrum/notifier/ReportPeriods.h"
#include "Kestrum/snmp/PrinterSnmpInfo.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"
#include "common/ServiceControl.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

bool On(int32_t value) { return value == 1; }

struct KindFormats {
  int32_t kind;
  const char16_t* idleKey;
  const char16_t* idle;
  const char16_t* costKey;
  const char16_t* cost;
  const char16_t* pagesKey;
  const char16_t* pages;
};

// In the order the rules look at the kinds: users, printers, computers.
constexpr KindFormats kKinds[] = {
    {kReportUsers, u"User Inactive State", u"User %s is inactive for %i hours", u"Printing Costs for User",
     u"Printing costs for %s user more than %s", u"Pages Printed by User", u"Pages printed by %s user more than %i"},
    {kReportPrinters, u"Printer Inactive State", u"Printer %s is inactive for %i hours", u"Printing Costs for Printer",
     u"Printing costs for %s printer more than %s", u"Pages Printed by Printer",
     u"Pages printed on %s printer more than %i"},
    {kReportComputers, u"Computer Inactive State", u"Computer %s is inactive for %i hours",
     u"Printing Costs for Computer", u"Printing costs for %s computer more than %s", u"Pages Printed by Computer",
     u"Pages printed by %s computer more than %i"},
};

}  // namespace

CEventWatcher::CEventWatcher(CDbWeb30& web, WorkerClock& clock, time_t start) : web_(web), clock_(clock) {
  objects_.mark = start;
  errors_.mark = start;
}

std::u16string CEventWatcher::FormatText(const std::u16string& key, const std::u16string& english) {
  std::u16string translated = web_.Translate(key, english, false);
  return SameConversions(translated, english) ? translated : english;
}

void CEventWatcher::Report(const std::u16string& code, const std::u16string& text) {
  const time_t now = clock_.Now();
  web_.DbEngine.AppendToEventAt(code, text, now);
  EventRecord stored;
  stored.DateTime = now;
  stored.EventID = code;
  stored.Info = web_.DbEngine.StoredEventText(text);
  events_.push_back(std::move(stored));
  web_.DispatchNotify(web_.Settings()->Notify, now, text);
}

void CEventWatcher::ReportOnce(const std::u16string& code, const std::u16string& text) {
  // Compared with the text as the store keeps it, so a long finding is not told on every pass.
  const std::u16string stored = web_.DbEngine.StoredEventText(text);
  for (const EventRecord& e : events_)
    if (e.EventID == code && e.Info == stored) return;
  Report(code, text);
}

void CEventWatcher::ReadEvents(time_t now) {
  events_.clear();
  web_.DbEngine.LoadEvents(events_, now);
  std::vector<std::u16string> lines;
  CLogWriter().ReadEventLines(lines, now);
  for (const std::u16string& line : lines) {
    const size_t tab = line.find(u'\t');
    if (tab == std::u16string::npos) continue;
    time_t when = 0;
    if (!ParseDateTimeText(line.substr(0, tab), when)) continue;
    EventRecord e;
    e.DateTime = when;
    e.EventID = u"6";
    e.Info = line.substr(tab + 1);
    events_.push_back(std::move(e));
  }
  std::stable_sort(events_.begin(), events_.end(),
                   [](const EventRecord& a, const EventRecord& b) { return a.DateTime < b.DateTime; });
}

bool CEventWatcher::Pass(const std::function<bool()>& stop) {
  const time_t now = clock_.Now();
  auto settings = web_.Settings();
  const NotifyParams& notify = settings->Notify;
  ReadEvents(now);
  if (On(notify.PrintDailyWeeklyMonthly)) Summaries(notify);
  if (On(notify.CheckRunLogService)) ConnectorService();
  if (stop()) return false;
  Forward(objects_, u"3", On(notify.CheckAddDeleteObject), now);
  if (stop()) return false;
  const bool even = passes_ % 2 == 0;
  if (even && On(notify.CheckPrinterStatus)) PrinterStatus();
  if (stop()) return false;
  Forward(errors_, u"6", On(notify.DatabaseError), now);
  if (stop()) return false;
  if (even && On(notify.SupplyLevel)) SupplyLevels(notify);
  if (stop()) return false;
  if (even && !UsageRules(notify, stop)) return false;
  ++passes_;
  return true;
}

void CEventWatcher::Summaries(const NotifyParams& notify) {
  const time_t now = clock_.Now();
  const time_t sent = std::max(notify.sent, summarySent_);
  if (SameDay(sent, now)) return;
  struct Due {
    ReportPeriod period;
    bool range;
  };
  std::vector<Due> due{{YesterdayPeriod(now), false}};
  if (WeekDue(sent, now)) due.push_back({LastWeekPeriod(now), true});
  if (MonthDue(sent, now)) due.push_back({LastMonthPeriod(now), true});
  const std::u16string dateFormat = web_.Translate(u"LocalDateFormat", u"%x", false);
  for (const Due& d : due) {
    int32_t printed = 0, rejected = 0, allPrinted = 0, allRejected = 0;
    int64_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    web_.DbEngine.GetEntriesInfoReport(0, 0, 3, d.period.first, d.period.last, printed, rejected, allPrinted,
                                       allRejected, c1, c2, c3, c4);
    std::u16string text = FormatLocalTime(d.period.first, dateFormat);
    if (d.range) text += u" - " + FormatLocalTime(d.period.last, dateFormat);
    text += u"\n" + IntToText(allPrinted) + u" " + web_.Translate(u"Pages Printed", u"Pages Printed", false) + u"\n" +
            IntToText(allRejected) + u" " + web_.Translate(u"Pages Rejected", u"Pages Rejected", false);
    Report(u"11", text);
  }
  summarySent_ = now;
  web_.DbEngine.UpdateSettings([now](ServerSettings& s) { s.Notify.sent = now; });
}

void CEventWatcher::ConnectorService() {
  ServiceManager* manager = web_.GetServiceManager();
  std::u16string error;
  const uint32_t state =
      GetServiceState(manager ? *manager : SystemServiceManager(), std::u16string(kConnectorService), error);
  if (state == 0) return;
  const EventRecord* running = nullptr;
  const EventRecord* stopped = nullptr;
  for (const EventRecord& e : events_) {
    const int32_t code = WideTextToInt(e.EventID);
    if (code == 1) running = &e;
    if (code == 2) stopped = &e;
  }
  const bool isRunning = state == ServiceRunning;
  const std::u16string runningText =
      web_.Translate(u"Velmora Log Service running", u"Velmora Log Service running", false);
  const std::u16string stoppedText =
      web_.Translate(u"Velmora Log Service stopped", u"Velmora Log Service stopped", false);
  auto store = [&](const char16_t* code, const std::u16string& text, bool dispatch) {
    const time_t now = clock_.Now();
    web_.DbEngine.AppendToEventAt(code, text, now);
    EventRecord e;
    e.DateTime = now;
    e.EventID = code;
    events_.push_back(std::move(e));
    if (dispatch) web_.DispatchNotify(web_.Settings()->Notify, now, text);
  };
  if (!running && !stopped) {
    if (isRunning)
      store(u"1", runningText, false);
    else
      store(u"2", stoppedText, true);
  } else if (running && !stopped) {
    if (!isRunning) store(u"2", stoppedText, true);
  } else if (!running && stopped) {
    if (isRunning) store(u"1", runningText, true);
  } else if (running->DateTime > stopped->DateTime) {
    if (!isRunning) store(u"2", stoppedText, true);
  } else if (stopped->DateTime > running->DateTime) {
    if (isRunning) store(u"1", runningText, true);
  }
}

void CEventWatcher::Forward(ForwardMark& mark, const std::u16string& code, bool on, time_t readAt) {
  // Objects: codes 3 and 4; errors: code 6.
  auto wanted = [&](const std::u16string& c) { return code == u"3" ? (c == u"3" || c == u"4") : c == code; };
  std::map<EventKey, int> seen;
  for (const EventRecord& e : events_) {
    if (!wanted(e.EventID)) continue;
    if (e.DateTime < mark.mark || (mark.strict && e.DateTime == mark.mark)) continue;
    const EventKey key{e.DateTime, e.EventID, e.Info};
    // Events of the mark's second and later may have been told in the pass before.
    if (++seen[key] <= mark.forwarded[key]) continue;
    mark.forwarded[key] = seen[key];
    if (on) web_.DispatchNotify(web_.Settings()->Notify, e.DateTime, e.Info);
  }
  // The next pass looks again from the second this pass read its list in, so an event stored
  // while this pass dispatched is not lost.
  mark.mark = readAt;
  mark.strict = false;
  for (auto it = mark.forwarded.begin(); it != mark.forwarded.end();)
    it = std::get<0>(it->first) < readAt ? mark.forwarded.erase(it) : std::next(it);
}

void CEventWatcher::PrinterStatus() {
  const time_t now = clock_.Now();
  std::map<int32_t, PrintInfoRecord> loaded;
  const bool ok = web_.DbEngine.LoadPrintInfo(loaded, kReportPrinters, now, now);
  std::map<uint32_t, PrintInfoRecord> table;
  for (auto& [id, record] : loaded) table[static_cast<uint32_t>(id)] = std::move(record);
  const ListCaches view = web_.ListView();
  view.FillObjectNames(table, kReportPrinters);
  if (ok) {
    const std::u16string format = FormatText(u"Current Status", u"%s status is %s");
    for (const auto& [id, printer] : *view.Printers) {
      if (printer.Removed) continue;
      const std::u16string name = view.GetPrinterFullName(static_cast<int32_t>(id));
      std::u16string status;
      bool healthy;
      if (printer.Networked) {
        status = view.FormatSnmpPrinterStatus(printer.Status, printer.StatusJob);
        // A PJL reading is healthy for its ready and informational codes.
        healthy = printer.StatusJob == -1 ? !IsPrinterInError(printer.Status, -1)
                                          : printer.Status == 1 && printer.StatusJob == 0;
      } else {
        status = view.FormatSpoolerPrinterStatus(printer.Status, printer.StatusJob);
        healthy = !IsPrinterInError(printer.Status, printer.StatusJob);
      }
      PrintInfoRecord& record = table[id];
      record.Name = name;
      record.StatusText = Format(format, name, status);
      record.StatusOk = healthy ? 1 : 0;
    }
  }
  for (const auto& [id, record] : table) {
    if (record.StatusText.empty()) continue;  // a printer the cache no longer shows
    const std::u16string code = u"5" + IntToText(static_cast<int32_t>(id));
    const EventRecord* latest = nullptr;
    for (const EventRecord& e : events_)
      if (e.EventID == code) latest = &e;
    const std::u16string stored = web_.DbEngine.StoredEventText(record.StatusText);
    if ((latest && latest->Info != stored) || (!latest && record.StatusOk == 0)) Report(code, record.StatusText);
  }
}

void CEventWatcher::SupplyLevels(const NotifyParams& notify) {
  struct Watched {
    std::u16string address;
    std::u16string name;
  };
  std::vector<Watched> printers;
  {
    CGlobalMutexLock lock(u"UpdateNetworkPrintersStatus");
    const ListCaches view = web_.ListView();
    for (const auto& [id, printer] : *view.Printers)
      if (!printer.Removed && printer.Networked == 1)
        printers.push_back({printer.Name, view.GetPrinterFullName(static_cast<int32_t>(id))});
  }
  const std::u16string format = FormatText(u"Printer Supply Level", u"Printer: %s Supply: %s Level: %i%%");
  for (const Watched& p : printers) {
    CPrinterProbe probe(web_.PrinterQueries());
    const PrinterSnmpState state = ReadPrinterSnmpState(probe, WideToAnsiString(p.address));
    for (const PrinterSupply& supply : state.supplies) {
      // The fragment shows levels of 1 to 100 only.
      if (supply.description.empty() || supply.level < 1 || supply.level > 100) continue;
      if (static_cast<uint32_t>(supply.level) >= static_cast<uint32_t>(notify.level)) continue;
      ReportOnce(u"7", Format(format, p.name, AnsiStringToWide(supply.description), supply.level));
    }
  }
}

bool CEventWatcher::UsageRules(const NotifyParams& notify, const std::function<bool()>& stop) {
  if (notify.idleRules.empty() && notify.printRules.empty()) return true;
  const time_t now = clock_.Now();
  const ListCaches view = web_.ListView();
  std::map<int32_t, std::map<uint32_t, PrintInfoRecord>> tables;
  std::map<int32_t, bool> loadedOk;
  for (const KindFormats& k : kKinds) {
    auto& table = tables[k.kind];
    const auto& cache = k.kind == kReportUsers ? *view.Users : k.kind == kReportComputers ? *view.Computers
                                                                                          : ListCaches::UserComputerMap{};
    for (const auto& [id, object] : cache) table[id].ID = static_cast<int32_t>(id);
    if (k.kind == kReportPrinters)
      for (const auto& [id, printer] : *view.Printers) table[id].ID = static_cast<int32_t>(id);
    std::map<int32_t, PrintInfoRecord> loaded;
    // Without today's totals nothing is known, and nothing is told.
    loadedOk[k.kind] = web_.DbEngine.LoadPrintInfo(loaded, k.kind, now, now);
    std::map<uint32_t, PrintInfoRecord> named;
    for (auto& [id, record] : loaded) named[static_cast<uint32_t>(id)] = std::move(record);
    view.FillObjectNames(named, k.kind);
    for (auto& [id, record] : named) table[id] = std::move(record);
  }
  if (stop()) return false;
  auto name = [&](int32_t kind, uint32_t id) {
    const int32_t i = static_cast<int32_t>(id);
    return kind == kReportUsers ? view.GetUserNameById(i)
           : kind == kReportPrinters ? view.GetPrinterFullName(i)
                                     : view.GetComputerNameById(i);
  };
  auto objects = [&](int32_t kind, int32_t objectId) {
    std::vector<std::pair<uint32_t, const PrintInfoRecord*>> chosen;
    const auto& table = tables[kind];
    if (objectId == 0) {
      for (const auto& [id, record] : table) chosen.push_back({id, &record});
    } else {
      auto found = table.find(static_cast<uint32_t>(objectId));
      if (found != table.end()) chosen.push_back({found->first, &found->second});
    }
    return chosen;
  };
  for (const NotifyIdleRule& rule : notify.idleRules) {
    const time_t t = clock_.Now();
    const uint32_t seconds = static_cast<uint32_t>(t - DayStart(t));
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      if (k > 0 && stop()) return false;
      const KindFormats& kind = kKinds[k];
      if (rule.objectType != kind.kind || !loadedOk[kind.kind]) continue;
      if (static_cast<uint32_t>(rule.seconds) >= seconds) continue;
      const std::u16string format = FormatText(kind.idleKey, kind.idle);
      for (const auto& [id, record] : objects(kind.kind, rule.objectID))
        if (record->PrintedPages + record->RejectedPages == 0)
          ReportOnce(u"8", Format(format, name(kind.kind, id), rule.seconds / 3600));
    }
  }
  if (stop()) return false;
  for (const NotifyPrintRule& rule : notify.printRules) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      if (k > 0 && stop()) return false;
      const KindFormats& kind = kKinds[k];
      if (rule.objectType != kind.kind || !loadedOk[kind.kind]) continue;
      if (rule.nType != 0 && rule.nType != 1) continue;
      const std::u16string format =
          rule.nType == 0 ? FormatText(kind.costKey, kind.cost) : FormatText(kind.pagesKey, kind.pages);
      for (const auto& [id, record] : objects(kind.kind, rule.objectID)) {
        if (rule.nType == 0 && record->PrintedCost > rule.cost.value)
          ReportOnce(u"9", Format(format, name(kind.kind, id), rule.cost.Format()));
        if (rule.nType == 1 && static_cast<uint64_t>(record->PrintedPages) > static_cast<uint32_t>(rule.count))
          ReportOnce(u"9", Format(format, name(kind.kind, id), rule.count));
      }
    }
  }
  return true;
}

int32_t WatchNotifiersThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  CEventWatcher watcher(web, clock, clock.Now());
  for (int i = 0; i < 60; ++i)
    if (clock.Pause(control, std::chrono::seconds(1))) return 0;
  auto stop = [&] { return control.stopEvent.IsSet(); };
  for (;;) {
    if (clock.Pause(control, std::chrono::milliseconds(10))) return 0;
    if (web.Settings()->AllowNotify != 1) {
      if (clock.Pause(control, std::chrono::seconds(1))) return 0;
      continue;
    }
    if (!watcher.Pass(stop)) return 0;
    for (int i = 0; i < 60; ++i)
      if (clock.Pause(control, std::chrono::seconds(1))) return 0;
  }
}
