// The spooler on a CUPS scheduler, through libcups and IPP.
//
//   hold / release / delete   Hold-Job / Release-Job / Cancel-Job; a watched queue holds new
//                             jobs (job-hold-until-default=indefinite), or, gated, leaves them
//                             unheld while their documents arrive and holds each one that
//                             starts without a release at the gate, so none prints before it
//                             is released
//   job records               Get-Jobs and Get-Job-Attributes; the device settings from media,
//                             copies, sides and print-color-mode (the printer's defaults where
//                             the job names none)
//   spool data                CUPS-Get-Document, document after document
//   raw printing              Create-Job, then Send-Document of the data as raw
//   notifications             a push subscription of the queue or of the server through our
//                             notifier "velmora" (QueueEvents.h) wakes a watch at once; a pull
//                             subscription (ippget) beside it is polled with Get-Notifications as
//                             a safety net, and at pollInterval where the push is refused or
//                             brings nothing while events come; every change is answered with
//                             Get-Jobs or CUPS-Get-Printers in full
//   printer status            printer-state and printer-state-reasons
//
// The scheduler is asked as the user of this process; it must let that user hold, release and
// cancel other users' jobs and read their documents (root, or a member of the SystemGroup).
#pragma once

#include "platform/spooler/Spooler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct CupsSpoolerOptions {
  std::string server;  // host name, or the path of the scheduler's Unix socket; empty: libcups's choice
  int port = 0;        // 0: libcups's choice (631 unless CUPS_SERVER or client.conf say otherwise)
  std::string spoolDirectory = "/var/spool/cups";  // the scheduler's RequestRoot
  std::chrono::milliseconds pollInterval{200};     // between two Get-Notifications of a watch
  // The scheduler's notifier program (ServerBin/notifier/<notifier>) that wakes watches at once;
  // empty: no push subscriptions, watches poll at pollInterval.
  std::string notifier = "velmora";
  // Where that notifier reaches this process; empty: QueueEvents.h's DefaultQueueEventSocket.
  std::string eventSocket;
  // Between two Get-Notifications of a watch the notifier wakes: a safety net only.
  std::chrono::milliseconds safetyPollInterval{5000};
  std::chrono::seconds timeout{30};                // of one request, as a whole
  // How long OpenPrinter and GetJobSettings go on with a queue's defaults read before, rather
  // than reading them for every job. A printer watch of this spooler (or of its urgent lane's
  // owner) that sees a queue added, changed or deleted forgets them at once.
  std::chrono::milliseconds defaultsMaxAge{200};
  // Connections open at once, idle ones included: a burst of jobs waits for a free one
  // rather than running the process out of descriptors.
  size_t maxConnections = 8;
};

class QueueEventListener;
struct CupsDefaultsCache;

class CupsSpooler : public Spooler {
 public:
  explicit CupsSpooler(CupsSpoolerOptions options);
  ~CupsSpooler() override;
  CupsSpooler(const CupsSpooler&) = delete;
  CupsSpooler& operator=(const CupsSpooler&) = delete;

  int EnumPrinters(std::vector<std::u16string>& names) override;
  int OpenPrinter(const std::u16string& name, std::unique_ptr<SpoolerPrinter>& printer) override;
  int OpenJobForRead(const std::u16string& printer, uint32_t jobId,
                     std::unique_ptr<SpoolDataReader>& reader) override;
  int OpenJobDocumentForRead(const std::u16string& printer, uint32_t jobId, int document,
                             std::unique_ptr<SpoolDataReader>& reader) override;
  int StartDocPrinter(const std::u16string& printer, const std::u16string& document,
                      std::unique_ptr<RawPrintDocument>& doc) override;
  // Get-Job-Attributes of the job's attributes, made into options as the scheduler makes them
  // for its filters, and the queue's PPD file fetched from the scheduler.
  int GetJobFilterSetup(const std::u16string& printer, uint32_t jobId, JobFilterSetup& setup) override;
  int WatchPrinters(std::unique_ptr<PrinterChangeWatch>& watch) override;
  std::u16string SpoolDirectory() override;
  SpoolerClock& Clock() override { return SystemSpoolerClock(); }
  // A spooler of the same scheduler with connections of its own, made on first use.
  Spooler& Urgent() override;
  // Get-Job-Attributes of those attributes alone; Get-Printer-Attributes of the defaults only
  // when the job leaves one of its settings to them.
  int GetJobSettings(const std::u16string& printer, uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) override;
  // Forgets the queues' defaults OpenPrinter and GetJobSettings kept, and the PPD files
  // GetJobFilterSetup kept (a queue changed).
  void ForgetDefaults();

  // For the implementation's helpers.
  struct Connection;
  // A pooled connection or a new one; waits for one to be given back while maxConnections are
  // open, up to the request's time-out (then ECONNREFUSED).
  std::unique_ptr<Connection> Connect(int& error);
  void Release(std::unique_ptr<Connection> connection);
  // A connection is closed (called by the connection as it goes).
  void Closed();
  const CupsSpoolerOptions& options() const { return options_; }
  // The listener of the notifier's wakes, started for its first user: null when push
  // subscriptions are off or it cannot listen. Each non-null answer is given back with
  // ReleaseEvents; the listener stops after its last user.
  QueueEventListener* AcquireEvents();
  void ReleaseEvents();
  // The listener of the notifier's wakes, held from the start: one that cannot be opened to
  // the scheduler's user is an error (the errno code), not a fall-back to polling.
  int BeginNotifications(std::string& endpoint) override;
  void EndNotifications() override;
  // The queues' defaults kept by OpenPrinter and GetJobSettings (ForgetDefaults forgets them).
  CupsDefaultsCache& DefaultsCache() { return *defaults_; }

 private:
  CupsSpoolerOptions options_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Connection>> pool_;  // idle connections, newest last
  std::condition_variable connectionFree_;
  size_t open_ = 0;  // connections open, pooled or in use; under poolMutex_
  std::mutex eventsMutex_;
  std::unique_ptr<QueueEventListener> events_;  // while eventUsers_ > 0; under eventsMutex_
  int eventUsers_ = 0;
  std::string eventPath_;        // where the listener listens or last failed to; under eventsMutex_
  int eventError_ = 0;           // why the last start of the listener failed; under eventsMutex_
  bool notificationsHeld_ = false;  // BeginNotifications holds a use; under eventsMutex_
  std::once_flag urgentMade_;
  std::unique_ptr<CupsSpooler> urgent_;  // the urgent lane (Urgent), made once
  std::shared_ptr<CupsDefaultsCache> defaults_;  // shared with the urgent lane
  // The queues' PPD files as last fetched, with the scheduler's Last-Modified: a fetch asks
  // If-Modified-Since, so an unchanged file is not sent again for every job.
  struct KeptPpd {
    std::string lastModified;
    std::string text;
  };
  std::mutex ppdMutex_;
  std::map<std::string, KeptPpd> ppds_;  // by queue; under ppdMutex_
  // The login the scheduler last took for a document read ("scheme data"): sent with the next
  // one, so that it is not refused once first; under ppdMutex_.
  std::string documentLogin_;

 public:
  // The login to send with a document read, and the one the scheduler took.
  std::string DocumentLogin();
  void KeepDocumentLogin(const std::string& login);
};
