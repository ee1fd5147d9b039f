// A spooler held in memory, for tests of the code that holds and releases jobs.
//
// Its queues behave like spooler queues: a job that is complete (not spooling), not held and
// on a queue that is not paused prints at once: it leaves the queue and its bytes go to the
// queue's printed list. A queue set to hold new jobs (HoldNewJobs) holds every job that arrives
// until it is released. Failures can be switched on per printer (open, pause, watch) and for
// reads (short reads, a failing read), and the spooler's clock is the one given, which stamps
// submission times.
//
// Safe to use from any thread; Wait of a watch blocks only its own caller.
#pragma once

#include "platform/spooler/Spooler.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A clock that a test moves. Sleep moves the clock forward by the duration asked (after a
// millisecond of real time, so that other threads get on), unless auto-advance is off: then
// Sleep waits until Advance has moved the clock past its end.
class ManualSpoolerClock : public SpoolerClock {
 public:
  explicit ManualSpoolerClock(std::chrono::system_clock::time_point start);
  std::chrono::system_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  void Advance(std::chrono::milliseconds duration);
  void SetAutoAdvance(bool on);

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  std::chrono::system_clock::time_point now_;
  bool autoAdvance_ = true;
};

class MemorySpooler : public Spooler {
 public:
  // What a test submits.
  struct JobSpec {
    std::u16string user = u"alice";
    std::u16string machine = u"\\\\WS01";
    std::u16string document = u"Document";
    std::u16string datatype = u"RAW";
    std::string data;             // spool data
    std::optional<DEVMODEW> devMode;
    uint32_t totalPages = 1;
    bool spooling = false;        // still arriving: EndSpooling completes it
  };

  // A job that left its queue by printing.
  struct PrintedJob {
    uint32_t jobId = 0;
    std::u16string document;
    std::string data;
    std::chrono::system_clock::time_point at;
  };

  // A SetJob call as the spooler saw it.
  struct ControlCall {
    uint32_t jobId = 0;
    JobControl control = JobControl::Pause;
    int result = 0;
  };

  explicit MemorySpooler(SpoolerClock& clock = SystemSpoolerClock());
  ~MemorySpooler() override;

  // Queues.
  void AddPrinter(const std::u16string& name);
  void RemovePrinter(const std::u16string& name);
  void SetPrinterStatus(const std::u16string& name, uint32_t status);
  void SetPrinterDeviceUri(const std::u16string& name, const std::u16string& uri);
  // A paused queue keeps its released jobs until it is resumed.
  void SetPrinterPaused(const std::u16string& name, bool paused);

  // Jobs. SubmitJob answers the new job's id (0 for an unknown printer); ids rise from 1
  // unless SetNextJobId says otherwise.
  uint32_t SubmitJob(const std::u16string& printer, const JobSpec& spec);
  void AppendData(uint32_t jobId, std::string_view data);
  void EndSpooling(uint32_t jobId);
  void SetNextJobId(uint32_t id);

  // Failures.
  // OpenPrinter, OpenJobForRead and StartDocPrinter of the printer answer `error` (0: no failure),
  // the next `times` of them only when times is above 0.
  void FailOpen(const std::u16string& printer, int error = EACCES, int times = -1);
  // The next `times` pauses of jobs of the printer answer `error`.
  void FailPause(const std::u16string& printer, int times, int error = EBUSY);
  // The next `times` releases of jobs of the printer answer `error`.
  void FailResume(const std::u16string& printer, int times, int error = EIO);
  // WatchJobs of the printer answers `error`.
  void FailWatch(const std::u16string& printer, int error = EIO);
  // Every read of spool data returns at most this many bytes (0: no limit).
  void SetReadLimit(size_t bytes);
  // Reads fail with EIO once this many bytes of a job were read (SIZE_MAX: never).
  void FailReadsAfter(size_t bytes);

  // What happened.
  bool HasJob(uint32_t jobId);
  // The job's status bits (JOB_STATUS_*), or nullopt when it left its queue.
  std::optional<uint32_t> JobStatus(uint32_t jobId);
  std::vector<PrintedJob> Printed(const std::u16string& printer);
  // Jobs deleted through SetJob, in order.
  std::vector<uint32_t> Deleted(const std::u16string& printer);
  std::vector<ControlCall> ControlCalls(const std::u16string& printer);
  // Blocks until the printer has printed `count` jobs or `timeout` of real time passed.
  bool WaitPrinted(const std::u16string& printer, size_t count, std::chrono::milliseconds timeout);

  // Spooler.
  int EnumPrinters(std::vector<std::u16string>& names) override;
  int OpenPrinter(const std::u16string& name, std::unique_ptr<SpoolerPrinter>& printer) override;
  int OpenJobForRead(const std::u16string& printer, uint32_t jobId,
                     std::unique_ptr<SpoolDataReader>& reader) override;
  int StartDocPrinter(const std::u16string& printer, const std::u16string& document,
                      std::unique_ptr<RawPrintDocument>& doc) override;
  int WatchPrinters(std::unique_ptr<PrinterChangeWatch>& watch) override;
  std::u16string SpoolDirectory() override;
  SpoolerClock& Clock() override { return clock_; }

 private:
  struct Job {
    JOB_INFO_2W info;
    std::optional<DEVMODEW> devMode;
    std::string data;
    bool spooling = false;
    bool held = false;
  };
  struct Queue {
    std::u16string name;
    uint32_t status = 0;
    std::u16string deviceUri;
    bool paused = false;
    bool holdNew = false;
    int openError = 0;
    int openFailures = -1;  // failing opens left; -1: every one
    int pauseFailures = 0;
    int pauseError = 0;
    int resumeFailures = 0;
    int resumeError = 0;
    int watchError = 0;
    std::vector<uint32_t> order;  // job ids in queue order
    std::vector<PrintedJob> printed;
    std::vector<uint32_t> deleted;
    std::vector<ControlCall> calls;
    uint64_t changes = 0;
  };
  class Printer;
  class Reader;
  class Document;
  class JobWatch;
  class ServerWatch;

  Queue* FindQueue(const std::u16string& name);  // mutex_ held
  int TakeOpenFailure(Queue& q);                 // mutex_ held; the error of a failing open
  void Changed(Queue& queue);                     // mutex_ held
  void Settle(Queue& queue);                      // mutex_ held: prints what may print
  uint32_t StatusOf(const Job& job) const;
  JOB_INFO_2W InfoOf(const Queue& queue, uint32_t jobId) const;  // mutex_ held
  uint32_t AddJob(Queue& queue, const JobSpec& spec);             // mutex_ held

  SpoolerClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;  // any queue or the printer list changed, or a watch woke
  std::map<std::u16string, Queue> queues_;
  std::map<uint32_t, Job> jobs_;
  uint32_t nextJobId_ = 1;
  uint64_t printerChanges_ = 0;
  size_t readLimit_ = 0;
  size_t failReadsAfter_ = SIZE_MAX;
};
