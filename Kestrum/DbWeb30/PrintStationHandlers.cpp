// The print-release station: the list of held jobs, their release and rejection by hand, and
// the sweep that decides the held jobs whose wait is over.
#include <chrono>
#include <limits>
#include <list>
#include <set>
#include <vector>

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

namespace {

constexpr std::u16string_view kActionHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>";
constexpr std::u16string_view kActionTail = u"</result></velmo30>";

std::u16string ActionReply(std::u16string_view result) {
  return std::u16string(kActionHead) + std::u16string(result) + std::u16string(kActionTail);
}

// The held entries one sweep looks at, at most: the cost of a call stays bounded whatever the
// number of held jobs.
constexpr int32_t kHeldSweepCap = 1000;

bool IsHeld(int32_t status) { return status == 2 || status == 3; }

// What the time-out rule makes of a held entry.
int32_t TimedOutStatus(int32_t status, int32_t printIfEndTime) {
  switch (printIfEndTime) {
    case 0: return 0;
    case 1: return 1;
    case 3: return status;
    default: return status == 3 ? 1 : 0;
  }
}

}  // namespace

void CDbWeb30::SetElapsedClock(ElapsedClock clock) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  elapsedClock_ = std::move(clock);
}

std::chrono::steady_clock::time_point CDbWeb30::Elapsed() const {
  std::lock_guard<std::mutex> lock(clockMutex_);
  return elapsedClock_ ? elapsedClock_() : std::chrono::steady_clock::now();
}

int32_t CDbWeb30::ReleaseAndCharge(int32_t id, int32_t status) {
  const int32_t result = DbEngine.ReleaseHeldEntry(id, status, kReasonReleaseStation, Settings()->PrsMode);
  if (result == CDbEngine::kReleaseNotDecided) return result;
  CacheReloadFlags flags;
  flags.ReloadQuotas = 1;
  ReloadChanged(flags);
  return result;
}

void CDbWeb30::SweepHeldJobs() {
  const auto settings = Settings();
  // Held entries that the rule keeps held and that carry its reason already are settled: they
  // are neither read nor written again, however many of them there are. Every other held
  // entry leaves the held state once decided, so the cap only spreads a backlog over calls.
  const bool keepsHeld = settings->PrsPrintIfEndTime == 3;
  std::vector<CDbEngine::HeldEntryState> held;
  if (!DbEngine.GetHeldEntriesToSweep(kHeldSweepCap, keepsHeld, held)) return;
  const time_t wallNow = Now();
  const auto elapsedNow = Elapsed();
  const int64_t wait = static_cast<int64_t>(settings->PrsWaitSeconds) + 3;

  std::set<int32_t> listed;
  for (const auto& entry : held) listed.insert(entry.ID);
  std::vector<CDbEngine::HeldDecision> decisions;
  {
    std::lock_guard<std::mutex> lock(heldSinceMutex_);
    // Entries decided elsewhere (or removed, or beyond this call's window) are forgotten.
    for (auto it = heldSince_.begin(); it != heldSince_.end();)
      it = listed.count(it->first) ? std::next(it) : heldSince_.erase(it);
    for (const auto& entry : held) {
      if (!IsHeld(entry.Status)) continue;
      // The wait is measured on the elapsed-time clock from the moment the entry was first
      // seen held, backdated by its logged age then: a change of the wall clock neither cuts a
      // wait short nor holds a job longer.
      auto found = heldSince_.find(entry.ID);
      if (found == heldSince_.end()) {
        const int64_t age = wallNow > entry.DTime ? static_cast<int64_t>(wallNow - entry.DTime) : 0;
        found = heldSince_.emplace(entry.ID, elapsedNow - std::chrono::seconds(age)).first;
      }
      const int64_t waited = std::chrono::duration_cast<std::chrono::seconds>(elapsedNow - found->second).count();
      if (waited <= wait) continue;
      decisions.push_back({entry.ID, TimedOutStatus(entry.Status, settings->PrsPrintIfEndTime), kReasonReleaseStation});
    }
  }
  // Entries that stay held only change their reason: written together, and only where it
  // changes.
  std::vector<CDbEngine::HeldDecision> staying;
  std::vector<CDbEngine::HeldDecision> ending;
  for (const auto& d : decisions) (IsHeld(d.Status) ? staying : ending).push_back(d);
  std::vector<int32_t> changed;
  if (!staying.empty() && !DbEngine.DecideHeldEntries(staying, changed)) return;
  // An entry that leaves the hold is decided and charged in one transaction, by the decider
  // whose conditional write takes it.
  bool decided = false;
  for (const auto& d : ending) {
    if (DbEngine.ReleaseHeldEntry(d.ID, d.Status, kReasonReleaseStation, settings->PrsMode) ==
        CDbEngine::kReleaseNotDecided)
      continue;
    decided = true;
    std::lock_guard<std::mutex> lock(heldSinceMutex_);
    heldSince_.erase(d.ID);
  }
  if (decided) {
    CacheReloadFlags flags;
    flags.ReloadQuotas = 1;
    ReloadChanged(flags);
  }
}

