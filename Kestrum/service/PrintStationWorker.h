// The worker of the print-release station: while release mode is on, it decides the held jobs
// whose wait is over, once a round of PrsQueryPause seconds.
#pragma once

class CDbWeb30;
class WorkerThreadControl;

void PRStationThreadProc(CDbWeb30& web, WorkerThreadControl& control);
