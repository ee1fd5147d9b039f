#include "Kestrum/service/ConnectorSenderWorker.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/WorkerThreadControl.h"

void UpdateConnectorsThreadProc(CDbWeb30& web, WorkerThreadControl& control) {
  while (!control.stopEvent.IsSet()) {
    // A send in progress is never cut short: the stop waits for its answer or its time-out.
    web.SendNextConnectorMessage();
    if (WorkerShouldStop(control)) break;
  }
}
