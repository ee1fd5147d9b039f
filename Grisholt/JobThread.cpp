// The job thread: takes up one job of a watched queue, asks the server for its verdict and
// carries the verdict out (CJobInfo::ThreadProc1).
//
// The road: open the printer; read the job's identity and where it is (on a gated queue it is
// not held: it waits in the queue or at the gate's door, or stays under its owner's hold; on any
// other queue it is held); read its fields; wait for the end of spooling; recount; the preprocess
// instructions; the connector's own reprints; the spool copy for the uploads; the process
// verdict; the release wait for a paused verdict; the release (the gate's leave) or cancel; page
// images and spool upload. How the job ends is recorded by JobOutcome; a stop leaves an
// undecided job where it is (held, or at the door) for the next run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/GiveBack.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/JobMessages.h"
#include "Grisholt/JobOutcome.h"
#include "Grisholt/JobRoadSteps.h"
#include "Grisholt/JobStateChange.h"
#include "Grisholt/JobTransform.h"
#include "Grisholt/PrintGate.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/ReleaseWait.h"
#include "Grisholt/ServerQuery.h"
#include "Grisholt/SpoolData.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/ErrorText.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "platform/spooler/PrintGateUri.h"
#include "platform/spooler/Spooler.h"

namespace {

// How often a changed job is asked again before it is cancelled.
constexpr int kMaxAskAgain = 3;
constexpr int kPauseAttempts = 11;
constexpr int kCopyAttempts = 15;
// How long a job stopped at the gate's door may take to have all its input read first.
constexpr auto kLongestDoorInputWait = std::chrono::minutes(5);
// The longest pause between two tries of a release or cancel the scheduler could not take.
constexpr std::chrono::milliseconds kLongestFinalActionPause{2000};

#define JOB_TRACE(text, detail) WriteDebugTrace((text), (detail), "JobInfo", "CJobInfo::ThreadProc1", __LINE__)

std::u16string FirstChars(const std::u16string& text, size_t count) { return text.substr(0, count); }

// The device settings of an EMF spool file's DEVMODE record (the public part of the Windows
// structure, little-endian): the fields and their flags.
bool DevModeFromSpoolRecord(const std::vector<uint8_t>& record, DEVMODEW& out) {
  if (record.size() < 96) return false;
  auto word = [&](size_t at) { return static_cast<int16_t>(record[at] | (record[at + 1] << 8)); };
  out.dmFields = static_cast<uint32_t>(record[72] | (record[73] << 8) | (record[74] << 16)) |
                 (static_cast<uint32_t>(record[75]) << 24);
  out.dmPaperSize = word(78);
  out.dmPaperLength = word(80);
  out.dmPaperWidth = word(82);
  out.dmCopies = word(86);
  out.dmColor = word(92);
  out.dmDuplex = word(94);
  return true;
}

// Where a job is while its thread decides on it: whether the verdict needs a release through
// CUPS, the gate's word or nothing, whether a refusal waits for the door's input, whether a
// paused verdict holds the job first, whether a job whose count failed is held.
//
//   place        | how it got there                              | what ends it
//   -------------+-----------------------------------------------+------------------------------
//   kArriving    | listed while CUPS still takes its documents   | spooled: kQueued, kHeldByUs
//                |                                               | or kHeldByOwner
//   kQueued      | complete, undecided, not held by anyone       | CUPS starts it (kAtDoor), a
//                |                                               | paused verdict (kHeldByUs),
//                |                                               | the verdict
//   kAtDoor      | CUPS started it (also while it was decided);  | the verdict: the gate's word,
//                | its door waits for the gate's word            | a hold, a cancel
//   kHeldByUs    | held through CUPS by the connector (marked)   | our release or cancel
//   kHeldByOwner | held by its submitter or an administrator     | their release, the verdict
//   kPassed      | the gate let it through under an earlier      | - (it is the device's, paid)
//                | release while this one was decided            |
enum class JobPlace { kArriving, kQueued, kAtDoor, kHeldByUs, kHeldByOwner, kPassed };

// The road of one job; one object per run of the thread.
class JobRoad {
 public:
  explicit JobRoad(CJobInfo& job) : job_(job), spooler_(CurrentSpooler()), clock_(spooler_.Clock()) {}
  int Run();

 private:
  bool StopRequested() const { return job_.StopEvent.IsSet(); }
  // Breaks off at a checkpoint: releases a held job, ends the thread. Always 1.
  int BreakOff();
  int HoldUncounted();
  void ResumeAndClose();
  void CloseHandle() { job_.PrinterHandle.reset(); }
  void SetState(int32_t state) {
    CProcessMutexLock lock(job_.LockName);
    job_.State = state;
  }
  // The thread's frame sets DoneEvent once the routine has returned.
  int End(int result) { return result; }

  ServerAnswer Ask(const std::string& command, const std::u16string& body, std::u16string_view firstTrace,
                   const std::u16string& detail, bool check = true);
  void ReadCredentials() {
    credentials_ = ConnectorCredentials();
    printServer_.clear();
    ConnectorGetString(u"ConnectorPrintServer", printServer_, u"");
  }

