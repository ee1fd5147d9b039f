// Where the desktop programs learn how many jobs a printer's queue holds: the print server
// (CUPS) by default, a stand-in in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

class PrinterQueueSource {
 public:
  virtual ~PrinterQueueSource() = default;
  // True and the number of jobs queued on the printer; false when the printer cannot be asked
  // (no such printer, no print server, a name no print server could hold).
  virtual bool QueuedJobCount(const std::u16string& printer, int& count) = 0;
  // True and the names of the print server's queues in its order; false when it cannot be
  // asked or holds none.
  virtual bool PrinterNames(std::vector<std::u16string>& names) {
    (void)names;
    return false;
  }
};

// The queue count of a CUPS server: its printer's "queued-job-count".
class CupsPrinterQueueSource : public PrinterQueueSource {
 public:
  // server: a host name or the path of a local socket, and its port (0: the IPP port); empty
  // for the server the CUPS client configuration names.
  explicit CupsPrinterQueueSource(std::string server = {}, int port = 0) : server_(std::move(server)), port_(port) {}
  bool QueuedJobCount(const std::u16string& printer, int& count) override;
  bool PrinterNames(std::vector<std::u16string>& names) override;

 private:
  std::string server_;
  int port_;
};

// The source in use: CUPS unless a test installed another.
PrinterQueueSource& CurrentPrinterQueueSource();

// Installs a source for the lifetime of the object (install before starting callers).
class ScopedPrinterQueueSource {
 public:
  explicit ScopedPrinterQueueSource(PrinterQueueSource& source);
  ~ScopedPrinterQueueSource();
  ScopedPrinterQueueSource(const ScopedPrinterQueueSource&) = delete;
  ScopedPrinterQueueSource& operator=(const ScopedPrinterQueueSource&) = delete;

 private:
  PrinterQueueSource* previous_;
};

// True when the printer's queue holds jobs, and whenever the printer cannot be asked (an empty
// name included): callers treat an unknown queue as busy.
bool PrinterHasJobs(const std::u16string& printer);
