// The job-information merge: page images, page totals, paper and colour that connectors report
// after a job was decided, merged into the job's print-log entry once it can be found.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Kestrum/DbEngine30/JobPricing.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/EntryGroup.h"
#include "Kestrum/DbWeb30/ImagesElement.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"

namespace {

constexpr time_t kReportLifetime = 10 * 60;
constexpr time_t kLinkLifetime = 15 * 60;

enum class MergeOutcome { kKeep, kDrop, kMerged };

struct MergeItem {
  std::u16string guid;
  JobImagesRecord record;  // as queued when the pass copied it
  int32_t linkedEntry = 0;
  MergeOutcome outcome = MergeOutcome::kKeep;
};

bool SameReport(const JobImagesRecord& a, const JobImagesRecord& b) {
  return a.Images == b.Images && a.TotalPages == b.TotalPages && a.Paper == b.Paper && a.Received == b.Received &&
         a.ServerID == b.ServerID;
}

// The value of an attribute of the start tag; false when it is not there.
bool TagAttribute(std::u16string_view tag, std::u16string_view name, double& value) {
  for (size_t at = tag.find(name); at != std::u16string_view::npos; at = tag.find(name, at + 1)) {
    // A whole attribute name: a blank before it, "=" and a quote after it.
    if (at == 0 || (tag[at - 1] != u' ' && tag[at - 1] != u'\t' && tag[at - 1] != u'\r' && tag[at - 1] != u'\n'))
      continue;
    size_t pos = at + name.size();
    while (pos < tag.size() && tag[pos] == u' ') ++pos;
    if (pos >= tag.size() || tag[pos] != u'=') continue;
    ++pos;
    while (pos < tag.size() && tag[pos] == u' ') ++pos;
    if (pos >= tag.size() || (tag[pos] != u'"' && tag[pos] != u'\'')) continue;
    const char16_t quote = tag[pos];
    const size_t end = tag.find(quote, pos + 1);
    if (end == std::u16string_view::npos) continue;
    const std::string text = WideToUtf8NoThrow(std::u16string(tag.substr(pos + 1, end - pos - 1)));
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    if (stop == text.c_str()) value = 0;  // not a number counts as 0
    return true;
  }
  return false;
}

// The colour flag the coverage of the first Images element gives, else the logged one.
int32_t CoverageColor(const std::u16string& info, int32_t logged) {
  const size_t open = info.find(u"<Images");
  if (open == std::u16string::npos) return logged;
  const size_t close = info.find(u'>', open);
  if (close == std::u16string::npos) return logged;
  const std::u16string_view tag = std::u16string_view(info).substr(open + 7, close - open - 7);
  double cyan = 0, magenta = 0, yellow = 0, black = 0;
  const bool known = TagAttribute(tag, u"cyan", cyan) && TagAttribute(tag, u"magenta", magenta) &&
                     TagAttribute(tag, u"yellow", yellow);
  if (!known || !TagAttribute(tag, u"black", black)) return logged;
  const double colour = cyan + magenta + yellow;
  if (colour > 0) return 1;
  if (colour == 0 && black > 0) return 0;
  return logged;
}

}  // namespace