  bool OpenAndPause();  // false: the thread has ended
  // Ends the thread without touching the job, which the spooler prints (decision 1) or has
  // dropped (0). Always false.
  bool EndUntouched(int32_t decision, std::u16string_view trace) {
    job_.State = 2;
    job_.Decision = decision;
    CloseHandle();
    JOB_TRACE(std::u16string(trace), job_.WatchedPrinter);
    End(1);
    return false;
  }
  // Holds the job (heldForGood: it is held until released already); false: the thread has ended.
  bool Hold(bool heldForGood);
  // Where the job is (the table above). Place() looks first whether CUPS has meanwhile started
  // an undecided job of a gated queue (it waits at its door now) or the gate has let it through.
  void MoveTo(JobPlace place) { place_ = place; }
  JobPlace Place();
  JobPlace place_ = JobPlace::kQueued;
  // The job as the connector's state changes in CUPS take it (JobStateChange.h); marked: a
  // hold on a gated queue is the connector's own.
  JobOnQueue OnQueue(bool marked) {
    return {*job_.PrinterHandle, static_cast<uint32_t>(job_.JobId), marked ? UuidUtf8() : std::string(),
            marked ? QueueUtf8() : std::string()};
  }
  // On a gated queue the job is not held by us: it waits for its verdict in the queue or at the
  // gate's door, or stays under its submitter's own hold.
  bool waitsAtGate_ = false;
  size_t passesAtOpen_ = 0;     // how often the gate had let the job through when it was opened
  std::string QueueUtf8() const { return WideToUtf8NoThrow(job_.WatchedPrinter); }
  std::string UuidUtf8() {
    CProcessMutexLock lock(job_.LockName);
    return WideToUtf8NoThrow(job_.JobUuid);
  }
  // On a gated queue: holds the job through the spooler, kept as a hold of ours (a verdict that
  // waits, a stop). False when the spooler would not hold it.
  bool HoldThroughSpooler();
  // On a gated queue, for a job listed as printing: true when it waits at the gate's door (it
  // is decided there), false when it went through already.
  bool WaitsAtDoor();
  // Before the job is stopped at the gate's door: its filters are let finish first, or CUPS
  // would keep the queue busy for good (a job of several documents stopped before its last).
  // A door still on its way (the job listed as printing) is waited for too. False when a stop
  // came first: the job is then left at the door for the next run.
  bool AwaitDoorInput() {
    const uint32_t id = static_cast<uint32_t>(job_.JobId);
    const PrintGate::DoorWait wait = PrintGate::AwaitInputRead(
        QueueUtf8(), id, kLongestDoorInputWait, [this] { return StopRequested(); },
        [this, id] {
          JOB_INFO_2W listed;
          return job_.PrinterHandle && job_.PrinterHandle->GetJob(id, listed, nullptr) == 0 &&
                 (listed.Status & JOB_STATUS_PRINTING) != 0;
        });
    if (wait == PrintGate::DoorWait::kStopped) return false;
    if (wait == PrintGate::DoorWait::kTimedOut)
      JOB_TRACE(u"Job stopped at the door before its input was read ", job_.WatchedPrinter);
    return true;
  }
  // On a gated queue: whose hold the job is under, if it is held.
  void NoteHold(const JOB_INFO_2W& listed) {
    MoveTo(JobPlace::kQueued);
    if ((listed.Status & JOB_STATUS_PAUSED) == 0) return;
    // A job held before the queue was watched was held by the queue's own default, or by the
    // gate while the connector was away: only one that came under the gate is its submitter's
    // (or an administrator's). One its backend held (no word from the gate) says so in its message.
    // The queue's default holds "indefinite": a hold until a time was set by someone.
    const bool queueDefault =
        UnixSecondsOf(listed.Submitted) <= job_.Watcher->WatchStarted() && listed.pHoldUntil == u"indefinite";
    const bool ours = ReleasedJobStore().HeldByUs(WideToUtf8NoThrow(listed.pJobUuid)) || queueDefault ||
                      WideToUtf8NoThrow(listed.pStatus) == kPrintGateHeldMessage;
    MoveTo(ours ? JobPlace::kHeldByUs : JobPlace::kHeldByOwner);
  }
  void ReadAttributes();
  bool WaitForSpooling();  // false: the thread has ended
  // Ends the thread of a job released by an earlier run, unasked.
  int KeepEarlierVerdict();
  void ReadInstructions();
  void CopyForUploads();
  void AskVerdict();
  // Gives back, before the job is asked about, what the server charged it under an earlier
  // answer and was not answered yet: false when the server could not take it (or a stop came).
  bool SettleGiveBacks();
  // The charge of the last answer goes back: the job will not print under it. wake: sent by the
  // sender (else SettleGiveBacks sends it).
  void GiveBackAnswered(bool wake);
  // The result code and decision ConnectorHostNotAvail gives a job the server does not decide.
  void TakeOutOfReachVerdict();
  // Decided as for a server out of reach (ConnectorHostNotAvail, a paused value entering the
  // release wait as for an answer), with its reply.
  void DecideOutOfReach(const std::u16string& reply);
  // Before a print verdict is carried out: false when what the verdict priced has changed
  // since (the record then holds the job's new values, and recount_ says whether one copy of
  // it changed).
  bool PricedUnchanged();
  bool recount_ = false;
  // Whether a document counted is gone from the job since (removed by hand): CUPS, running the
  // job again, prints it without that one. Not for a job whose door read all of its input
  // before: that door prints what was counted.
  bool CountedDocumentGone();
  // Whether the job released before (counted) misses as many documents as its count found gone.
  bool KeptDocumentsLeft() {
    if (!kept_ || !kept_->documentsGone || kept_->priced.documents <= 1) return true;
    return DocumentsGoneFrom(job_) == *kept_->documentsGone;
  }
  uint64_t countedAtDoor_ = 0;  // the door the job waited at when it was counted; 0: none
  // Counts the job's pages, paper and colour (RecalcEnable on): false when it could not be
  // counted (job.RecountFailed). On a gated queue its door tells why it waits.
  bool Recount() {
    if (waitsAtGate_) PrintGate::SetWaitReason(QueueUtf8(), static_cast<uint32_t>(job_.JobId), GateWaitReason::kCount);
    RecountJobFromSpool(job_);
    if (job_.RecountFailed) return false;
    countedAtDoor_ = waitsAtGate_ ? PrintGate::DoorOf(QueueUtf8(), static_cast<uint32_t>(job_.JobId)) : 0;
    // Counted without documents gone from it at a door whose filters may have read them before
    // (removed by hand while it waited): the door would print them. Held now and released with
    // its verdict, the job runs again on the documents the scheduler still has.
    if (countedAtDoor_ != 0 && job_.DocumentsGone > 0 && HoldThroughSpooler()) countedAtDoor_ = 0;
    // Counted: what it waits for now is the server (its instructions, then its verdict).
    if (waitsAtGate_) PrintGate::SetWaitReason(QueueUtf8(), static_cast<uint32_t>(job_.JobId), GateWaitReason::kVerdict);
    return true;
  }
  // False when a stop came before the spooler took the release or cancel.
  bool FinalAction();
  void Uploads();
  void SpoolUpload();

