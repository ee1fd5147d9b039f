// The connector's record of one print job of a watched queue: the job's fields as the spooler
// reports them, the values the recount found, the thread that holds the job, and what that
// thread has done with it.
//
// The queue watcher makes the record, feeds it the spooler's notifications and deletes it; the
// job thread works on it. Field changes are serialised by the record lock, the connector's
// CProcessMutexLock named LockName: UpdateFromNotify and MessageFields take it themselves, the
// other fill operations expect their caller to hold it. State and Dropped are read without it.
#pragma once

#include "Grisholt/CountedDocuments.h"
#include "Grisholt/JobMessages.h"
#include "Grisholt/JobOutcome.h"
#include "Grisholt/JobTransform.h"
#include "Grisholt/ServerQuery.h"
#include "Grisholt/ThreadEvent.h"
#include "platform/spooler/Spooler.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CPrinterWatchThread1;

// Job states as the watcher reads them.
enum : int32_t { kJobNew = 0, kJobPaused = 1, kJobFinished = 2 };

// How many of a document's pages the ranges (first to last, 1-based) take, each page once.
uint32_t PagesInRanges(uint32_t pages, std::vector<std::pair<int32_t, int32_t>> ranges);

class CJobInfo {
 public:
  // What a job thread runs; the thread sets DoneEvent after it returns, on every path.
  using ThreadRoutine = std::function<int(CJobInfo&)>;

  // A record of a job of the watched printer; Created and Submitted from the spooler's clock.
  CJobInfo(int32_t jobId, std::u16string watchedPrinter, std::u16string lockName, int32_t recalcEnable);
  // A record of no job, for the message helpers (Created left 0).
  CJobInfo();
  // The thread must have been stopped (StopThread) before.
  ~CJobInfo();
  CJobInfo(const CJobInfo&) = delete;
  CJobInfo& operator=(const CJobInfo&) = delete;

  // Starts the job thread running routine: 1, or 0 (DoneEvent set again) when it could not start.
  int StartThread(ThreadRoutine routine);
  // Sets StopEvent and waits without a time-out for the thread's end; at once when none runs.
  int StopThread();
  // Joins the job thread once its road has ended, so a finished job holds no thread while its
  // record is kept; nothing while it runs. Not from the job thread itself.
  void JoinIfDone();

  // The job's identity towards the server from the spooler's lasting identity of the job
  // ("urn:uuid:..."): the same text for the same spooler job, also after a restart of the
  // connector; a revision above 0 gives another, as stable, identity (the job asked again after
  // it changed). Empty when the spooler gave no such identity.
  static std::u16string GuidFromSpoolerUuid(const std::u16string& uuid, int revision = 0);

  // Spooler data. Each does nothing for a null argument, a finished record or one its watcher
  // has dropped.
  void UpdateFromNotify(const JobNotifyData* data);     // takes the record lock
  void FillFromJobInfo2(const JOB_INFO_2W* job);        // the caller holds the record lock
  // The caller holds the record lock; a counted paper or colour stays.
  void UpdateFromDevmode(const DEVMODEW* devMode);
  void FillFromDevmode(const DEVMODEW* devMode);        // the caller holds the record lock
  // The job's device settings from the spooler into devMode: non-zero when the job has them.
  static int GetJobDevmode(SpoolerPrinter* printer, uint32_t jobId, DEVMODEW& devMode);

  // 1 when the record holds what the server needs (under the record lock).
  int IsInfoComplete();
  // 8 while the spooler still receives the job's data, else 0 (also when it no longer knows it).
  int IsSpooling();

  // The whole file into buffer (which the caller gets whatever the result): non-zero on success.
  static int ReadFileToMemory(const std::u16string& fileName, uint32_t* byteCount, std::vector<uint8_t>* buffer);
  // The buffer as a raw job of the printer named `document`: 1 when every byte went out.
  static int SendRawToPrinter(const std::u16string& printerName, const std::u16string& document,
                              const uint8_t* buffer, uint32_t byteCount);
  // The same, giving the new job's id in newJobId (0 when the spooler named none).
  static int SendRawToPrinter(const std::u16string& printerName, const std::u16string& document,
                              const uint8_t* buffer, uint32_t byteCount, uint32_t& newJobId);
  // A failed step of the two above as the trace line "Reprint error".
  static void PrintError(uint32_t code, const std::u16string& operation);

  // Recounts pages, paper and colour from the spool copy at path: EMF data here, any other
  // kind as RecalcFromSpoolCopies counts one document. The caller checked RecalcEnable and the
  // converter's state; the record lock is taken for the updates only.
  void RecalcFromSpoolFile(const std::u16string& path, const std::function<bool()>& left = {});
  // The recount of a job document by document: one copy per document (banner pages left out),
  // each counted by the converter; a copy the filters laid out already (laidOut) is counted as
  // it is, any other cut to the job's page ranges. The job's pages are their sum, its colour that
  // of any, its paper the largest sheet of them all. A document the converter could not count
  // leaves the record as it was, marks the count failed and says so in the event log. left (may
  // be empty) is asked while the converter counts: once it says the job left its queue, the work
  // is taken back from the converter and the count fails without a line, as it does when the
  // connector stops or the converter takes no work. The copies are kept in Counted when the
  // count is made, else deleted.
  struct SpoolCopy {
    std::u16string path;
    bool laidOut = false;
  };
  void RecalcFromSpoolCopies(const std::vector<SpoolCopy>& copies, const std::function<bool()>& left = {});
  // Marks the count failed (RecountFailed) with an event line, which ends in the reason when one
  // is given: the job is not priced without it.
  void NoteRecountFailed(const std::u16string& reason = {});

