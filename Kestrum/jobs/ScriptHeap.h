// The script worker's side of a run: one request in a heap of its own.
#pragma once

#include "Kestrum/jobs/ScriptWire.h"

// Builds a fresh engine heap bounded by the request's memory limit, runs the request and writes
// its report to replyFd; then gives every byte of the heap back, so nothing of the run is left
// for the next. Returns false when the report could not be written. An engine failure it
// cannot recover from is reported with workerEnds set, and the process ends there.
bool RunScriptRequest(const ScriptRequest& request, int replyFd);

// Writes the whole buffer, going on after interruptions; false when the peer is gone.
bool WriteFully(int fd, const void* data, size_t size);
