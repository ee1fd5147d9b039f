#include "Kestrum/service/PrintStationWorker.h"

#include <chrono>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/WorkerThreadControl.h"

void PRStationThreadProc(CDbWeb30& web, WorkerThreadControl& control) {
  for (;;) {
    // The pause is read each round, so a changed setting counts from the next one.
    const int32_t pause = web.Settings()->PrsQueryPause;
    for (int32_t i = 0; i < pause * 4; ++i)
      if (control.stopEvent.WaitFor(std::chrono::milliseconds(250))) return;
    if (web.Settings()->PrsMode == 1) web.SweepHeldJobs();
    if (control.stopEvent.WaitFor(std::chrono::milliseconds(100))) return;
  }
}
