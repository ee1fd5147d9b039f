#include "Grisholt/StatusReport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/Grisholt.h"
#include "Grisholt/ServerQuery.h"
#include "common/DebugTrace.h"
#include "common/StringUtil.h"
#include "common/Amount.h"
#include "platform/spooler/Spooler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0.
int LeftMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, LeftMs(deadline));
    if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool Rest(std::chrono::milliseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace

bool ExchangePjlStatus(int fd, std::string& answer, std::chrono::milliseconds bound) {
  answer.clear();
  if (fd < 0) return false;
  Clock::time_point deadline = Clock::now() + bound;
  size_t sent = 0;
  while (sent < kPjlStatusQueryBytes) {
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    ssize_t n = write(fd, kPjlStatusQuery + sent, kPjlStatusQueryBytes - sent);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  deadline = Clock::now() + bound;
  char buffer[kPjlAnswerLimit];
  int32_t code = 0;
  while (answer.size() < kPjlAnswerLimit && !ParsePjlStatusCode(answer, code)) {
    if (!WaitReady(fd, POLLIN, deadline)) break;
    ssize_t n = read(fd, buffer, kPjlAnswerLimit - answer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return !answer.empty();
}

bool ParsePjlStatusCode(std::string_view answer, int32_t& code) {
  size_t at = answer.find("CODE=");
  if (at == std::string_view::npos) at = answer.find("Code=");
  if (at == std::string_view::npos) return false;
  const size_t end = answer.find("\r\n", at + 5);
  if (end == std::string_view::npos) return false;
  const std::string digits(answer.substr(at + 5, end - at - 5));
  code = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  return true;
}

std::u16string BuildStatus30(const PrinterStatusTable& table) {
  std::u16string doc = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><status30><printers>";
  for (const auto& [name, entry] : table) {
    doc += u"<printer><name>" + XmlEscape(name) + u"</name><status>" + IntToText(entry.Status) +
           u"</status><jstatus>" + IntToText(entry.JobFlags) + u"</jstatus></printer>";
  }
  doc += u"</printers></status30>";
  return doc;
}

int CStatusReporter::OpenPrinterDevice(const std::u16string& devicePath) {
  const std::string path = WideToUtf8OrEmpty(devicePath);
  if (path.empty()) return -1;
  return open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool CStatusReporter::PjlPass(const StopTest& stop, std::set<std::u16string>& answered) {
  UsbDeviceTable devices;
  FindDevices(devices);
  if (stop()) return false;
  Spooler& spooler = CurrentSpooler();
  for (const auto& [name, device] : devices) {
    if (stop()) return false;
    Rest(Pause);
    if (name.empty() || device.DevicePath.empty()) continue;
    // A device is asked only while its queue is empty, so no job's data is interleaved with
    // the query; a queue that can't be asked counts as busy.
    std::unique_ptr<SpoolerPrinter> printer;
    PrinterInfo info;
    if (spooler.OpenPrinter(name, printer) != 0 || !printer || printer->GetPrinter(info) != 0 || info.Jobs != 0)
      continue;
    const int fd = OpenDevice(device.DevicePath);
    if (fd < 0) continue;
    std::string answer;
    int32_t code = 0;
    if (ExchangePjlStatus(fd, answer) && ParsePjlStatusCode(answer, code)) {
      Table[name].Update(code, -1);
      answered.insert(name);
    }
    close(fd);
  }
  return true;
}

bool CStatusReporter::SpoolerPass(const StopTest& stop, const std::set<std::u16string>& answered) {
  Spooler& spooler = CurrentSpooler();
  std::vector<std::u16string> names;
  if (spooler.EnumPrinters(names) != 0) {
    WriteDebugTraceShort(u"EnumPrinters error", u"");
    names.clear();
  }
  if (stop()) return false;
  for (const std::u16string& name : names) {
    if (name.empty() || answered.count(name)) continue;
    std::unique_ptr<SpoolerPrinter> printer;
    if (spooler.OpenPrinter(name, printer) == 0 && printer) {
      std::vector<JOB_INFO_2W> jobs;
      uint32_t printerStatus = 0;
      if (CGrisholt::EnumPrinterJobs(*printer, jobs, printerStatus)) {
        uint32_t jobFlags = 0;
        for (const JOB_INFO_2W& job : jobs) {
          if ((job.Status & JOB_STATUS_PRINTING) && (job.Status & kJobTroubleMask)) {
            jobFlags = job.Status;
            break;
          }
        }
        Table[name].Update(static_cast<int32_t>(printerStatus), static_cast<int32_t>(jobFlags));
      }
    }
    if (stop()) return false;
    Rest(Pause);
  }
  return true;
}

bool CStatusReporter::SendReport() {
  if (Table.empty()) return true;
  std::u16string reply = QueryServer(BuildStatus30(Table), ConnectorCredentials(), "status");
  const size_t declaration = reply.find(u"<?xml version");
  if (declaration != std::u16string::npos) reply.erase(0, declaration);
  return !reply.empty() && IsErrorReply(reply) == 0;
}

bool CStatusReporter::RunRound(bool pjl, const StopTest& stop) {
  std::set<std::u16string> answered;
  if (pjl && !PjlPass(stop, answered)) return false;
  if (!SpoolerPass(stop, answered)) return false;
  if (!SendReport()) WriteDebugTraceShort(u"Status report not taken by the server; the next one is sent in full", u"");
  return true;
}
