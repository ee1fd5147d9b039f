// The held job's wait for print release: after the server answered "ok_paused" or
// "cancel_paused", the job stays held and the server is asked with status_job at a fixed pause
// until its answer is final or the waiting time, counted from the job's submission, is over.
// The wait gives the decision that the job thread carries out: 1 print, 0 delete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/DateTime.h"

class SpoolerClock;

// The server's answer to one command, cut to start at "<?xml version" when that is in it.
// error: it was an error reply (the server's refusal, or the client's own failure text).
struct ServerAnswer {
  std::u16string text;
  bool error = true;
};

// Posts one command with its body and gives the checked answer.
using ServerAsk = std::function<ServerAnswer(const std::string& command, const std::u16string& body)>;

// The verdict words of the process and status_job answers.
enum JobResultCode : int {
  kResultCancel = 0,        // "cancel": delete the job
  kResultOk = 1,            // "ok": print it
  kResultCancelPaused = 2,  // "cancel_paused": wait, delete when the time is over
  kResultOkPaused = 3,      // "ok_paused": wait, print when the time is over
};
// The code of a verdict word (exact, case counts); -1 for any other text.
int VerdictWordCode(std::u16string_view word);

// The three registry values of the wait, read and corrected (ConnectorSettings.h).
struct ReleaseWaitSettings {
  uint32_t WaitSeconds = 180;   // the wait ends once more than this + 30 s passed since submission
  uint32_t PrintIfEndTime = 2;  // decision at the start: 0 delete, 1 print, 2 as the paused word says
  uint32_t QueryPause = 5;      // seconds between two status_job queries

  static ReleaseWaitSettings Read();
};

// The decision the wait starts with, for the process answer's code (2 or 3).
int ReleaseWaitStartDecision(uint32_t printIfEndTime, int resultCode);

struct ReleaseWaitOutcome {
  int decision = 1;      // 1 print, 0 delete
  bool stopped = false;  // the stop request ended the wait: the caller breaks off (and resumes)
  int queries = 0;       // status_job queries sent
};

// Runs the wait: a pause of QueryPause seconds (in steps of 100 ms by the clock, the stop
// request tested before each), one status_job query with statusBody, the answer read, then the
// end test on the clock against submittedUtc. "ok" and "cancel" end the wait at once with
// their decision; "ok_paused" and "cancel_paused" set the decision that applies at the end;
// anything else, error replies included, changes nothing.
ReleaseWaitOutcome RunReleaseWait(const ReleaseWaitSettings& settings, int resultCode, const SYSTEMTIME& submittedUtc,
                                  const std::u16string& statusBody, SpoolerClock& clock,
                                  const std::function<bool()>& stopRequested, const ServerAsk& ask);

