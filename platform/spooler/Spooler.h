// The print spooler as the connector uses it: the printers of this print server, their jobs
// with the device settings, holding, releasing and deleting jobs, reading a job's spool data,
// printing raw data, change notifications and the spool folder.
//
// Two back ends implement it: CUPS (CupsSpooler.h), where a watched queue holds every new job
// until it is released, and an in-memory spooler for tests (MemorySpooler.h). Printer names are
// the queue names. Every call answers 0 or an errno code (ENOENT: no such printer, EINVAL: no
// such job or not possible in the job's state, EACCES: refused, ECONNREFUSED: the spooler
// cannot be reached, EIO: any other failure). Objects are used by one thread at a time unless
// said otherwise; the Spooler itself may be used from any thread.
#pragma once

#include "platform/time/SystemTime.h"
#include "platform/spooler/JobInfo.h"
#include "platform/spooler/PrinterStatusBits.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Job fields of a change notification, numbered as the spooler numbers them.
enum : uint16_t {
  JOB_NOTIFY_FIELD_PRINTER_NAME = 0,
  JOB_NOTIFY_FIELD_MACHINE_NAME = 1,
  JOB_NOTIFY_FIELD_PORT_NAME = 2,
  JOB_NOTIFY_FIELD_USER_NAME = 3,
  JOB_NOTIFY_FIELD_NOTIFY_NAME = 4,
  JOB_NOTIFY_FIELD_DATATYPE = 5,
  JOB_NOTIFY_FIELD_PRINT_PROCESSOR = 6,
  JOB_NOTIFY_FIELD_PARAMETERS = 7,
  JOB_NOTIFY_FIELD_DRIVER_NAME = 8,
  JOB_NOTIFY_FIELD_DEVMODE = 9,
  JOB_NOTIFY_FIELD_STATUS = 10,
  JOB_NOTIFY_FIELD_STATUS_STRING = 11,
  JOB_NOTIFY_FIELD_SECURITY_DESCRIPTOR = 12,
  JOB_NOTIFY_FIELD_DOCUMENT = 13,
  JOB_NOTIFY_FIELD_PRIORITY = 14,
  JOB_NOTIFY_FIELD_POSITION = 15,
  JOB_NOTIFY_FIELD_SUBMITTED = 16,
  JOB_NOTIFY_FIELD_START_TIME = 17,
  JOB_NOTIFY_FIELD_UNTIL_TIME = 18,
  JOB_NOTIFY_FIELD_TIME = 19,
  JOB_NOTIFY_FIELD_TOTAL_PAGES = 20,
  JOB_NOTIFY_FIELD_PAGES_PRINTED = 21,
  JOB_NOTIFY_FIELD_TOTAL_BYTES = 22,
  JOB_NOTIFY_FIELD_BYTES_PRINTED = 23,
};

// One field of one job in a change notification. Text fields carry Text, number fields Number,
// the device-settings field DevMode and the submission field Submitted; an empty optional is a
// notification without data.
struct JobNotifyData {
  uint32_t JobId = 0;
  uint16_t Field = 0;  // JOB_NOTIFY_FIELD_*
  std::u16string Text;
  uint32_t Number = 0;
  std::optional<DEVMODEW> DevMode;
  std::optional<SYSTEMTIME> Submitted;  // UTC
};

// The fields of a job as every notification of its queue lists them, in field order; the
// security descriptor (field 12) is never listed.
std::vector<JobNotifyData> JobNotifyFields(const JOB_INFO_2W& job, const DEVMODEW* devMode);

// A printer as the spooler describes it.
struct PrinterInfo {
  std::u16string Name;
  std::u16string DriverName;  // make and model
  std::u16string Location;
  std::u16string Comment;
  uint32_t Status = 0;        // PRINTER_STATUS_* bits
  uint32_t Jobs = 0;          // jobs waiting in the queue
  bool HoldsNewJobs = false;  // every new job waits for a release (a watched queue)
  // Where the queue sends its jobs ("usb://Make/Model?serial=..."), behind the print gate when
  // the queue is gated; "" unknown.
  std::u16string DeviceUri;
  // The print gate's socket the device is behind; empty when it is not behind one.
  std::string GateSocket;
  // The queue's own hold of new jobs as it is set ("indefinite", "no-hold", a time...); empty
  // where the spooler does not say.
  std::string HoldNewJobsUntil;
};

enum class JobControl { Pause, Resume, Delete };

