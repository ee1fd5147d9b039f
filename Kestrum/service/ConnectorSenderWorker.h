// The worker that delivers the queued messages to the connectors, one a second.
#pragma once

class CDbWeb30;
class WorkerThreadControl;

void UpdateConnectorsThreadProc(CDbWeb30& web, WorkerThreadControl& control);
