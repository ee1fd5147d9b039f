// The notifier worker: about once a minute, while AllowNotify is on, it reads today's events
// (EventEntries and the error lines of the day's event-log file) and tells the administrators
// what is new through CDbWeb30::DispatchNotify: the daily, weekly and monthly printing
// summaries, the state of the connector service on this machine, objects created, changed or
// removed, and error lines; every second pass also the printer states, low supplies, idle
// objects and exceeded print rules. What was already told today is read back from today's
// events, so a restart does not repeat it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Kestrum/DbEngine30/RowRecords.h"
#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

class CDbWeb30;
struct NotifyParams;

class CEventWatcher {
 public:
  // start: the worker's start; object and error events up to that second are not forwarded.
  CEventWatcher(CDbWeb30& web, WorkerClock& clock, time_t start);

  // One pass. stop is asked between the steps; false when it answered true.
  bool Pass(const std::function<bool()>& stop);
  // Finished passes; the checks run on even ones.
  uint64_t PassCount() const { return passes_; }

  // The connector service whose state is reported, and its two texts.
  static constexpr const char16_t* kConnectorService = u"Grisholt";

 private:
  using EventKey = std::tuple<time_t, std::u16string, std::u16string>;
  // Events of some codes already forwarded at or after their mark.
  struct ForwardMark {
    time_t mark = 0;
    bool strict = true;  // the first mark excludes its own second
    std::map<EventKey, int> forwarded;
  };

  void ReadEvents(time_t now);
  void Summaries(const NotifyParams& notify);
  void ConnectorService();
  void Forward(ForwardMark& mark, const std::u16string& code, bool on, time_t readAt);
  void PrinterStatus();
  void SupplyLevels(const NotifyParams& notify);
  bool UsageRules(const NotifyParams& notify, const std::function<bool()>& stop);
  // Stores and dispatches the finding unless today's events hold it already.
  void ReportOnce(const std::u16string& code, const std::u16string& text);
  void Report(const std::u16string& code, const std::u16string& text);
  // The translation of key as a format when it takes the same arguments as the English one.
  std::u16string FormatText(const std::u16string& key, const std::u16string& english);

  CDbWeb30& web_;
  WorkerClock& clock_;
  std::vector<EventRecord> events_;  // today's, oldest first
  ForwardMark objects_;
  ForwardMark errors_;
  time_t summarySent_ = 0;  // the last summaries made here, should the settings save fail
  uint64_t passes_ = 0;
};

// The worker's body: the first pass a minute after the start, then one a minute on the clock.
int32_t WatchNotifiersThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock);
