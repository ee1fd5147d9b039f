// The hand-off of a job's spool data to the conversion service Quorreth, which runs beside the
// connector and reads what it cannot (PostScript, PDF, PCL, XPS). The exchange is by files only:
// an instruction file and a copy of the spool file go into the converter's "in" folder; the
// connector is woken as the marker that says the work is done appears in its "out" folder
// (ConverterAnswers.h), reads the results and deletes what it has read.
//
// Three kinds of work, chosen by the converter from the first three letters of the spool copy's
// name: "CNV" page images (Convert), "PRE" recount (Recount), "TFM" grey or watermarked copy
// (MakeTransform). A hand-off object lives on the job thread's stack for one exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Grisholt/JobTransform.h"

class CJobInfo;
class CJobImageInfo;
class ServiceManager;
class ThreadEvent;

// The waits of the exchanges: at most that many intervals each. A wait is woken by the answer
// itself; the interval is how often it looks at its stop event and lists the folder again.
struct ConverterPolling {
  std::chrono::milliseconds interval{1000};
  int imageAttempts = 90;
  // The converter answers a count within its own limits (a job's work ends after 300 s at the
  // latest, its passes bounded by processor time, not the clock): a busy machine must not have
  // the connector give up on a count the converter is still making.
  int recountAttempts = 330;
  int transformAttempts = 90;
};
// The process's polling (tests shorten it before any job runs).
ConverterPolling& CurrentConverterPolling();

// The service manager asked for the converter's state; null: the system's (tests set a
// scripted one).
void SetConverterServiceManager(ServiceManager* manager);
// The state of the service "Quorreth" (4 running); 0 when it cannot be asked.
uint32_t ConverterServiceState();
// Whether the converter takes work: the service manager reports it running, and its queue has
// shown itself lately (ConverterTakesWork). A converter that runs but takes no work is told once
// in the event log, and again only after it has taken work in between.
bool ConverterRuns();
// The reason a job waits for the converter: "the converter is not running", or "the converter
// takes no work" while its service runs.
std::u16string ConverterAbsence();

// The converter's queue touches ConverterBeatName in its "out" folder every few seconds while
// it takes work from "in". False once that file has not changed for ConverterIdleBound (a
// converter stopped by a signal, or wedged); true while it changes, and for a converter that
// keeps no such file (an earlier version). Cheap: one stat, no service manager.
bool ConverterTakesWork();
extern const char kConverterBeatName[];
// How long the beat may stand still (tests shorten it).
std::chrono::milliseconds& ConverterIdleBound();

// The converter's folder: SetupDirectory of Software\Brannoch\Quorvane, else of
// Software\Wow6432Node\Brannoch\Quorvane; "" when neither has it.
std::u16string ConverterFolder();

// What a recount exchange found; each value only when its file was read.
struct ConverterRecount {
  bool done = false;          // a "_pre_done_ok" marker came
  // No answer: the work was taken back from the converter because the job left (`left`), the
  // connector stops, or the converter takes no work.
  bool withdrawn = false;
  bool hasPages = false;
  int32_t pages = 0;
  bool hasPaper = false;
  std::u16string paper;       // the paper-size file's first line
  bool hasCoverage = false;
  int32_t coveragePages = 0;
  double cyan = 0, magenta = 0, yellow = 0;
  // Why the converter could not count the document, as it answered it ("a section in PCL, and
  // no PCL interpreter is installed"); empty when it gave no reason.
  std::u16string failure;
};

class Quorreth {
 public:
  // One hand-off of spoolFile (a temporary copy whose name begins with the kind's prefix).
  // available is taken from the converter service's state now. stop may be null; when it is
  // set, the page-image and transformation waits end with failure at their next check.
  Quorreth(const JobTransform& instructions, std::u16string spoolFile, ThreadEvent* stop, int32_t preEnable);
  Quorreth(const Quorreth&) = delete;
  Quorreth& operator=(const Quorreth&) = delete;

  // The instruction file at path: 0 when the converter is not available (nothing written),
  // else 1. Texts go in the ANSI code page with CR LF line ends; a line break inside a text
  // becomes a blank, so no text can add keys of its own.
  int WriteJobIni(const std::u16string& path);

  // Page images, page count, paper and colour coverage into images: 1, or 0 when the converter
  // is not available, the copy into "in" failed, the image type is unknown or a stop came.
  int Convert(CJobInfo& job, CJobImageInfo& images);

  // A grey or watermarked copy: 1 with its path in transformedFile (it then belongs to the
  // caller), else 0.
  int MakeTransform(CJobInfo& job, std::u16string& transformedFile);

  // The recount exchange; false when there was none (no converter folder or the copy into
  // "in" failed). It runs whether or not the converter was available at construction. A wait
  // that ends without an answer (the stop, left (may be empty) saying the job left its queue,
  // the converter taking no work, the time-out) takes the work back out of "in", which ends the
  // converter's run of it.
  bool Recount(ConverterRecount& result, const std::function<bool()>& left = {});

  // The sheet of the job's queue (its media, or the queue's default) in tenths of a millimetre,
  // written into the instruction file: the converter prints a page without a size of its own
  // on it. 0: not known.
  void SetQueueSheet(int32_t width, int32_t length) {
    sheetWidth_ = width;
    sheetLength_ = length;
  }

  int32_t available = 0;

 private:
  ThreadEvent* stop_;
  std::u16string spoolFile_;
  JobTransform instructions_;
  int32_t preEnable_;
  int32_t sheetWidth_ = 0, sheetLength_ = 0;
};
