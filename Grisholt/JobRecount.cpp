// The recount of a held job from its spool copy: EMF data is read here, every other kind goes
// to the conversion service (the "PRE" exchange).
#include <unistd.h>

#include <algorithm>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/SpoolerData.h"
#include "common/Amount.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"

namespace {

bool IsEmf(const std::u16string& datatype) {
  return datatype.find(u"EMF") != std::u16string::npos || datatype.find(u"emf") != std::u16string::npos;
}

void RemoveFile(const std::u16string& path) { unlink(WideToUtf8OrEmpty(path).c_str()); }

}  // namespace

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

void CJobInfo::RecalcFromSpoolCopies(const std::vector<SpoolCopy>& copies) {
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
  uint64_t pages = 0;
  bool colour = false, colourKnown = false, failed = copies.empty();
  int16_t paper = 0;
  CountedDocuments counted;
  std::u16string why;  // the converter's reason, when it gave one
  for (const auto& [path, laidOut] : copies) {
    if (failed) {
      RemoveFile(path);
      continue;
    }
    WriteDebugTraceShort(u"CJobImageInfo::ThreadProc launch Quorreth for ", path);
    ConverterRecount result;
    Quorreth handoff(instructions, path, &StopEvent, RecalcEnable);
    handoff.SetQueueSheet(sheetWidth, sheetLength);
    const bool exchanged = handoff.Recount(result);
    if (!exchanged || !result.done || !(result.hasPages || result.hasCoverage)) {
      RemoveFile(path);
      failed = true;
      why = result.failure;
      continue;
    }
    // The coverage counts the pages too, and may see more of them.
    int32_t found = result.hasPages ? result.pages : 0;
    if (result.hasCoverage && result.coveragePages > found) found = result.coveragePages;
    const uint32_t whole = static_cast<uint32_t>(std::max(0, found));
    const uint32_t printed = laidOut ? whole : PagesInRanges(whole, ranges);
    pages += printed;
    // What the page images picture and measure afterwards: the document as it was counted.
    counted.Keep(path, static_cast<int32_t>(std::min<uint32_t>(printed, 0x7FFFFFFF)));
    if (result.hasCoverage) {
      colourKnown = true;
      colour = colour || result.cyan > 0 || result.magenta > 0 || result.yellow > 0;
    }
    if (paper == 0 && result.hasPaper) paper = PaperSizeCode(result.paper);
  }
  if (failed) {
    NoteRecountFailed(u"the converter could not count a document" + (why.empty() ? u"" : u": " + why));
    return;
  }
  Counted = std::move(counted);
  CProcessMutexLock lock(LockName);
  TotalPages = static_cast<uint32_t>(std::min<uint64_t>(pages, 0x7FFFFFFF));
  RecountedPages = static_cast<int32_t>(TotalPages);
  WriteDebugTraceShort(u"Quorreth::Convert pages count - ", IntToText(static_cast<int32_t>(TotalPages)));
  if (paper > 0) {
    RecountedPaper = paper;
    Paper = paper;
  }
  if (colourKnown) {
    Color = colour ? 2 : 1;
    RecountedColor = Color;
  }
}

void CJobInfo::RecalcFromSpoolFile(const std::u16string& path) {
  if (path.empty()) return;
  WriteDebugTraceShort(u"CJobImageInfo::ThreadProc file not a null ", path);
  std::u16string datatype;
  JobTransform instructions;
  int32_t sheetWidth = 0, sheetLength = 0;
  {
    CProcessMutexLock lock(LockName);
    datatype = Datatype;
    instructions = Instructions;
    sheetWidth = PaperWidth;
    sheetLength = PaperLength;
  }

  if (IsEmf(datatype)) {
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

  WriteDebugTraceShort(u"CJobImageInfo::ThreadProc launch Quorreth for ", path);
  ConverterRecount result;
  Quorreth handoff(instructions, path, &StopEvent, RecalcEnable);
  handoff.SetQueueSheet(sheetWidth, sheetLength);
  if (!handoff.Recount(result)) {
    NoteRecountFailed(u"the converter's folder could not be reached");
    return;  // the copy stays for the age-based clean-up
  }
  if (!result.done || !(result.hasPages || result.hasCoverage))
    NoteRecountFailed(u"the converter could not count the document" +
                      (result.failure.empty() ? u"" : u": " + result.failure));
  if (result.done) {
    CProcessMutexLock lock(LockName);
    if (result.hasPages) {
      RecountedPages = result.pages;
      TotalPages = static_cast<uint32_t>(result.pages);
      WriteDebugTraceShort(u"Quorreth::Convert pages count - ", IntToText(static_cast<int32_t>(TotalPages)));
    }
    if (result.hasPaper) {
      const int16_t code = PaperSizeCode(result.paper);
      if (code > 0) {
        RecountedPaper = code;
        Paper = code;
      }
    }
    if (result.hasCoverage) {
      WriteDebugTrace(u"Graph converting colorcoverage pages - ", IntToText(result.coveragePages), "JobInfo",
                      "CJobInfo::RecalcFromSpoolFile", __LINE__);
      if (static_cast<uint32_t>(result.coveragePages) > TotalPages)
        TotalPages = static_cast<uint32_t>(result.coveragePages);
      Color = result.cyan > 0 || result.magenta > 0 || result.yellow > 0 ? 2 : 1;
      RecountedColor = Color;
    }
  }
  RemoveFile(path);
}
