#include "Grisholt/ReleaseWait.h"

#include <chrono>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "platform/spooler/Spooler.h"

int VerdictWordCode(std::u16string_view word) {
  if (word == u"cancel") return kResultCancel;
  if (word == u"ok") return kResultOk;
  if (word == u"cancel_paused") return kResultCancelPaused;
  if (word == u"ok_paused") return kResultOkPaused;
  return -1;
}

ReleaseWaitSettings ReleaseWaitSettings::Read() {
  ReleaseWaitSettings s;
  s.WaitSeconds = ReadPrsWaitSeconds();
  s.PrintIfEndTime = ReadPrsPrintIfEndTime();
  s.QueryPause = ReadPrsQueryPause();
  return s;
}

int ReleaseWaitStartDecision(uint32_t printIfEndTime, int resultCode) {
  if (printIfEndTime == 0) return 0;
  if (printIfEndTime == 1) return 1;
  return resultCode == kResultOkPaused ? 1 : 0;
}

static SYSTEMTIME NowUtc(SpoolerClock& clock) {
  const auto since = clock.Now().time_since_epoch();
  return UtcSystemTimeMs(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ReleaseWaitOutcome RunReleaseWait(const ReleaseWaitSettings& settings, int resultCode, const SYSTEMTIME& submittedUtc,
                                  const std::u16string& statusBody, SpoolerClock& clock,
                                  const std::function<bool()>& stopRequested, const ServerAsk& ask) {
  ReleaseWaitOutcome out;
  out.decision = ReleaseWaitStartDecision(settings.PrintIfEndTime, resultCode);
  const int64_t limit = static_cast<int64_t>(settings.WaitSeconds) + 30;
  for (;;) {
    for (uint32_t step = 0; step < settings.QueryPause * 10; ++step) {
      if (stopRequested()) {
        out.stopped = true;
        return out;
      }
      clock.Sleep(std::chrono::milliseconds(100));
    }
    if (stopRequested()) {
      out.stopped = true;
      return out;
    }
    const ServerAnswer answer = ask("status_job", statusBody);
    ++out.queries;
    if (!answer.error) {
      std::u16string word;
      XmlGetElementText(answer.text, u"result", word);
      switch (VerdictWordCode(word)) {
        case kResultCancel:
          out.decision = 0;
          return out;
        case kResultOk:
          out.decision = 1;
          return out;
        case kResultCancelPaused:
          out.decision = 0;
          break;
        case kResultOkPaused:
          out.decision = 1;
          break;
        default:
          break;
      }
    }
    if (SecondsBetween(NowUtc(clock), submittedUtc) > limit) return out;
  }
}
