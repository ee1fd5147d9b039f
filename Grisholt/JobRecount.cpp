// The recount of a held job from its spool copy: EMF data is read here, every other kind goes
// to the conversion service (the "PRE" exchange).

#include <algorithm>
#include <functional>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/SpoolerData.h"
#include "common/Amount.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"

// A count the converter could not make is no silent "1 page": the spooler's figures are no
// count, so the job is held, and the event log says why.
void CJobInfo::NoteRecountFailed(const std::u16string& reason) {
  std::u16string printer, document;
  int32_t id = 0;
  {
    CProcessMutexLock lock(LockName);
    printer = WatchedPrinter;
    document = Document;
    id = JobId;
  }
  RecountFailed = true;
  // Cut short by a stop: not held, and counted again by the next run.
  if (StopEvent.IsSet()) return;
  CLogWriter().WriteEventLine(u"Recount failed\tPrinter: " + printer + u"\tJob: " + IntToText(id) + u"\tDocument: " +
                              document + u"\theld until its pages can be counted" + (reason.empty() ? u"" : u"\t" + reason));
}

uint32_t PagesInRanges(uint32_t pages, std::vector<std::pair<int32_t, int32_t>> ranges) {
  if (ranges.empty()) return pages;
  std::sort(ranges.begin(), ranges.end());
  uint64_t taken = 0;
  int64_t next = 1;  // the first page no range has taken yet
  for (const auto& [first, last] : ranges) {
    const int64_t from = std::max<int64_t>(first, next);
    const int64_t to = std::min<int64_t>(last, pages);
    if (to >= from) taken += static_cast<uint64_t>(to - from + 1);
    next = std::max<int64_t>(next, static_cast<int64_t>(last) + 1);
  }
  return static_cast<uint32_t>(taken);
}

namespace {

// The converter's reason for a document its interpreter read to the end and found no page in:
// that is a count, of no page.
constexpr std::u16string_view kNoPageAnswer = u"no pages";

// What the converter's answers for a job's documents come to.
struct JobCount {
  uint64_t pages = 0;
  int16_t paper = 0;  // 0: no document named a sheet
  bool colourKnown = false;
  bool colour = false;

  // One document's answer; printed: the pages of it that print.
  void Add(const ConverterRecount& result, uint32_t printed) {
    pages += printed;
    if (result.hasCoverage) {
      colourKnown = true;
      colour = colour || result.cyan > 0 || result.magenta > 0 || result.yellow > 0;
    }
    if (!result.hasPaper) return;
    int16_t sheet = ConverterPaperCode(result.paper);
    // Pages of a size no sheet of the table names (a converter that answers "Unknown"): priced
    // on the largest sheet, never on the job's own media, which may be smaller than they are.
    if (sheet == 0 && printed > 0) sheet = LargestKnownSheet();
    paper = LargerSheet(paper, sheet);
  }
};

}  // namespace

void CJobInfo::RecalcFromSpoolCopies(const std::vector<SpoolCopy>& copies, const std::function<bool()>& left) {
  JobTransform instructions;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  int32_t sheetWidth = 0, sheetLength = 0;
  {
    CProcessMutexLock lock(LockName);
    instructions = Instructions;
    ranges = PageRanges;
    sheetWidth = PaperWidth;
    sheetLength = PaperLength;
  }
  JobCount count;
  bool failed = copies.empty();
  std::u16string reason = u"the converter could not count a document";
  CountedDocuments counted;
  for (const auto& [path, laidOut] : copies) {
    if (failed) {
      RemoveFile(path);
      continue;
    }
    WriteDebugTraceShort(u"CJobImageInfo::ThreadProc launch Quorreth for ", path);
    ConverterRecount result;
    Quorreth handoff(instructions, path, &StopEvent, RecalcEnable);
    handoff.SetQueueSheet(sheetWidth, sheetLength);
    const bool exchanged = handoff.Recount(result, left);
    if (exchanged && !result.done && !result.withdrawn && result.failure == kNoPageAnswer) {
      result.done = true;
      result.hasPages = true;
      result.pages = 0;
    }
    if (!exchanged || !result.done || !(result.hasPages || result.hasCoverage)) {
      RemoveFile(path);
      failed = true;
      // Taken back from the converter: the job left, the connector stops, or the converter
      // takes no work (its wait says so once the job is held for it).
      if (result.withdrawn) reason.clear();
      else if (!exchanged) reason = u"the converter's folder could not be reached";
      else if (!result.failure.empty()) reason = u"the converter could not count a document: " + result.failure;
      continue;
    }
    // The coverage counts the pages too, and may see more of them.
    int32_t found = result.hasPages ? result.pages : 0;
    if (result.hasCoverage && result.coveragePages > found) found = result.coveragePages;
    const uint32_t whole = static_cast<uint32_t>(std::max(0, found));
    const uint32_t printed = laidOut ? whole : PagesInRanges(whole, ranges);
    count.Add(result, printed);
    // What the page images picture and measure afterwards: the document as it was counted.
    counted.Keep(path, static_cast<int32_t>(std::min<uint32_t>(printed, 0x7FFFFFFF)), sheetWidth, sheetLength);
  }
  if (failed) {
    if (reason.empty()) RecountFailed = true;
    else NoteRecountFailed(reason);
    return;
  }
  Counted = std::move(counted);
  CProcessMutexLock lock(LockName);
  TotalPages = static_cast<uint32_t>(std::min<uint64_t>(count.pages, 0x7FFFFFFF));
  RecountedPages = static_cast<int32_t>(TotalPages);
  WriteDebugTraceShort(u"Quorreth::Convert pages count - ", IntToText(static_cast<int32_t>(TotalPages)));
  if (count.paper > 0) {
    RecountedPaper = count.paper;
    Paper = count.paper;
  }
  if (count.colourKnown) {
    Color = count.colour ? 2 : 1;
    RecountedColor = Color;
  }
}

void CJobInfo::RecalcFromSpoolFile(const std::u16string& path, const std::function<bool()>& left) {
  if (path.empty()) return;
  WriteDebugTraceShort(u"CJobImageInfo::ThreadProc file not a null ", path);
  std::u16string datatype;
  {
    CProcessMutexLock lock(LockName);
    datatype = Datatype;
  }

  if (IsEmfDatatype(datatype)) {
    WriteDebugTraceShort(u"CJobImageInfo::ThreadProc analyze as EMF file ", path);
    SpoolerData data;
    if (data.LoadFromFile(path)) {
      WriteDebugTraceShort(u"CJobImageInfo::ThreadProc Load Spooler file analyze EMF file ", path);
      const int32_t count = data.GetPageCount();
      if (count > 0) {
        const EmfColourCount colour = CountEmfColour(data, kCoveragePageLimit);
        CProcessMutexLock lock(LockName);
        // The spooler's count is never lowered here.
        if (TotalPages < static_cast<uint32_t>(count)) {
          TotalPages = static_cast<uint32_t>(count);
          RecountedPages = count;
        }
        if (colour.pages > 0) {
          Color = colour.colour ? 2 : 1;
          RecountedColor = Color;
        }
      }
    }
    RemoveFile(path);
    return;
  }

  RecalcFromSpoolCopies({{path, false}}, left);
}
