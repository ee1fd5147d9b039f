// The script worker's side of a run: one request in a heap of its own.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "Kestrum/jobs/ScriptArena.h"
#include "Kestrum/jobs/ScriptWire.h"

// What a worker keeps from one run to the next, none of it reachable by a script: spare heap
// memory, and the compiled form of the last few script texts, so that a site's one script is
// compiled once per worker rather than once per job.
struct ScriptWorkerCache {
  ScriptChunkStock chunks;
  std::deque<std::pair<std::string, std::string>> compiled;  // script text, its bytecode; newest first
};

// Builds a fresh engine heap bounded by the request's memory limit, runs the request and writes
// its report to replyFd; then throws the heap away, so that no value of the run is left for the
// next. Returns false when the report could not be written. An engine failure it cannot recover
// from is reported with workerEnds set, and the process ends there.
bool RunScriptRequest(const ScriptRequest& request, int replyFd, ScriptWorkerCache& cache);

// Writes the whole buffer, going on after interruptions; false when the peer is gone.
bool WriteFully(int fd, const void* data, size_t size);
