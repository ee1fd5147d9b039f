// The recount of a held job from its spool copy: EMF data is read here, every other kind goes
// to the conversion service (the "PRE" exchange).
#include <unistd.h>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/SpoolerData.h"
#include "common/Amount.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"

namespace {

bool IsEmf(const std::u16string& datatype) {
  return datatype.find(u"EMF") != std::u16string::npos || datatype.find(u"emf") != std::u16string::npos;
}

void RemoveFile(const std::u16string& path) { unlink(WideToUtf8OrEmpty(path).c_str()); }

}  // namespace

void CJobInfo::RecalcFromSpoolFile(const std::u16string& path) {
  if (path.empty()) return;
  WriteDebugTraceShort(u"CJobImageInfo::ThreadProc file not a null ", path);
  std::u16string datatype;
  JobTransform instructions;
  {
    CProcessMutexLock lock(LockName);
    datatype = Datatype;
    instructions = Instructions;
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
  if (!handoff.Recount(result)) return;  // the copy stays for the age-based clean-up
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
