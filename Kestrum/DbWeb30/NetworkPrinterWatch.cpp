#include "Kestrum/DbWeb30/NetworkPrinterWatch.h"

#include "Kestrum/DbEngine30/WindowsGroups.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "platform/crash/ThreadCrashGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace {

constexpr char16_t kStatusLock[] = u"UpdateNetworkPrintersStatus";
constexpr char16_t kCounterKeyPrefix[] = u"NetPrinter_Count_";
// Growth of this many pages or more between two readings is a counter that was replaced, not
// printing.
constexpr int64_t kGrowthLimit = 3000;
constexpr size_t kWatcherProbes = 11;
constexpr uint64_t kDiscoveryEvery = 20;

// What a counter round knows of one printer name.
struct NetPrinterCounter {
  int32_t status = 0;
  int32_t alert = 0;
  std::optional<int64_t> count;  // last counter read; none before the first answer
};

std::u16string CountText(int64_t count) { return AnsiStringToWide(std::to_string(count)); }

// Event code of a page counter the watcher did not take.
constexpr char16_t kCounterEventCode[] = u"10";

// The stored counter; none when the setting is missing or holds no count of 0 to 2^63 - 1 (an
// older server may have stored a negative one).
std::optional<int64_t> StoredCount(const std::u16string& stored) {
  if (stored.empty() || stored.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : stored) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int64_t digit = c - u'0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Waits one cycle in steps of at most a second; true when the stop came.
bool WaitCycle(WorkerThreadControl& control, std::chrono::milliseconds cycle) {
  const auto step = std::chrono::milliseconds(1000);
  while (cycle.count() > 0) {
    const auto wait = std::min(cycle, step);
    if (control.stopEvent.WaitFor(wait)) return true;
    cycle -= wait;
  }
  return control.stopEvent.IsSet();
}

}  // namespace

int32_t CDbWeb30::ProcessNetwork(WorkerThreadControl* control) {
  try {
    const auto settings = Settings();
    const PrinterQueryConfig config = PrinterQueries();
    const auto printers = PrinterCache.Get();
    // The probes wait out every time-out of a printer that does not answer; the lock that the
    // printer lists and the connectors' status reports take is not held meanwhile.
    struct Reading {
      uint32_t id;
      const PrinterRecord* printer;
      std::optional<int64_t> count;
      int32_t status = 0;
      int32_t alert = 0;
    };
    std::vector<Reading> readings;
    for (const auto& [id, printer] : *printers) {
      if (printer.Networked != 0 && printer.Monitored != 0 && printer.Removed == 0 && !printer.Name.empty()) {
        const std::string address = WideToAnsiString(printer.Name);
        CPrinterProbe probe(config);
        Reading reading{id, &printer, SnmpReadPageCount(probe, address)};
        if (settings->EnablePJLMonitoring != 0) {
          reading.status = PjlQueryStatusCode(probe, address);
          reading.alert = -1;
        }
        if (reading.status == 0) {
          reading.status = SnmpGetPrinterStatus(probe, address);
          reading.alert = SnmpGetPrinterErrorState(probe, address);
        }
        readings.push_back(std::move(reading));
      }
      if (control && control->stopEvent.IsSet()) return 0;
    }

    CGlobalMutexLock lock(kStatusLock);
    std::map<std::u16string, NetPrinterCounter> counters;
    for (const Reading& reading : readings) {
      const PrinterRecord& printer = *reading.printer;
      const uint32_t id = reading.id;
      const std::optional<int64_t>& count = reading.count;
      const int32_t status = reading.status;
      const int32_t alert = reading.alert;
      const std::u16string key = kCounterKeyPrefix + printer.Name;
      auto found = counters.find(printer.Name);
      if (found == counters.end()) {
        NetPrinterCounter entry;
        const std::u16string stored = DbEngine.GetStringFromSettings(key);
        entry.count = StoredCount(stored);
        entry.status = status;
        entry.alert = alert;
        found = counters.emplace(printer.Name, entry).first;
      }
      NetPrinterCounter& entry = found->second;
      // An unanswered reading leaves the stored counter alone, so the next answer is not
      // taken as new pages.
      if (count) {
        // Both readings are 0 to 2^63 - 1, so the difference can't overflow.
        if (entry.count && *count != *entry.count) {
          const int64_t growth = *count - *entry.count;
          if (growth > 0 && growth < kGrowthLimit) {
            if (printer.ig != 0) {
              WriteDebugTraceShort(u"print job from printer ignored ", printer.Name);
            } else {
              DbEngine.AppendCounterEntry(static_cast<int32_t>(id), static_cast<int32_t>(growth), printer.pcscc);
              WriteDebugTraceShort(u"ProcessNetwork ", printer.Name);
            }
          } else {
            // A counter that went back or jumped is a replaced or broken counter: the
            // administrator is told, nothing is billed.
            DbEngine.AppendToEvent(kCounterEventCode,
                                   Translate(u"Page counter of the printer was not taken",
                                             u"Page counter of the printer was not taken", true) +
                                       u" " + printer.Name + u" (" + CountText(*entry.count) + u" -> " +
                                       CountText(*count) + u")");
          }
        }
        if (!entry.count || *entry.count != *count) {
          entry.count = *count;
          DbEngine.SetStringToSettings(key, CountText(*count));
        }
      }

      if (entry.status != status || entry.alert != alert || printer.Status != status || printer.StatusJob != alert) {
        DbEngine.ChangePrinterStatus(id, 0, status, alert);
        const time_t now = Now();
        PrinterCache.Update([&](PrinterMap& map) {
          auto cached = map.find(id);
          if (cached == map.end()) return;
          cached->second.Status = status;
          cached->second.StatusJob = alert;
          cached->second.StatusLast = now;
        });
        entry.status = status;
        entry.alert = alert;
      }
    }
  } catch (...) {
    // A failed round ends here; the next cycle starts afresh.
  }
  return 1;
}