  CJobInfo& job_;
  Spooler& spooler_;
  SpoolerClock& clock_;
  std::string credentials_;
  std::u16string printServer_;
  int resultCode_ = 1;      // 0 delete, 1 print, 2 cancel_paused, 3 ok_paused
  int decision_ = 1;        // 1 resume (print), 0 delete
  bool answerError_ = false;
  std::u16string answer_;   // the process answer
  int32_t entryId_ = 0;     // the server's entry of the answer (its pid), where the charge is
  std::u16string cnvCopy_;  // the spool copy for page images and upload
  bool imagesWithoutCopy_ = false;  // the images message goes out with no copy to picture
  std::optional<PricedAttributes> priced_;  // what the spooler listed as the verdict was asked for
  // The job as the spooler last listed it: a look not yet taken (fresh) is used by the next
  // step instead of asking the spooler again, and the one that found the job complete is what
  // the verdict is asked for.
  struct Listing {
    bool fresh = false;
    JOB_INFO_2W job;
    DEVMODEW devMode;
    bool hasDevMode = false;
    bool complete = false;  // the one that found the job complete
  } listing_;
  // Lists the job (0, or the spooler's error); a fresh listing is taken instead.
  int ListJob() {
    if (listing_.fresh) {
      listing_.fresh = false;
      return 0;
    }
    const int rc = job_.PrinterHandle->GetJob(static_cast<uint32_t>(job_.JobId), listing_.job, &listing_.devMode);
    listing_.hasDevMode = rc == 0 && listing_.job.pDevMode != nullptr;
    listing_.job.pDevMode = nullptr;  // points into the listing; the copy has hasDevMode
    return rc;
  }
  // Whether the spooler no longer has the job, or has it only as cancelled, aborted or done.
  bool JobGone() {
    listing_.fresh = false;
    const int rc = ListJob();
    const SpoolerJobEnd end = JobEndOf(rc, rc == 0 ? listing_.job.Status : 0);
    return end == SpoolerJobEnd::kNotPrinted || end == SpoolerJobEnd::kPrinted;
  }
  // What an earlier release of the job (by this connector, maybe before a restart, maybe in
  // another queue) priced.
  std::optional<ReleasedJob> kept_;
  // Keeps the job's released state for the print gate, before the job is released; with the
  // print-log line the gate writes once the job passes it (or leaves unprinted).
  void RecordReleased(const std::u16string& logLine = {}, const std::u16string& logReason = {});
  // One identity for the job at every ask: the one the server charges once, and whose charge an
  // ask again replaces.
  void SetIdentity() {
    CProcessMutexLock lock(job_.LockName);
    const std::u16string guid = CJobInfo::GuidFromSpoolerUuid(job_.JobUuid);
    if (!guid.empty()) job_.JobGUID = guid;
  }
};

void JobRoad::RecordReleased(const std::u16string& logLine, const std::u16string& logReason) {
  ReleasedJob released;
  released.logLine = logLine;
  released.logReason = logReason;
  {
    CProcessMutexLock lock(job_.LockName);
    released.queue = WideToUtf8NoThrow(job_.WatchedPrinter);
    released.jobId = static_cast<uint32_t>(job_.JobId);
    released.uuid = WideToUtf8NoThrow(job_.JobUuid);
    released.guid = WideToUtf8NoThrow(job_.JobGUID);
  }
  released.entryId = answerError_ ? 0 : entryId_;
  if (job_.RecalcEnable != 0) released.documentsGone = job_.DocumentsGone;
  if (!priced_) {
    PricedAttributes read;
    if (!job_.PrinterHandle || !ReadPricedAttributes(*job_.PrinterHandle, released.jobId, read)) return;
    priced_ = read;
  }
  released.priced = *priced_;
  const int rc = ReleasedJobStore().Record(released);
  // A job without a lasting identity is not one the gate can let through; the gate then holds it.
  if (rc != 0 && rc != EINVAL)
    CLogWriter().WriteEventLine(u"Print gate\tCode: " + IntToText(rc) + u"\tPrinter: " + job_.WatchedPrinter +
                                u"\tJob: " + IntToText(job_.JobId) + u"\t" + SystemErrorText(static_cast<uint32_t>(rc)));
}

ServerAnswer JobRoad::Ask(const std::string& command, const std::u16string& body, std::u16string_view firstTrace,
                          const std::u16string& detail, bool check) {
  WriteDebugTraceShort(firstTrace, detail);
  WriteDebugTraceShort(u"Query: ", FirstChars(body, 256));
  ServerAnswer answer;
  // A message not sent because the connector's calls were all busy asks again: the job stays
  // held, and only an answer or a server out of reach decides it.
  // A connection the server dropped before answering is tried twice more before it counts as
  // the server out of reach: a busy server sheds connections, and a job it logged already is
  // answered from its log, not charged again.
  // A server that refuses or drops connections while it restarts is asked again until the
  // reply time of the message (ConnectorWait) has passed since the first try: only then is it
  // out of reach.
  int dropped = 0;
  const auto deadline = clock_.Now() + std::chrono::milliseconds(ServerReplyTimeoutMs(command));
  for (;;) {
    answer.text = QueryServer(body, credentials_, command);
    if (StopRequested()) break;
    const bool refused = IsRefusedReply(answer.text);
    if ((refused || IsDroppedReply(answer.text)) && (++dropped < 3 || clock_.Now() < deadline)) {
      clock_.Sleep(std::chrono::milliseconds(refused ? 500 : 250));
      continue;
    }
    if (!IsNotSentReply(answer.text)) break;
    // Not sent for want of a password or of descriptors: a moment for them to come back.
    clock_.Sleep(std::chrono::milliseconds(250));
    ReadCredentials();
  }
  const size_t xml = answer.text.find(u"<?xml version");
  if (!answer.text.empty() && xml != std::u16string::npos) answer.text.erase(0, xml);
  // A call the stop cut short is no answer, and no fault of the server's to log.
  answer.error = check && (IsStoppedReply(answer.text) || CheckHostError(answer.text) != 0);
  return answer;
}

void JobRoad::ResumeAndClose() {
  if (!job_.PrinterHandle) return;
  ReleaseJob(OnQueue(false), job_.HoldUntil);
  CloseHandle();
  JOB_TRACE(u"Resume job thread ", job_.WatchedPrinter);
}

int JobRoad::BreakOff() {
  job_.State = 2;
  // A job held and not yet decided stays held: released now it would print unasked, while the
  // queue holds it for the next run of the connector, which asks under the job's same identity.
  // One at the gate's door stays there, its input read aside, until a connector takes it up:
  // held now, a job of several documents would run its filters again.
  job_.Decision = 0;
  CloseHandle();
  JOB_TRACE(u"Break job thread ", job_.WatchedPrinter);
  return End(1);
}

// A job whose pages could not be counted is held rather than priced by the spooler's figures,
// which are no count; its release by an administrator brings it back here for another count.
int JobRoad::HoldUncounted() {
  if (waitsAtGate_ && Place() != JobPlace::kHeldByUs) {
    // A count taken back because its owner or an administrator held the job: their hold stands
    // as they set it, and their release brings the job back to its door to be counted.
    listing_.fresh = false;
    if (ListJob() == 0) NoteHold(listing_.job);
    if (Place() == JobPlace::kHeldByOwner) {
      job_.State = 2;
      job_.Decision = 0;
      CloseHandle();
      JOB_TRACE(u"Break job thread. Held by its holder while counted ", job_.WatchedPrinter);
      return End(1);
    }
    if (!HoldThroughSpooler() && StopRequested()) return BreakOff();
  }
  job_.State = 2;
  job_.Decision = 0;
  CloseHandle();
  JOB_TRACE(u"Break job thread. Pages not counted ", job_.WatchedPrinter);
  return End(1);
}

bool JobRoad::OpenAndPause() {
  if (StopRequested()) return BreakOff(), false;
  CloseHandle();
  // Held from its arrival, a job whose thread ends here is never asked about: an open the
  // scheduler failed just now is made again. A queue that is gone is not.
  int opened = spooler_.OpenPrinter(job_.WatchedPrinter, job_.PrinterHandle);
  for (int attempt = 1; opened != 0 && opened != ENOENT && attempt < kPauseAttempts && !StopRequested(); ++attempt) {
    clock_.Sleep(std::chrono::milliseconds(500));
    opened = spooler_.OpenPrinter(job_.WatchedPrinter, job_.PrinterHandle);
  }
  if (StopRequested()) return BreakOff(), false;
  if (opened != 0 || !job_.PrinterHandle) {
    job_.PrinterHandle.reset();
    job_.State = 2;
    JOB_TRACE(u"Can not open printer ", job_.WatchedPrinter);
    End(1);
    return false;
  }
  if (StopRequested()) return BreakOff(), false;

  // The job's identity and the submitter's own hold time, before the hold replaces the latter.
  bool printing = false;
  bool heldForGood = false;
  bool arriving = false;
  {
    // The identity is what the server charges once: a read the scheduler failed just now (a
    // dropped connection, no descriptor to spare) is made again, or the job would be asked
    // under an identity of the moment and, asked again under its own, charged twice.
    int read = ListJob();
    for (int attempt = 1; read != 0 && read != EINVAL && !StopRequested(); ++attempt) {
      // Never asked under another identity: a scheduler that keeps failing is said once, and
      // asked again for as long as the connector runs.
      if (attempt == kPauseAttempts)
        CLogWriter().WriteEventLine(u"Job identity not read\tCode: " + IntToText(read) + u"\tPrinter: " +
                                    job_.WatchedPrinter + u"\tJob: " + IntToText(job_.JobId) + u"\t" +
                                    SystemErrorText(static_cast<uint32_t>(read)));
      clock_.Sleep(std::chrono::milliseconds(attempt < kPauseAttempts ? 500 : 2000));
      read = ListJob();
    }
    if (StopRequested()) return BreakOff(), false;
    // Gone before it was taken up (printed, cancelled): nothing to ask about or charge.
    if (read == EINVAL) return EndUntouched(0, u"Break job thread. Job is gone ");
    const JOB_INFO_2W& before = listing_.job;
    if (read == 0) {
      CProcessMutexLock lock(job_.LockName);
      job_.JobUuid = before.pJobUuid;
      job_.HoldUntil = before.pHoldUntil;
      printing = (before.Status & JOB_STATUS_PRINTING) != 0;
      heldForGood = (before.Status & JOB_STATUS_PAUSED) != 0 && before.pHoldUntil == u"indefinite";
      arriving = !printing && (before.Status & JOB_STATUS_SPOOLING) != 0;
    }
    // A job released before: the gate sent it back, the connector restarted, or it was moved
    // here from another queue.
    if (ReleasedJob kept; ReleasedJobStore().Find(WideToUtf8NoThrow(before.pJobUuid), kept)) kept_ = kept;
    passesAtOpen_ = PrintGate::Passes(WideToUtf8NoThrow(before.pJobUuid));
    SetIdentity();
  }
  waitsAtGate_ = job_.Watcher && job_.Watcher->JobsWaitAtGate();
  if (waitsAtGate_) {
    // The gate keeps whatever starts undecided at its door: nothing to hold. A job held now
    // is its submitter's (kept), or one the connector or the gate held before.
    if (printing) {
      if (!WaitsAtDoor()) return EndUntouched(1, u"Break job thread. Job is printing ");
      MoveTo(JobPlace::kAtDoor);
      SetState(1);
      return true;
    }
    if (arriving) MoveTo(JobPlace::kArriving);
    else NoteHold(listing_.job);
    listing_.fresh = true;
    SetState(1);
    return true;
  }
  if (printing) {
    // Already with the device, released by an earlier run of the connector: a hold now would
    // stop it and print it again from its start. A class's job that waits at its printer's
    // door is held through the spooler and decided as a held job.
    if (!job_.Watcher || !job_.Watcher->UsesGate() || !WaitsAtDoor() || !HoldThroughSpooler()) {
      job_.ReleasedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      return EndUntouched(1, u"Break job thread. Job is printing ");
    }
    heldForGood = true;
  }

  // Still receiving its documents: a hold now would make the spooler take further documents
  // for it without end and hide when the last one came. It is held once they are all there
  // (the gate holds it if the spooler starts it first).
  if (arriving) {
    MoveTo(JobPlace::kArriving);
    listing_.fresh = true;
    return true;
  }
  return Hold(heldForGood);
}

JobPlace JobRoad::Place() {
  const JobPlace place = place_;
  if (!waitsAtGate_) return place;
  const bool undecided = place == JobPlace::kQueued || place == JobPlace::kAtDoor || place == JobPlace::kHeldByOwner;
  // Let through under a release of an earlier run: it is the device's.
  if (undecided && PrintGate::Passes(UuidUtf8()) > passesAtOpen_) {
    MoveTo(JobPlace::kPassed);
    return JobPlace::kPassed;
  }
  // Started by CUPS while it was decided: its door waits for the gate's word.
  if (place == JobPlace::kQueued && PrintGate::IsWaiting(QueueUtf8(), static_cast<uint32_t>(job_.JobId))) {
    MoveTo(JobPlace::kAtDoor);
    return JobPlace::kAtDoor;
  }
  return place;
}

bool JobRoad::WaitsAtDoor() {
  const std::string uuid = UuidUtf8();
  const uint32_t id = static_cast<uint32_t>(job_.JobId);
  // Its backend may be on its way to the door: a moment for it.
  for (int look = 0; look < 100 && !StopRequested(); ++look) {
    // Waiting again after it passed once: the device gave it back, so it is decided anew.
    if (PrintGate::IsWaiting(QueueUtf8(), id)) return true;
    if (PrintGate::Passed(uuid)) return false;
    if (look % 10 == 9 && JobGone()) return false;
    // Its count waits for this: the door wakes it as it comes, not the next look.
    if (PrintGate::AwaitDoor(QueueUtf8(), id, std::chrono::milliseconds(50))) return true;
  }
  return false;
}

bool JobRoad::HoldThroughSpooler() {
  if (!job_.PrinterHandle) return false;
  // A job no longer in this queue (moved to another, cancelled) is not held: a hold by its id
  // would reach it in the queue it was moved to, where that queue's watcher decides it.
  if (JobGone()) return false;
  // Marked first: a hold seen without its mark would be taken for the submitter's own.
  // A stop before its door has read all of its input leaves the job at the door for the next
  // run: held now, it could leave its queue busy for good.
  if (waitsAtGate_ && !AwaitDoorInput()) return false;
  int rc = EIO;
  for (int attempt = 1; attempt <= kPauseAttempts; ++attempt) {
    rc = HoldJob(OnQueue(true));
    if (rc == 0 || rc == EINVAL || StopRequested()) break;
    clock_.Sleep(std::chrono::milliseconds(500));
  }
  if (rc != 0) return false;
  MoveTo(JobPlace::kHeldByUs);
  // Its door ends with the hold: until the gate sees it go, the watcher would take the job for
  // one that came back to the door and take it up again.
  for (int look = 0; look < 60 && PrintGate::IsWaiting(QueueUtf8(), static_cast<uint32_t>(job_.JobId)); ++look)
    clock_.Sleep(std::chrono::milliseconds(50));
  return true;
}

bool JobRoad::Hold(bool heldForGood) {
  // Held until released already (the queue holds every new job so): a hold again would only
  // make the spooler write the job out and tell every watcher once more. Nothing changed the
  // job then, so the listing serves the next step too.
  if (heldForGood) {
    CProcessMutexLock lock(job_.LockName);
    job_.PauseResult = 1;
    job_.PauseError = 0;
    job_.Paused = 1;
    listing_.fresh = true;
  }
  for (int attempt = 1; !heldForGood; ++attempt) {
    {
      CProcessMutexLock lock(job_.LockName);
      const int rc = HoldJob(OnQueue(false));
      job_.PauseResult = rc == 0 ? 1 : 0;
      job_.PauseError = static_cast<uint32_t>(rc);
      if (rc == 0) job_.Paused = 1;
    }
    if (job_.Paused) break;
    // Cancelled before it was held: nothing of it prints, and nobody is asked or charged.
    if (job_.PauseError == EINVAL && JobGone()) return EndUntouched(0, u"Break job thread. Job is gone ");
    clock_.Sleep(std::chrono::milliseconds(1000));
    if (attempt == kPauseAttempts) break;
    if (StopRequested()) return BreakOff(), false;
  }

  if (job_.Paused) {
    MoveTo(JobPlace::kHeldByUs);
    WriteDebugTraceShort(u"Paused printer with code", IntToText(static_cast<int32_t>(job_.PauseError)));
    SetState(1);
    return true;
  }

  // Never held: the job prints, and the server hears of the printer's error.
  job_.State = 2;
  job_.Decision = 1;
  RecordReleased();
  ResumeAndClose();
  {
    CProcessMutexLock lock(job_.LockName);
    job_.PrinterErrorText = SystemErrorText(job_.PauseError);
    job_.PrinterError = 1;
  }
  ReadCredentials();
  Ask("process", BuildProcessXml(job_.MessageFields()), u"Ask server for print error... ", printServer_);
  JOB_TRACE(u"Break job thread. Can not pause printer ", job_.WatchedPrinter);
  End(1);
  return false;
}

void JobRoad::ReadAttributes() {
  // One listing gives the fields and the device settings, and the first look of
  // WaitForSpooling.
  const bool listed = ListJob() == 0;
  const bool listedDevMode = listed && listing_.hasDevMode;
  if (listed) {
    JOB_INFO_2W info = listing_.job;
    info.pDevMode = listedDevMode ? &listing_.devMode : nullptr;
    CProcessMutexLock lock(job_.LockName);
    job_.FillFromJobInfo2(&info);
    listing_.fresh = true;
  }
  if (StopRequested()) return;  // the caller's checkpoint breaks off

  std::u16string datatype;
  std::u16string printerName;
  {
    CProcessMutexLock lock(job_.LockName);
    datatype = job_.Datatype;
    printerName = job_.PrinterName;
  }
  if (!IsEmfDatatype(datatype)) {
    if (listedDevMode) {
      CProcessMutexLock lock(job_.LockName);
      job_.FillFromDevmode(&listing_.devMode);
    }
    return;
  }
  SpoolDataHandle reader = OpenEmfJobForRead(printerName, static_cast<uint32_t>(job_.JobId));
  std::vector<uint8_t> record;
  DEVMODEW spooled;
  if (reader && ReadSpoolDevmode(reader, record) && DevModeFromSpoolRecord(record, spooled)) {
    CProcessMutexLock lock(job_.LockName);
    job_.UpdateFromDevmode(&spooled);
  }
  CloseJobRead(reader);
}

bool JobRoad::WaitForSpooling() {
  for (;;) {
    if (StopRequested()) return BreakOff(), false;
    {
      // The spooler's state now: the end of a document's arrival need not come as a
      // notification.
      const int rc = ListJob();
      const bool read = rc == 0;
      if (rc == EINVAL) return EndUntouched(0, u"Break job thread. Job is gone ");
      const JOB_INFO_2W& listed = listing_.job;
      listing_.complete = false;
      CProcessMutexLock lock(job_.LockName);
      if (read) {
        job_.Status = listed.Status;
        if (listed.Size > job_.Size) job_.Size = listed.Size;
        // A job's documents are counted one by one: the last look knows them all.
        if (listed.Documents > job_.Documents) job_.Documents = listed.Documents;
      }
      // The listing just read tells whether the document is still arriving; only a failed read
      // asks once more.
      if (job_.IsInfoComplete() && !(read ? (listed.Status & JOB_STATUS_SPOOLING) != 0 : job_.IsSpooling() != 0)) {
        listing_.complete = read;
        return true;
      }
      const double now = std::chrono::duration<double>(clock_.Now().time_since_epoch()).count();
      if (now - static_cast<double>(job_.Created) > static_cast<double>(job_.SpoolingLimitSeconds)) {
        // Its data never arrived whole: there is nothing complete to decide on or to print,
        // and a job printed unasked would pass unaccounted, so it is cancelled.
        JOB_TRACE(u"Can not fill print job info. Cancel print job for ", job_.WatchedPrinter);
        const int rc = CancelJob(OnQueue(waitsAtGate_));
        CLogWriter().WriteEventLine(u"Job not complete in time\tPrinter: " + job_.WatchedPrinter + u"\tJob: " +
                                    IntToText(job_.JobId) + u"\tDocument: " + job_.Document + u"\tcancel\tCode: " +
                                    IntToText(rc));
        job_.Decision = 0;
        job_.State = 2;
        CloseHandle();
        End(1);
        return false;
      }
    }
    clock_.Sleep(std::chrono::milliseconds(333));
  }
}

void JobRoad::ReadInstructions() {
  if (job_.RecalcEnable == 0) return;
  ReadCredentials();
  const std::u16string body = BuildProcessXml(job_.MessageFields());
  const ServerAnswer answer = Ask("preprocess", body, u"Ask server ... ", printServer_);
  if (answer.error) return;
  CProcessMutexLock lock(job_.LockName);
  ParseJobTransform(job_.Instructions, ExtractBetween(answer.text, u"<preprocess>", u"</preprocess"));
}

void JobRoad::CopyForUploads() {
  if (!job_.Instructions.ImagesEnable && !job_.Instructions.SpoolerEnable) return;
  // Pages of data that is not EMF are pictured by the converter alone: while it is not running
  // nobody reads the copy, and the images message goes out without pictures all the same.
  std::u16string datatype;
  {
    CProcessMutexLock lock(job_.LockName);
    datatype = job_.Datatype;
  }
  // The images of a counted job come from the documents its count kept.
  if (!job_.Instructions.SpoolerEnable && !job_.Counted.empty()) return;
  if (!job_.Instructions.SpoolerEnable && !IsEmfDatatype(datatype) && !ConverterRuns()) {
    imagesWithoutCopy_ = true;
    return;
  }
  CProcessMutexLock lock(job_.LockName);
  SpoolDataHandle reader = OpenJobForRead(job_.PrinterName, static_cast<uint32_t>(job_.JobId));
  DeleteOldTempFiles(GetTempDirectory(), u"CNV", kTempFileAge);
  cnvCopy_ = CopySpoolToTempFile(reader, u"CNV");
  WriteDebugTraceShort(u"Spool file name - ", cnvCopy_);
  CloseJobRead(reader);
}

void JobRoad::TakeOutOfReachVerdict() {
  const uint32_t notAvail = ReadConnectorHostNotAvail();
  resultCode_ = static_cast<int>(notAvail);
  decision_ = notAvail != 0 ? 1 : 0;
}

void JobRoad::AskVerdict() {
  TakeOutOfReachVerdict();
  ReadCredentials();
  const std::u16string body = BuildProcessXml(job_.MessageFields());
  const ServerAnswer answer = Ask("process", body, u"Ask server ... ", printServer_);
  answer_ = answer.text;
  answerError_ = answer.error;
  entryId_ = 0;
  if (!answerError_) {
    std::u16string word;
    XmlGetElementText(answer_, u"result", word);
    const int code = VerdictWordCode(word);
    if (code >= 0) resultCode_ = code;
    std::u16string pid;
    if (XmlGetAttribute(answer_, u"result", u"pid", pid)) entryId_ = WideTextToInt(pid);
  }
  if (resultCode_ == kResultCancel) decision_ = 0;
  if (resultCode_ == kResultOk) decision_ = 1;
}

bool JobRoad::SettleGiveBacks() {
  std::u16string guid;
  {
    CProcessMutexLock lock(job_.LockName);
    guid = job_.JobGUID;
  }
  ReleasedJobStore store;
  for (const PendingGiveBack& giveBack : store.PendingGiveBacks(WideToUtf8NoThrow(guid))) {
    if (StopRequested()) return false;
    ReadCredentials();
    const ServerAnswer answer =
        Ask("refund_job", BuildRefundJobXml(guid, giveBack.entryId), u"Give back charge ... ", printServer_);
    const GiveBackReply reply = ReadGiveBackReply(answer.text);
    if (reply == GiveBackReply::kNotReached) {
      answer_ = answer.text;
      return false;
    }
    if (reply == GiveBackReply::kRefused) NoteGiveBackRefused(giveBack);
    store.GiveBackDone(giveBack);
  }
  return true;
}

void JobRoad::GiveBackAnswered(bool wake) {
  if (answerError_ || entryId_ <= 0) return;
  PendingGiveBack giveBack;
  std::string uuid;
  {
    CProcessMutexLock lock(job_.LockName);
    giveBack.guid = WideToUtf8NoThrow(job_.JobGUID);
    giveBack.queue = WideToUtf8NoThrow(job_.WatchedPrinter);
    giveBack.jobId = static_cast<uint32_t>(job_.JobId);
    uuid = WideToUtf8NoThrow(job_.JobUuid);
  }
  giveBack.entryId = entryId_;
  if (JobOutcome().GiveBackAnswer(giveBack, uuid, wake)) entryId_ = 0;
}

void JobRoad::DecideOutOfReach(const std::u16string& reply) {
  TakeOutOfReachVerdict();
  answerError_ = true;
  answer_ = reply;
  entryId_ = 0;
}

bool JobRoad::PricedUnchanged() {
  if (!priced_ || !job_.PrinterHandle) return true;
  JOB_INFO_2W listed;
  DEVMODEW dev;
  // A job the spooler no longer lists has nothing left to print.
  if (job_.PrinterHandle->GetJob(static_cast<uint32_t>(job_.JobId), listed, &dev) != 0) return true;
  const PricedAttributes now = PricedAttributesOf(listed, listed.pDevMode ? &dev : nullptr);
  const bool documentGone = CountedDocumentGone();
  if (now == *priced_ && !documentGone) return true;
  JOB_TRACE(u"Job changed after its verdict ", job_.WatchedPrinter);
  // Other copies of the same pages keep the count; anything else is counted again.
  recount_ = documentGone || !now.SameCopy(*priced_);
  priced_ = now;
  CProcessMutexLock lock(job_.LockName);
  if (recount_) {
    job_.RecountedPages = job_.RecountedPaper = job_.RecountedColor = -1;
    job_.Documents = listed.Documents;
    job_.PageRanges = listed.PageRanges;
  }
  if (listed.pDevMode) job_.UpdateFromDevmode(&dev);
  job_.Size = now.size;
  return false;
}

bool JobRoad::CountedDocumentGone() {
  if (job_.RecalcEnable == 0 || job_.Documents <= 1) return false;
  bool read = false;
  const uint64_t door = PrintGate::DoorOf(QueueUtf8(), static_cast<uint32_t>(job_.JobId), &read);
  if (countedAtDoor_ != 0 && door == countedAtDoor_ && read) return false;
  return DocumentsGoneFrom(job_) > job_.DocumentsGone;
}

bool JobRoad::FinalAction() {
  if (decision_ == 1) {
    JOB_TRACE(u"Ask server OK", printServer_);
  } else {
    JOB_TRACE(u"Ask server FALSE", printServer_);
    JOB_TRACE(u"Server info: ", FirstChars(answer_, 1024));
  }
  std::u16string printerName;
  {
    CProcessMutexLock lock(job_.LockName);
    printerName = job_.PrinterName;
  }
  int error = 0;
  const std::u16string logLine = BuildJobLogLine(job_.MessageFields());
  std::u16string reason;
  XmlGetAttribute(answer_, u"result", u"reason", reason);
  // Behind the gate a released job is logged when it passes, once, whatever restarts come
  // between; one that leaves its queue first is logged as not printed (JobOutcome).
  bool lineKept = false, printedBefore = false;
  if (job_.PrinterHandle) {
    // A refusal at the gate's door waits for the door to have read all of the job's input; a
    // stop before that leaves the job there, undecided in CUPS, for the next run, which asks
    // under the same identity and is answered from the server's log.
    const JobPlace place = Place();
    if (decision_ == 0 && (place == JobPlace::kAtDoor || place == JobPlace::kQueued) && !AwaitDoorInput()) return false;
    // Let through meanwhile under an earlier release (of a connector before a restart): it is
    // the device's, and its record of now would outlive it and give back what printed.
    const bool passedMeanwhile = decision_ == 1 && place == JobPlace::kPassed;
    // Back at the door after it passed once (its device or a restarted scheduler runs it again):
    // its line was written when it passed, and the server answered from its log.
    printedBefore = decision_ == 1 && passesAtOpen_ > 0;
    lineKept = decision_ == 1 && !answerError_ && !passedMeanwhile && !printedBefore && job_.Watcher &&
               job_.Watcher->DeviceGated();
    if (decision_ == 1) lineKept ? RecordReleased(logLine, reason) : RecordReleased();
    // Printed without documents gone from it, CUPS stops the job once it printed the rest: it
    // is ended then (JobOutcome::EndStoppedInPart).
    if (decision_ == 1 && job_.DocumentsGone > 0)
      ReleasedJobStore().MarkInPart(UuidUtf8(), QueueUtf8(), static_cast<uint32_t>(job_.JobId));
    if (passedMeanwhile) JobOutcome().ForgetRelease(UuidUtf8());
    // A call the scheduler failed just now (a dropped connection, no descriptor to spare) is
    // made again: a job the server has logged is not left held, charged and never printed. A job
    // the queue no longer has, or one it does not let us change, is not asked for again.
    // A scheduler that cannot take it now (restarting, out of descriptors) is asked again for as
    // long as the connector runs; a stop leaves the decided job held for the next run, which
    // asks the server under the same identity and carries out the answer from its log.
    auto pause = std::chrono::milliseconds(250);
    // Only a job the connector holds itself needs its release: one in its queue or at its door
    // is let through by the gate now or when it starts, one under its submitter's own hold stays
    // held until that time comes (or, held "indefinite", until someone releases it), and one
    // the gate let through is the device's already.
    const bool gateReleases = decision_ == 1 && place != JobPlace::kHeldByUs;
    if (gateReleases && !passedMeanwhile) PrintGate::Recheck(UuidUtf8());
    for (; !gateReleases;) {
      error = decision_ == 1 ? ReleaseJob(OnQueue(waitsAtGate_), waitsAtGate_ ? std::u16string() : job_.HoldUntil)
                             : CancelJob(OnQueue(waitsAtGate_));
      if (error == 0 || error == EINVAL || error == EACCES) break;
      if (StopRequested()) return false;
      clock_.Sleep(pause);
      pause = std::min(pause * 2, kLongestFinalActionPause);
    }
    // Gone before its release (cancelled while the verdict was on its way): it never printed.
    if (decision_ == 1 && error == EINVAL) GiveBackAnswered(true);
    const bool atOnce = job_.HoldUntil.empty() || job_.HoldUntil == u"no-hold" || job_.HoldUntil == u"indefinite";
    if (decision_ == 1 && error == 0 && atOnce)
      job_.ReleasedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    WriteDebugTraceShort(decision_ == 1 ? u"Resume print job with code " : u"Delete print job with code ",
                         IntToText(error));
  }
  job_.Decision = decision_;
  // A job the queue no longer has is no printer error.
  if (error != 0 && error != EINVAL) {
    CLogWriter().WriteEventLine(u"Printer Error\tCode: " + IntToText(error) + u"\tPrinter: " + printerName + u"\t" +
                                SystemErrorText(static_cast<uint32_t>(error)));
  }
  if ((lineKept || printedBefore) && error == 0) {
    SetState(2);
    return true;
  }
  std::u16string line = logLine;
  if (answerError_) {
    line += decision_ == 1 ? u"\tok\tHost Error" : u"\tcancel\tHost Error";
  } else if (error != 0) {
    line += u"\tunknown\tInternal Error";
  } else {
    line += (decision_ == 1 ? u"\tok\t" : u"\tcancel\t") + reason;
  }
  // Not released behind the gate: the line is written now, and not again when the job leaves.
  JobOutcome().Logged(UuidUtf8(), line);
  SetState(2);
  return true;
}

void JobRoad::SpoolUpload() {
  CJobImageInfo upload(job_.JobGUID, cnvCopy_, 0);
  if (job_.Watcher) upload.SpoolerMD5 = SpoolFileMd5(job_.Watcher->Md5Cache, cnvCopy_);
  if (StopRequested()) return;
  ReadCredentials();
  // The spool file goes up as it is read: a large job never sits in memory whole.
  WriteDebugTraceShort(u"Ask server send spooler ... ", cnvCopy_);
  WriteDebugTraceShort(u"Query: ", FirstChars(upload.SpoolerXmlHead(), 256));
  std::u16string reply;
  do {
    reply = upload.SendSpooler(credentials_);
  } while (IsNotSentReply(reply) && !StopRequested());
}

void JobRoad::Uploads() {
  const bool images = job_.Instructions.ImagesEnable != 0;
  const bool spooler = job_.Instructions.SpoolerEnable != 0;
  if (StopRequested()) return;
  if (images && (!cnvCopy_.empty() || imagesWithoutCopy_ || !job_.Counted.empty())) {
    WriteDebugTraceShort(u"Create JobImageInfo for - ", cnvCopy_);
    SendPageImages(job_, cnvCopy_);
  }
  if (StopRequested()) return;
  if (spooler && !cnvCopy_.empty()) SpoolUpload();
  if ((images || spooler) && !cnvCopy_.empty()) std::remove(WideToUtf8OrEmpty(cnvCopy_).c_str());
}

int JobRoad::KeepEarlierVerdict() {
  const std::string uuid = UuidUtf8();
  ReleasedJobStore store;
  // Held by the connector that released it (stopped before the release took): released now.
  if ((listing_.job.Status & JOB_STATUS_PAUSED) != 0 && store.HeldByUs(uuid)) ReleaseJob(OnQueue(true));
  PrintGate::Recheck(uuid);
  EndUntouched(1, u"Break job thread. Job decided before ");
  return 1;
}

int JobRoad::Run() {
  // Every server call of the road ends with the job's stop.
  ServerCallScope calls(job_.ServerCalls);
  if (!OpenAndPause()) return 1;

  ReadAttributes();
  if (StopRequested()) return BreakOff();

  if (!WaitForSpooling()) return 1;
  if (Place() == JobPlace::kArriving && waitsAtGate_) {
    if (listing_.complete) NoteHold(listing_.job);
    else MoveTo(JobPlace::kQueued);
  } else if (Place() == JobPlace::kArriving) {
    // The listing that found the job complete stays the one its verdict prices.
    const bool complete = listing_.complete;
    const JOB_INFO_2W& now = listing_.job;
    const bool held = complete && (now.Status & JOB_STATUS_PAUSED) != 0 && now.pHoldUntil == u"indefinite";
    if (!Hold(held)) return 1;
    listing_.fresh = false;
    listing_.complete = complete;
  }

  // What is priced is the listing the job's fields were completed from: a change after it
  // shows at the check before the release.
  if (listing_.complete) {
    priced_ = PricedAttributesOf(listing_.job, listing_.hasDevMode ? &listing_.devMode : nullptr);
  } else if (PricedAttributes read;
             ReadPricedAttributes(*job_.PrinterHandle, static_cast<uint32_t>(job_.JobId), read)) {
    priced_ = read;
  }
  // Released by an earlier run of the connector as it is now, and not yet through the gate: its
  // verdict and charge stand, and its print-log line comes when it passes. Asked again it would
  // be logged twice. One that lost a document since (removed by hand) prints without it: it is
  // counted and asked again.
  const bool keptHere = kept_ && kept_->queue == QueueUtf8() && kept_->jobId == static_cast<uint32_t>(job_.JobId);
  const bool keptDocuments = KeptDocumentsLeft();
  if (waitsAtGate_ && keptHere && priced_ && *priced_ == kept_->priced && keptDocuments) return KeepEarlierVerdict();

  RestoreReprintedUser(job_);
  if (job_.RecalcEnable != 0 && !Recount() && !StopRequested()) return HoldUncounted();
  if (waitsAtGate_ && job_.RecalcEnable == 0)
    PrintGate::SetWaitReason(QueueUtf8(), static_cast<uint32_t>(job_.JobId), GateWaitReason::kVerdict);

  // A job of no page stays so: its message sends it as one page, whatever its copies.

  if (StopRequested()) return BreakOff();
  ReadInstructions();
  // The documents kept from the count serve the page images only.
  if (!job_.Instructions.ImagesEnable) job_.Counted.Clear();

  if (StopRequested()) return BreakOff();
  if (job_.Instructions.RedirectEnable && RedirectJob(job_)) return End(0);
  if (StopRequested()) return BreakOff();
  if ((job_.Instructions.WMEnable || job_.Instructions.GrayEnable) && TransformJob(job_)) return End(0);
  if (StopRequested()) return BreakOff();
  CopyForUploads();

  if (StopRequested()) return BreakOff();
  // Moved here since its earlier release, or changed since: priced afresh where it is now, once
  // what it was charged then is given back.
  if (kept_ && (!keptHere || (priced_ && !(*priced_ == kept_->priced)) || !keptDocuments)) {
    JOB_TRACE(u"Job moved or changed since its release ", job_.WatchedPrinter);
    JobOutcome().VoidRelease(kept_->uuid);
    kept_.reset();
  }
  for (int asked = 0;; ++asked) {
    // Asked while a give-back of its charge waits, the server would answer from the entry the
    // give-back then voids: the give-back goes first.
    if (SettleGiveBacks()) AskVerdict();
    else if (StopRequested()) return BreakOff();
    else DecideOutOfReach(answer_);
    // A stop while the call could not be made, or before a dropped call was made again, leaves
    // no verdict: the job stays held for the next run, never decided by the setting for a
    // server out of reach.
    if (IsNotSentReply(answer_) || IsStoppedReply(answer_) || (StopRequested() && IsDroppedReply(answer_)))
      return BreakOff();
    if (resultCode_ == kResultCancelPaused || resultCode_ == kResultOkPaused) {
      // The wait may be long: the job must not keep its printer at the gate's door meanwhile.
      const JobPlace place = Place();
      if ((place == JobPlace::kQueued || place == JobPlace::kAtDoor) && !HoldThroughSpooler() && StopRequested())
        return BreakOff();
      const JobMessageFields fields = job_.MessageFields();
      const std::u16string statusBody = BuildStatusJobXml(fields);
      job_.ReleaseWaiting = 1;
      const ReleaseWaitOutcome wait = RunReleaseWait(
          ReleaseWaitSettings::Read(), resultCode_, fields.Submitted, statusBody, clock_,
          [this] { return StopRequested(); },
          [this](const std::string& command, const std::u16string& body) {
            return Ask(command, body, u"Ask server ... ", printServer_);
          });
      job_.ReleaseWaiting = 0;
      if (wait.stopped) return BreakOff();
      decision_ = wait.decision;
    }
    if (decision_ != 1 || PricedUnchanged()) break;
    // Changed after the verdict (more copies, other paper...): the verdict was not for this
    // job. Its charge goes back and it is asked again under the same identity, priced afresh;
    // one that keeps changing is cancelled.
    const bool last = asked + 1 >= kMaxAskAgain;
    GiveBackAnswered(last);
    if (last) {
      decision_ = 0;
      break;
    }
    if (StopRequested()) return BreakOff();
    if (recount_ && job_.RecalcEnable != 0) {
      recount_ = false;
      if (!Recount()) {
        if (StopRequested()) return BreakOff();
        // Not asked again: the charge of the last answer goes back now.
        SettleGiveBacks();
        return HoldUncounted();
      }
      if (!job_.Instructions.ImagesEnable) job_.Counted.Clear();
    }
  }

  if (!FinalAction()) return BreakOff();

  Uploads();
  SetState(2);
  CloseHandle();
  return End(0);
}

}  // namespace

int CJobInfo::ThreadProc1(CJobInfo* job) {
  CThreadCrashGuard guard;
  JobRoad road(*job);
  return road.Run();
}
