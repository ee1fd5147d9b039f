#include "Grisholt/JobOutcome.h"

#include <cerrno>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/GateFields.h"
#include "Grisholt/GiveBack.h"
#include "Grisholt/JobStateChange.h"
#include "common/Amount.h"
#include "common/ErrorText.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "platform/spooler/PrinterStatusBits.h"
#include "platform/spooler/Spooler.h"
#include "platform/text/CharsetConvert.h"

namespace {

void WriteKeptLine(const ReleasedJob& job, bool printed) {
  if (job.logLine.empty()) return;
  CLogWriter().WritePrintLine(job.logLine + (printed ? u"\tok\t" + job.logReason : std::u16string(u"\tcancel\tNot printed")));
}

}  // namespace

SpoolerJobEnd JobEndOf(int rc, uint32_t status) {
  if (rc == EINVAL) return SpoolerJobEnd::kNotPrinted;  // not listed: gone, or moved to another queue
  if (rc != 0) return SpoolerJobEnd::kUnknown;
  // Cancelled or aborted; a finished job is printed.
  if ((status & JOB_STATUS_DELETED) != 0) return SpoolerJobEnd::kNotPrinted;
  if ((status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0) return SpoolerJobEnd::kPrinted;
  return SpoolerJobEnd::kInQueue;
}

SpoolerJobEnd ReadJobEnd(SpoolerPrinter& printer, uint32_t jobId) {
  JOB_INFO_2W job;
  const int rc = printer.GetJob(jobId, job, nullptr);
  return JobEndOf(rc, rc == 0 ? job.Status : 0);
}

JobOutcome::JobOutcome() = default;

JobOutcome::JobOutcome(ReleasedJobStore store) : store_(std::move(store)) {}

bool JobOutcome::Settle(const ReleasedJob& job, bool printed) {
  if (!store_.Take(job, !printed)) return false;
  WriteKeptLine(job, printed);
  return true;
}

void JobOutcome::Passed(const std::string& uuid) {
  ReleasedJob job;
  if (store_.Find(uuid, job) && store_.TakePassed(job)) WriteKeptLine(job, true);
}

bool JobOutcome::NothingPrinted(const std::string& uuid, const std::string& queue, uint32_t jobId) {
  const int given = store_.GiveBackPassed(uuid, queue, jobId);
  if (given > 0) GiveBackSender::Wake();
  return given >= 0;
}

void JobOutcome::Logged(const std::string& uuid, const std::u16string& line) {
  store_.DropLogLine(uuid);
  CLogWriter().WritePrintLine(line);
}

int JobOutcome::SettleLeft(const std::string& queue, const std::set<uint32_t>& listed,
                           const std::function<SpoolerJobEnd(uint32_t jobId)>& end) {
  store_.ForgetMarksUnlisted(queue, listed);
  int givenBack = 0;
  for (const ReleasedJob& job : store_.JobsOf(queue)) {
    if (listed.count(job.jobId) != 0) continue;
    // One without a charge has nothing to give back: what CUPS tells of it does not matter.
    SpoolerJobEnd seen = SpoolerJobEnd::kPrinted;
    if (job.entryId > 0) seen = end(job.jobId);
    // Still there after all, or not known now: looked at again next time.
    if (seen == SpoolerJobEnd::kUnknown || seen == SpoolerJobEnd::kInQueue) continue;
    const bool printed = seen == SpoolerJobEnd::kPrinted;
    if (Settle(job, printed) && !printed && job.entryId > 0) ++givenBack;
  }
  if (givenBack > 0) GiveBackSender::Wake();
  return givenBack;
}

int JobOutcome::EndStoppedInPart(const std::string& queue, SpoolerPrinter& printer) {
  const std::vector<std::pair<uint32_t, std::string>> marked = store_.InPartOf(queue);
  if (marked.empty()) return 0;
  // A stopped queue lists its printing job as a stopped one: nothing is told apart then.
  PrinterInfo info;
  if (printer.GetPrinter(info) != 0 || (info.Status & PRINTER_STATUS_PAUSED) != 0) return 0;
  int ended = 0;
  for (const auto& [jobId, uuid] : marked) {
    // Not through the gate yet: what it still prints is to come.
    if (store_.Passes(uuid) == 0) continue;
    JOB_INFO_2W job;
    if (printer.GetJob(jobId, job, nullptr) != 0 || LowerAscii(WideToUtf8NoThrow(job.pJobUuid)) != LowerAscii(uuid))
      continue;
    const uint32_t stopped = JOB_STATUS_PRINTING | JOB_STATUS_BLOCKED_DEVQ;
    if ((job.Status & stopped) != stopped || (job.Status & JOB_STATUS_PAUSED) != 0) continue;
    const int rc = CancelJob({printer, jobId, uuid, queue});
    CLogWriter().WriteEventLine(u"Job printed without a removed document\tPrinter: " + Utf8ToWideOrEmpty(queue) +
                                u"\tJob: " + IntToText(static_cast<int32_t>(jobId)) + u"\tcancel\tCode: " +
                                IntToText(rc));
    if (rc == 0) ++ended;
  }
  return ended;
}

void JobOutcome::ForgetLeft(const std::string& queue, const std::set<uint32_t>& listed) {
  SettleLeft(queue, listed, [](uint32_t) { return SpoolerJobEnd::kPrinted; });
}

int JobOutcome::QueueRemoved(const std::string& queue) {
  return SettleLeft(queue, {}, [](uint32_t) { return SpoolerJobEnd::kNotPrinted; });
}

bool JobOutcome::GiveBackAnswer(const PendingGiveBack& giveBack, const std::string& uuid, bool wake) {
  if (const int rc = store_.AddGiveBack(giveBack)) {
    // Its release record, if any, keeps naming the charge: it is given back once the job leaves.
    if (rc != EINVAL)
      CLogWriter().WriteEventLine(u"Give back\tCode: " + IntToText(rc) + u"\tPrinter: " +
                                  Utf8ToWideOrEmpty(giveBack.queue) + u"\tJob: " +
                                  IntToText(static_cast<int32_t>(giveBack.jobId)) + u"\t" +
                                  SystemErrorText(static_cast<uint32_t>(rc)));
    return false;
  }
  // Its release record named this charge: the gate lets nothing through under it now.
  store_.Forget(uuid);
  if (wake) GiveBackSender::Wake();
  return true;
}

bool JobOutcome::VoidRelease(const std::string& uuid) {
  ReleasedJob job;
  if (!store_.Find(uuid, job) || !store_.Take(job, true)) return false;
  if (job.entryId > 0) GiveBackSender::Wake();
  return true;
}

void JobOutcome::ForgetRelease(const std::string& uuid) { store_.Forget(uuid); }