int32_t CDbWeb30::ProcessNetworkDiscovery(WorkerThreadControl& control) {
  WriteDebugTrace(u"NetworkPrinterAutoDiscovery starting...", u"", "DbWeb30", "CDbWeb30::WatchNetworkPrintersThreadProc",
                  __LINE__);
  const ProbeCancelTest stopped = [&control] { return control.stopEvent.IsSet(); };
  const std::vector<FoundPrinterHost> found =
      ProbePrinterHosts(DiscoveryHosts(), kWatcherProbes, ProbeLock, stopped, PrinterQueries());
  if (control.stopEvent.IsSet()) return 0;
  const std::vector<std::u16string> names = NetworkPrintersNotYetKnown(found);
  bool added = false;
  for (const std::u16string& each : names) {
    const std::u16string name = TrimWhitespace(each);
    if (name.empty()) continue;
    PrinterRecord record;
    uint32_t id = 0;
    const CDbEngine::Lookup known = DbEngine.FindPrinterByName(name, record, id, -1);
    // Not read: the printer may well be there; the next round looks again.
    if (known == CDbEngine::Lookup::kFailed) continue;
    if (known == CDbEngine::Lookup::kFound && record.Networked != 0) continue;
    if (CreateNetworkPrinter(name) != 0) added = true;
  }
  if (added) {
    CacheReloadFlags flags;
    flags.ReloadAccessServers = 1;
    flags.ReloadQuotas = 1;
    flags.ReloadRestrictions = 1;
    flags.ReloadPrinters = 1;
    ReloadChanged(flags);
  }
  return 1;
}

void WatchNetworkPrinters(CDbWeb30& web, WorkerThreadControl& control) {
  CThreadCrashGuard crashGuard;
  if (web.Settings()->Loaded == 0) web.DbEngine.LoadSettings();
  for (uint64_t cycle = 0;; ++cycle) {
    web.NetworkWatchCycles = cycle + 1;
    bool refresh = false;
    {
      // Taken off before the round, so a request made while it runs asks for the next one.
      CGlobalMutexLock lock(kStatusLock);
      refresh = web.NetworkPrintersRefresh != 0;
      web.NetworkPrintersRefresh = 0;
    }
    int32_t period = web.Settings()->MonitoringPeriod;
    if (period <= 0) period = 10;
    if (refresh || cycle % static_cast<uint64_t>(period) == 0) {
      if (web.ProcessNetwork(&control) == 0) return;
    }
    if (WaitCycle(control, web.NetworkWatchCycle)) return;
    if (web.Settings()->NetworkPrinterAutoDiscovery != 0 && (cycle + 1) % kDiscoveryEvery == 0) {
      if (web.ProcessNetworkDiscovery(control) == 0) return;
    }
    if (control.stopEvent.WaitFor(std::chrono::milliseconds(10))) return;
  }
}
