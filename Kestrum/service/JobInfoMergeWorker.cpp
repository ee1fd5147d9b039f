#include "Kestrum/service/JobInfoMergeWorker.h"

#include <chrono>
#include <thread>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/WorkerThreadControl.h"

void WatchPrintJobInfoThreadProc(CDbWeb30& web, WorkerThreadControl& control) {
  while (!control.stopEvent.IsSet()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    web.MergePendingJobInfo();
    web.ExpirePendingJobInfo(web.Now());
    if (WorkerShouldStop(control)) break;
  }
}
