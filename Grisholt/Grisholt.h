// The connector's service object: the queue watchers of this print server's printers, the
// master threads beside them (new printers, status reports, release of jobs left held) and the
// command endpoint on which the central server pushes settings and reprints.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "httpcore/HttpListener.h"
#include "httpcore/TlsServerContext.h"
#include "common/WorkerThreadControl.h"
#include "platform/spooler/Spooler.h"

class CPrinterWatchThread1;

class CGrisholt {
 public:
  CGrisholt();
  ~CGrisholt();
  CGrisholt(const CGrisholt&) = delete;
  CGrisholt& operator=(const CGrisholt&) = delete;

  // Once, before Start: purges logs older than 7 days and reads RecalcEnable.
  void Init();
  // Opens the spooler's notifications (the socket CUPS's notifier wakes the watches through),
  // counts an unclean end of the last run, pulls the settings, starts the watchers and the
  // master threads (FilterType 0 or 2), loads the TLS context and starts the command endpoint;
  // writes GrisholtStart. Only notifications that cannot be opened to the spooler stop the
  // start: false, reported in the event log, and nothing started.
  bool Start();
  // The master threads, the watchers, the command endpoint, the TLS context; GrisholtStop.
  void Stop();

  // The settings pull; on success RecalcEnable goes to every watcher. Its result is kept in
  // SettingsPulled.
  int PullSettings();
  // Copies RecalcEnable into every watcher; takes the GUID lock.
  void ShareRecalcEnable();
  // Whether the printer (exact name) has a watcher.
  bool WatchesPrinter(const std::u16string& name);
  // The port the command endpoint listens on; 0 while it does not run.
  uint16_t CommandPort() const { return CommandListener.Port(); }

  // One watcher per local and connected printer, each started, then the master threads. A
  // printer listed twice gets one watcher; a watcher that does not start stays in the map.
  void StartWatching();
  // The master threads, then every watcher (which releases the jobs it still holds).
  void StopWatching();

  // Starts the printer-watch, status and release threads: true when all three run. When the
  // spooler cannot be reached none runs.
  bool RunWatchMasterThread();
  // Stops the status, printer-watch and release threads, in this order. Always true.
  bool StopMasterThreads();
  // "\\" and this computer's name.
  static std::u16string GetPrintServerName();

  int WatchPrintersThreadProc();
  int WatchStatusThreadProc();
  int ReleasePausedJobsThreadProc();
  // Releases the held jobs submitted more than `age` seconds ago (every one for a negative age)
  // that this connector holds and that wait for nothing any more: not for a verdict, not for
  // print release at a device, and not for a deletion.
  void ReleasePausedJobs(int32_t age);
  // The jobs of the printer and its status bits.
  static bool EnumPrinterJobs(SpoolerPrinter& printer, std::vector<JOB_INFO_2W>& jobs, uint32_t& printerStatus);
  // Whether the job of that printer is one ReleasePausedJobs may release (see there).
  bool MayReleaseJob(const std::u16string& printer, uint32_t jobId);

  // Suffix of the lock of the watcher map.
  std::u16string GuidLockName;
  // Printer name as the spooler lists it, to its watcher; under the GUID lock.
  std::map<std::u16string, std::unique_ptr<CPrinterWatchThread1>> Watchers;
  WorkerThreadControl PrinterWatchMaster;
  WorkerThreadControl StatusMaster;
  WorkerThreadControl ReleaseMaster;
  // The print server answered when the master threads started.
  std::atomic<bool> PrintServerOpen{false};
  // Result of the last settings pull; 0 until one succeeded.
  std::atomic<int32_t> SettingsPulled{0};
  // The setting RecalcEnable, given to every watcher.
  std::atomic<int32_t> RecalcEnable{1};

  // Where "host_conn.cert" and "host_conn.key" lie: the program's folder unless set.
  std::string ProgramFolder;
  // The endpoint's address and port: every local address and 1565, unless the environment
  // says otherwise (VELMORA_LISTEN_ADDRESS, VELMORA_PORT_1565).
  std::string ListenAddress = "0.0.0.0";
  uint16_t ListenPort = 1565;
  CTlsServerContext TlsContext;
  CHttpListener CommandListener;
  // The most spool data a reprint may carry (kReprintMaxBytes).
  size_t ReprintMaxBytes = 32u * 1024 * 1024;

 private:
  // Adds and starts a watcher for the printer unless it has one; under the GUID lock.
  void AddWatcher(const std::u16string& name, bool start);
  // Stops and deletes the watchers of printers that are no longer listed.
  void DropWatchersNotIn(const std::vector<std::u16string>& names);
  // Loads the TLS context from the files beside the program; errors go to the event log.
  void LoadTlsContext();
  bool started_ = false;
  bool notifying_ = false;  // Start opened the spooler's notifications
};