std::u16string CDbWeb30::DecideHeldJob(const ApiParamMap& params, int32_t status) {
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  if (id <= 0) return ActionReply(u"Id less than zero");
  SweepHeldJobs();
  EntryRecord entry;
  if (!DbEngine.QuickGetEntry(id, entry)) return ActionReply(u"Cannot get Entry");
  // A job that is no longer held (decided already, by hand or by the sweep) stays as it is.
  // A release by hand is charged as a release by the time-out rule is.
  const int32_t decided = ReleaseAndCharge(id, status);
  if (decided == CDbEngine::kReleaseNotDecided) return ActionReply(u"Cannot set Entry");
  {
    std::lock_guard<std::mutex> lock(heldSinceMutex_);
    heldSince_.erase(id);
  }
  // A release the balance no longer covers was refused, and the station is told so.
  if (decided == CDbEngine::kReleaseRefused) return ActionReply(XmlEscape(GetReasonName(kReasonQuotaUser)));
  return ActionReply(u"ok");
}

std::u16string CDbWeb30::PrintJob(const ApiParamMap& params) { return DecideHeldJob(params, 1); }

std::u16string CDbWeb30::RejectJob(const ApiParamMap& params) { return DecideHeldJob(params, 0); }

std::u16string CDbWeb30::QueryPrintStation(const ApiParamMap& params) {
  int32_t count = WideTextToInt(ApiParam(params, u"count"));
  if (count <= 0) count = 40;
  SweepHeldJobs();
  std::list<int32_t> ids;
  DbEngine.GetEntriesLastNum(static_cast<uint32_t>(count), ids, 1);

  auto yesNo = [](int32_t flag) { return std::u16string(flag == 1 ? u"Yes" : u"No"); };
  auto translatedYesNo = [&](int32_t flag) {
    return Translate(flag == 1 ? u"Yes" : u"No", flag == 1 ? u"Yes" : u"No", true);
  };
  std::u16string out = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n";
  for (int32_t id : ids) {
    EntryRecord entry;
    if (!DbEngine.QuickGetEntry(id, entry)) continue;
    PrinterRecord printer;
    if (!DbEngine.QuickGetPrinter(entry.PrinterID, printer, entry.ComputerID)) printer = PrinterRecord();
    std::u16string date;
    TimeToText(entry.DTime, date, 0);
    const bool printed = entry.Status == 1 || entry.Status == 3;
    const bool rejected = entry.Status == 0 || entry.Status == 2;
    out += u"<log>\r\n";
    out += u"<id>" + IntToText(entry.ID) + u"</id>";
    out += u"<date>" + date + u"</date>";
    // Names come from outside (spooler, directory): text for a console that renders HTML.
    out += u"<user id='" + IntToText(entry.UserID) + u"'>" + GridText(GetUserNameById(entry.UserID)) + u"</user>";
    out += u"<computer id='" + IntToText(entry.ComputerID) + u"'>" + GridText(GetComputerNameById(entry.ComputerID)) +
           u"</computer>";
    out += u"<printer id='" + IntToText(entry.PrinterID) + u"' hv='" + yesNo(printer.hv) + u"' ig='" +
           yesNo(printer.ig) + u"' gray='" + yesNo(printer.bw) + u"' network='" + yesNo(printer.Networked) +
           u"' svimgs='" + yesNo(printer.svimgs) + u"'>" + GridText(GetPrinterDisplayName(entry.PrinterID)) +
           u"</printer>";
    out += u"<server id='" + IntToText(GetPrinterServerId(entry.PrinterID)) + u"'>" +
           GridText(GetPrinterServerName(entry.PrinterID)) + u"</server>";
    out += u"<paper>" + GridText(GetPaperTypeName(entry.PaperTypeID)) + u"</paper>";
    out += u"<pages>" + IntToText(entry.TotalPages) + u"</pages>";
    out += u"<printed>" + IntToText(printed ? entry.TotalPages : 0) + u"</printed>";
    out += u"<rejected>" + IntToText(rejected ? entry.TotalPages : 0) + u"</rejected>";
    out += u"<cost>" + entry.Cost.Format() + u"</cost>";
    out += u"<document>" + GridText(ShortenFileName(entry.Document, 100)) + u"</document>";
    out += u"<color>" + translatedYesNo(entry.Color) + u"</color>";
    out += u"<duplex>" + translatedYesNo(entry.Duplex) + u"</duplex>";
    out += u"<size>" + IntToText(entry.JobSize) + u"</size>";
    out += u"<result>" + GridText(GetReasonName(entry.Reason)) + u"</result>";
    out += u"<status>" + IntToText(entry.Status) + u"</status>";
    std::u16string info;
    if (DbEngine.QuickGetEntryExt(id, info)) out += info;
    out += u"\r\n</log>";
  }
  out += u"</velmo30>";
  return out;
}
