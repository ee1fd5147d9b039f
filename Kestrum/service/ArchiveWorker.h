// The job archive's clean-up worker: about every ten minutes, one pass that keeps the archive
// within MaximumSpoolerArchiveSize and removes the folders left empty.
#pragma once

#include <cstdint>

#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

class CDbWeb30;

// The worker's body. The archive root is looked up once, as the worker starts. Returns 0 once
// the stop event is set; it is looked at between the pass's steps.
int32_t ArchiveThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock);