// Time as the spooler's users wait by; a test spooler runs on a clock the test drives.
class SpoolerClock {
 public:
  virtual ~SpoolerClock() = default;
  // The calendar time now.
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Blocks the calling thread for that long by this clock.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The system's clock.
SpoolerClock& SystemSpoolerClock();

// A job's spool data, opened for reading from its start.
class SpoolDataReader {
 public:
  virtual ~SpoolDataReader() = default;
  // Up to `size` bytes into buffer; `read` is 0 at the end of the data. A read may return
  // fewer bytes than asked before the end.
  virtual int Read(void* buffer, size_t size, size_t& read) = 0;
  // The document's MIME type as the spooler typed it ("text/plain", "application/pdf"); empty
  // where the spooler does not say.
  virtual std::string Format() const { return {}; }
};

// What the spooler's filters are given for a job besides its document.
struct JobFilterSetup {
  // The job's options, name and value as the filters read them (copies and banners left out:
  // they are not the document's pages).
  std::vector<std::pair<std::string, std::string>> options;
  // A copy of the queue's PPD file, which the caller removes; empty for a queue without one,
  // whose documents pass no filter.
  std::string ppd;
};

// A raw job being written to a printer: StartDocPrinter, then WritePrinter any number of times,
// then EndDocPrinter. A document dropped before EndDocPrinter is never printed; the job it
// began is its maker's to cancel (the scheduler may list it as unfinished until then).
class RawPrintDocument {
 public:
  virtual ~RawPrintDocument() = default;
  // The spooler's id of the new job.
  virtual uint32_t JobId() const = 0;
  virtual int WritePrinter(const void* data, size_t size, size_t& written) = 0;
  // Ends the document: the job is complete and queued.
  virtual int EndDocPrinter() = 0;
};

// Change notifications of one queue's jobs.
class JobChangeWatch {
 public:
  virtual ~JobChangeWatch() = default;
  // Blocks until the queue may have changed since the last Fetch (true), or until Wake was
  // called or the time-out passed (false). The first call after the watch was made answers
  // true at once, so that the jobs already waiting are listed.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // Lets a Wait of another thread return false now (or the next Wait, when none is waiting).
  // Safe from any thread.
  virtual void Wake() = 0;
  // The current fields of every job in the queue, job after job (JobNotifyFields of each).
  virtual int Fetch(std::vector<JobNotifyData>& data) = 0;
};

// Notifications of printers added to, changed on or removed from this print server.
class PrinterChangeWatch {
 public:
  virtual ~PrinterChangeWatch() = default;
  // As JobChangeWatch::Wait.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  virtual void Wake() = 0;
  // The names of every printer now.
  virtual int Fetch(std::vector<std::u16string>& names) = 0;
};

// One printer, opened by name.
class SpoolerPrinter {
 public:
  virtual ~SpoolerPrinter() = default;
  virtual const std::u16string& Name() const = 0;
  virtual int GetPrinter(PrinterInfo& info) = 0;
  // Makes the queue hold every new job until it is released, so that no job prints before its
  // holder has decided; a job that is held already stays held.
  virtual int HoldNewJobs() = 0;
  // For a queue gated already (GateDevice): leaves the holding of new jobs to the gate, which
  // keeps each job that starts without a release at the door. The queue itself then holds no
  // job on arrival, so the spooler shows a job made of several documents as still arriving until its
  // last document (or its own limit for one) and only then starts it. HoldNewJobs where the
  // spooler has no gate.
  virtual int HoldNewJobsAtGate() { return HoldNewJobs(); }
  // Makes the queue send each job to its device only through the print gate listening at
  // gateSocket (PrintGateUri.h): a job that starts printing without the gate's leave waits at
  // the door. A queue gated through that socket already stays as it is. A class has no device of
  // its own: its jobs reach the devices of its printers, gated as those are.
  virtual int GateDevice(const std::string& gateSocket) {
    (void)gateSocket;
    return ENOTSUP;
  }
  // Whether GateDevice is possible with this spooler.
  virtual bool CanGateDevice() const { return false; }
  // Whether the queue is a class (its jobs print on its printers' devices).
  virtual bool IsClass() const { return false; }
  // Every job of the queue that has not finished, in queue order (pDevMode null). A job sent to
  // a class is the class's, also while it prints on one of the class's printers.
  virtual int EnumJobs(std::vector<JOB_INFO_2W>& jobs) = 0;
  // One job of the queue. With devMode given and the job carrying device settings, *devMode
  // is filled and job.pDevMode points to it; otherwise job.pDevMode is null.
  virtual int GetJob(uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) = 0;
  // Pause holds the job (a held job stays held: success), Resume releases it (a job that is
  // not held: success), Delete cancels it. EINVAL for a job the queue no longer has.
  virtual int SetJob(uint32_t jobId, JobControl control) = 0;
  // Releases a held job to print at the time its submitter asked (pHoldUntil of GetJob): at
  // once for "", "no-hold" and "indefinite", else held on until that time. Errors as SetJob.
  virtual int ReleaseJob(uint32_t jobId, const std::u16string& holdUntil) {
    (void)holdUntil;
    return SetJob(jobId, JobControl::Resume);
  }
  virtual int WatchJobs(std::unique_ptr<JobChangeWatch>& watch) = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // The names of the printers of this print server, local and connected.
  virtual int EnumPrinters(std::vector<std::u16string>& names) = 0;
  virtual int OpenPrinter(const std::u16string& name, std::unique_ptr<SpoolerPrinter>& printer) = 0;
  // The spool data of one job of a printer.
  virtual int OpenJobForRead(const std::u16string& printer, uint32_t jobId,
                             std::unique_ptr<SpoolDataReader>& reader) = 0;
  // One document of the job (1 for the first) for reading: EINVAL when the job has no such
  // document, ENODATA for one that is not the job's own content (a banner page the spooler
  // added).
  virtual int OpenJobDocumentForRead(const std::u16string& printer, uint32_t jobId, int document,
                                     std::unique_ptr<SpoolDataReader>& reader) {
    return document == 1 ? OpenJobForRead(printer, jobId, reader) : EINVAL;
  }
  // The options and the driver file the spooler's filters use for the job. ENOTSUP where the
  // spooler runs no filters of its own.
  virtual int GetJobFilterSetup(const std::u16string& printer, uint32_t jobId, JobFilterSetup& setup) {
    (void)printer;
    (void)jobId;
    setup = {};
    return ENOTSUP;
  }
  // Starts a raw job (the data goes to the device as it is) named `document`. A job made and
  // then not begun is handed over with the error all the same, for its maker to cancel.
  virtual int StartDocPrinter(const std::u16string& printer, const std::u16string& document,
                              std::unique_ptr<RawPrintDocument>& doc) = 0;
  virtual int WatchPrinters(std::unique_ptr<PrinterChangeWatch>& watch) = 0;
  // The folder that holds the spool files of the jobs.
  virtual std::u16string SpoolDirectory() = 0;
  virtual SpoolerClock& Clock() = 0;
  // The spooler for the few requests a printing job waits on (the print gate's look at the job
  // it is asked about): they must not queue behind the requests of every held job. This one
  // where the spooler has no such lane.
  virtual Spooler& Urgent() { return *this; }
  // One job of the printer as far as its pages, size, device settings (the printer's defaults
  // where the job names none) and job-uuid go, as the spooler lists it now; the record's other
  // fields may be left empty. EINVAL when the printer has no such job. The print gate asks this
  // for each job that starts, so a spooler reads no more than these.
  virtual int GetJobSettings(const std::u16string& printer, uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode);
  // Opens what lets the spooler wake the watches at once and keeps it open until
  // EndNotifications, so that a fault in it stops the start rather than leaving every watch to
  // poll. 0 (also where the spooler has nothing to open), or an errno code; `endpoint` names
  // what was opened or failed to open.
  virtual int BeginNotifications(std::string& endpoint) {
    endpoint.clear();
    return 0;
  }
  // Gives back what BeginNotifications opened; nothing after a failed one.
  virtual void EndNotifications() {}
};

// Opens the printer, starts a raw document, writes all of data and ends it: 0 when every byte
// went out; `written` counts the bytes taken, jobId (when given) names the job begun (0: none),
// which is left unfinished on a failure.
int PrintRawData(Spooler& spooler, const std::u16string& printer, const std::u16string& document,
                 std::string_view data, size_t& written, uint32_t* jobId = nullptr);

// The spooler in use: the system's CUPS scheduler unless a test installed another.
Spooler& CurrentSpooler();

// Installs a spooler for the lifetime of the object (install before the threads that use it
// start, remove after they ended).
class ScopedSpooler {
 public:
  explicit ScopedSpooler(Spooler& spooler);
  ~ScopedSpooler();
  ScopedSpooler(const ScopedSpooler&) = delete;
  ScopedSpooler& operator=(const ScopedSpooler&) = delete;

 private:
  Spooler* previous_;
};