// The merge of one queued report into its entry: kKeep to try again next pass.
static MergeOutcome MergeOne(CDbWeb30& web, const MergeItem& item) {
  CDbEngine& engine = web.DbEngine;
  const JobImagesRecord& report = item.record;
  const int32_t entryId = item.linkedEntry > 0 ? item.linkedEntry : engine.QuickGetPrintID4JobGuid(item.guid, 1);
  if (entryId <= 0) return MergeOutcome::kKeep;
  EntryRecord entry;
  if (!engine.QuickGetEntry(entryId, entry)) return MergeOutcome::kKeep;
  // Only the connector of the print server that owns the job's printer reports on it, also
  // once the job's link has expired.
  if (report.ServerID > 0) {
    auto printers = web.PrinterCache.Get();
    if (printers->find(static_cast<uint32_t>(entry.PrinterID)) == printers->end()) {
      // A printer the job itself added: the cache learns it now.
      CacheReloadFlags reload;
      reload.ReloadPrinters = 1;
      web.ReloadChanged(reload);
      printers = web.PrinterCache.Get();
    }
    auto owner = printers->find(static_cast<uint32_t>(entry.PrinterID));
    if (owner == printers->end()) return MergeOutcome::kKeep;
    // A printer of no known print server cannot tell; one of another print server refuses.
    if (owner->second.ComputerID > 0 && owner->second.ComputerID != report.ServerID) return MergeOutcome::kDrop;
  }
  const auto settings = web.Settings();
  const TransformSettings& transform = settings->Transform;
  EntryRuleMatch match(engine, entry);
  auto applies = [&](const TransfImage& rule) { return match.Applies(rule.ObjectType, rule.ObjectID); };
  bool matched = false;
  if (transform.ImagesIsSave != 0) {
    for (const TransfImage& rule : transform.TransfImages) {
      if (applies(rule)) {
        matched = true;
        break;
      }
    }
  }
  // A report that a group not read might have let in waits for the next pass.
  if (!matched) return match.Failed() ? MergeOutcome::kKeep : MergeOutcome::kDrop;

  // The report's images follow the stored ones; its coverage replaces the stored coverage.
  ImagesParts images;
  if (!ReadImagesElement(report.Images, images)) return MergeOutcome::kDrop;
  std::u16string info;
  if (!engine.QuickGetEntryExt(entryId, info) || info.empty()) return MergeOutcome::kKeep;
  ImagesParts stored;
  if (!ReadImagesElement(info, stored)) return MergeOutcome::kKeep;
  std::u16string merged = info;
  if (!ReplaceImagesElement(merged, AppendImages(stored, images))) return MergeOutcome::kKeep;

  // A recount the log would not take marks the whole report as wrong: its images and coverage
  // are refused, and what the entry held before stays.
  const int32_t reported = report.TotalPages;
  const bool refused = reported > 0 && !BelievablePageCount(RecountedJobPages(reported, entry.Copies));

  WriteDebugTraceShort(u"WatchPrintJobInfoThreadProc ChangeEntryExt", IntToText(entryId));
  if (!refused && (settings->ImagesType == 1 || settings->ImagesType == 2)) {
    // A store that failed leaves the report queued for the next pass; nothing else is written.
    if (!engine.ChangeEntryExt(entryId, merged)) return MergeOutcome::kKeep;
  }
  WriteDebugTraceShort(u"WatchPrintJobInfoThreadProc UpdateTotalPagesAndPapers",
                       u"Pages - " + IntToText(reported) + u" Paper - " + AnsiStringToWide(report.Paper));

  int32_t color = entry.Color;
  PrinterRecord printer;
  if (engine.QuickGetPrinter(entry.PrinterID, printer, -1))
    color = printer.bw == 1 ? 0 : (refused ? entry.Color : CoverageColor(merged, entry.Color));
  engine.UpdateTotalPagesAndPapers(static_cast<uint32_t>(entryId), reported, report.Paper, color);
  return MergeOutcome::kMerged;
}

void CDbWeb30::MergePendingJobInfo() {
  std::vector<MergeItem> items;
  {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    items.reserve(PendingJobImages.size());
    for (const auto& [guid, record] : PendingJobImages) {
      MergeItem item{guid, record};
      auto link = PendingJobInfos.find(guid);
      if (link != PendingJobInfos.end()) item.linkedEntry = link->second.EntryID;
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return;
  // The print log is read and written without the queues' lock: the intake handlers that
  // queue reports and links never wait for a pass.
  for (MergeItem& item : items) item.outcome = MergeOne(*this, item);

  CGlobalMutexLock lock(u"UpdatePrintJobInfo");
  for (const MergeItem& item : items) {
    if (item.outcome == MergeOutcome::kKeep) continue;
    auto found = PendingJobImages.find(item.guid);
    if (found == PendingJobImages.end()) continue;
    if (SameReport(found->second, item.record)) {
      PendingJobImages.erase(found);
      continue;
    }
    // A report arrived during the pass: what was merged already is taken off its front, the
    // rest waits for the next pass.
    if (item.outcome != MergeOutcome::kMerged) continue;
    JobImagesRecord& now = found->second;
    ImagesParts merged, queued;
    if (!ReadImagesElement(item.record.Images, merged) || !ReadImagesElement(now.Images, queued)) continue;
    if (queued.children.size() < merged.children.size() ||
        !std::equal(merged.children.begin(), merged.children.end(), queued.children.begin()))
      continue;
    queued.children.erase(queued.children.begin(), queued.children.begin() + static_cast<std::ptrdiff_t>(merged.children.size()));
    now.Images = WriteImagesElement(queued);
  }
}

void CDbWeb30::ExpirePendingJobInfo(time_t now) {
  {
    CGlobalMutexLock lock(u"UpdatePrintJobInfo");
    for (auto it = PendingJobImages.begin(); it != PendingJobImages.end();)
      it = it->second.Received + kReportLifetime < now ? PendingJobImages.erase(it) : std::next(it);
  }
  CGlobalMutexLock lock(u"UpdatePrintJobInfo");
  for (auto it = PendingJobInfos.begin(); it != PendingJobInfos.end();)
    it = it->second.Time + kLinkLifetime < now ? PendingJobInfos.erase(it) : std::next(it);
}
