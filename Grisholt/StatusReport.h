// The status reports of the connector: the state of every printer of this print server, found
// through the spooler or, for USB printers with EnablePJLMonitoring on, asked of the device
// with "@PJL INFO STATUS", and sent to the server with the command "status" as a <status30>
// document.
//
// Every report lists every printer the table holds (a printer that went away keeps its last
// values), so that a report the server did not take loses nothing: the next one carries the
// same states again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "Grisholt/UsbPrinterDevices.h"

// "@PJL INFO STATUS" between two universal exits, each after two escape characters: 44 bytes.
inline constexpr char kPjlStatusQuery[] = "\x1b\x1b%-12345X@PJL\r\n@PJL INFO STATUS\r\n\x1b\x1b%-12345X";
inline constexpr size_t kPjlStatusQueryBytes = sizeof kPjlStatusQuery - 1;
// The most of a device's answer that is read.
inline constexpr size_t kPjlAnswerLimit = 1023;
// Each transfer with a device (the query, the answer) ends within this.
inline constexpr std::chrono::milliseconds kPjlTransferBound{3000};
// Job status bits that make a printing job report its printer's trouble: error, offline,
// paper out, blocked.
inline constexpr uint32_t kJobTroubleMask = 0x262;

// Sends the query on the open device and reads its answer: false when the query is not taken
// whole within the bound, or no answer comes within it. Reading stops at a complete code line,
// kPjlAnswerLimit bytes or the end of the data.
bool ExchangePjlStatus(int fd, std::string& answer, std::chrono::milliseconds bound = kPjlTransferBound);
// The number after "CODE=" (else "Code=") up to the next CR LF.
bool ParsePjlStatusCode(std::string_view answer, int32_t& code);

// One printer's reported state.
struct PrinterStatusEntry {
  int32_t Status = 0;        // printer status bits, or the device's PJL code
  int32_t JobFlags = 0;      // status bits of the first printing job in trouble; -1 for a PJL code
  int32_t PrevStatus = 0;
  int32_t PrevJobFlags = 0;
  void Update(int32_t status, int32_t jobFlags) {
    PrevJobFlags = JobFlags;
    JobFlags = jobFlags;
    PrevStatus = Status;
    Status = status;
  }
};
// Printer name (exact comparison) to its state.
using PrinterStatusTable = std::map<std::u16string, PrinterStatusEntry>;

// The <status30> document of every entry, in name order, names XML-escaped.
std::u16string BuildStatus30(const PrinterStatusTable& table);

// The printer-state table of the status thread and one reporting round over it.
class CStatusReporter {
 public:
  using StopTest = std::function<bool()>;

  // The PJL pass: every USB printer with an attached device and an empty queue is asked; those
  // that answer with a code are entered into the table and `answered`. False when stopped.
  bool PjlPass(const StopTest& stop, std::set<std::u16string>& answered);
  // The spooler pass for every printer not in `answered`. False when stopped.
  bool SpoolerPass(const StopTest& stop, const std::set<std::u16string>& answered);
  // Sends the table; true when the server took it (or there was nothing to send).
  bool SendReport();
  // A whole round: PJL pass (when asked), spooler pass, report. False when stopped.
  bool RunRound(bool pjl, const StopTest& stop);

  PrinterStatusTable Table;
  // How the USB devices are found and opened (a test puts its own device in).
  std::function<void(UsbDeviceTable&)> FindDevices = FindUsbPrinterDevices;
  std::function<int(const std::u16string& devicePath)> OpenDevice = OpenPrinterDevice;
  // The rest between two printers and two devices.
  std::chrono::milliseconds Pause{10};

  // Opens a device node for reading and writing, never blocking; -1 when it can't be opened.
  static int OpenPrinterDevice(const std::u16string& devicePath);
};