  // The fields the job messages carry, taken under the record lock; the user qualified.
  JobMessageFields MessageFields();

  // The job road (JobThread.cpp): holds the job, asks the server, carries out the verdict.
  // 1 when it broke off, 0 when it ran to its end or a reprint replaced the job.
  static int ThreadProc1(CJobInfo* job);
  // ThreadProc1 as the routine a watcher gives its job threads.
  static ThreadRoutine RoadRoutine() {
    return [](CJobInfo& job) { return ThreadProc1(&job); };
  }

  ThreadEvent StopEvent{false};
  ThreadEvent DoneEvent{true};
  // The job thread's server calls: cut short once StopEvent is set.
  ServerCallStop ServerCalls;
  std::u16string LockName;
  uint32_t ThreadId = 0;
  std::u16string WatchedPrinter;
  std::unique_ptr<SpoolerPrinter> PrinterHandle;  // opened and closed by the job thread
  int32_t RecalcEnable = 1;
  // Set when the recount could not be made: the job is held rather than priced by the
  // spooler's figures, which are no count. Job thread only.
  bool RecountFailed = false;
  // How many of its documents the count found gone from the job its queue still lists (removed
  // by hand from the spool): CUPS prints it without them. Job thread only.
  uint32_t DocumentsGone = 0;
  // The job's documents as its count found them, kept for its page images. Job thread only.
  CountedDocuments Counted;
  JobTransform Instructions;
  CPrinterWatchThread1* Watcher = nullptr;  // not owned
  std::u16string JobGUID;
  // The spooler's lasting identity of the job, and when its submitter asked it to print ("" or
  // "no-hold": at once), both read before the connector held it.
  std::u16string JobUuid;
  std::u16string HoldUntil;
  // The job's documents as the spooler counts them, and the pages of each its submitter asked
  // for (empty: all).
  uint32_t Documents = 0;
  std::vector<std::pair<int32_t, int32_t>> PageRanges;
  // How long after the record was made the job may still be receiving its data; a job not
  // complete by then is cancelled.
  int64_t SpoolingLimitSeconds = 80;
  int32_t JobId = 0;
  std::u16string PrinterName;
  std::u16string MachineName;
  int32_t UserRestored = 0;
  // 1 for a job the connector printed itself (a redirect or a transformed copy): it keeps the
  // user of the job it replaced and is not transformed or redirected again.
  int32_t Reprinted = 0;
  std::u16string UserName;
  std::u16string Document;
  std::u16string NotifyName;
  std::u16string Datatype;
  std::u16string PrintProcessor;
  std::u16string Parameters;
  std::u16string DriverName;
  std::u16string pStatus;
  uint32_t Status = 0;
  uint32_t Priority = 0;
  uint32_t Position = 0;
  uint32_t StartTime = 0;
  uint32_t UntilTime = 0;
  uint32_t TotalPages = 1;
  int32_t RecountedPages = -1;
  int32_t Paper = 1;
  int32_t RecountedPaper = -1;
  int32_t PaperLength = 0;
  int32_t PaperWidth = 0;
  uint32_t Size = 0;
  SYSTEMTIME Submitted{};  // UTC
  uint32_t Time = 0;
  uint32_t PagesPrinted = 0;
  int32_t Color = 1;
  int32_t RecountedColor = -1;
  int32_t Duplex = 1;
  int32_t Copies = 1;
  int64_t Created = 0;  // seconds since 1970
  std::atomic<int32_t> State{kJobNew};
  std::atomic<int32_t> Paused{0};  // 1 once the job thread held the job; read by the release thread
  uint32_t PauseError = 0;
  int32_t PauseResult = 1;
  int32_t PrinterError = 0;
  std::u16string PrinterErrorText;
  // Set by the watcher as it drops the record: spooler data no longer reach it.
  std::atomic<bool> Dropped{false};
  // 1 while the job thread waits for the job's release at a device (the server may still
  // cancel it); read by the release thread.
  std::atomic<int32_t> ReleaseWaiting{0};
  // What the job thread last meant for the job: -1 nothing yet, 0 delete, 1 print.
  std::atomic<int32_t> Decision{-1};
  // When the job thread released the job to print at once with the print gate's leave (steady
  // clock ticks), 0 when it did not.
  std::atomic<int64_t> ReleasedAt{0};

 private:
  bool TakesSpoolerData() const;

  std::thread thread_;
};
