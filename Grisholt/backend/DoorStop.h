// How the door ends once the scheduler stops the job or lets go of it.
#pragma once

#include "Grisholt/backend/JobDocuments.h"

// The job's documents as the door holds them (one job per process).
JobDocuments& Documents();
// Notes the scheduler (this process's parent) and holds the job's documents.
void StartDoor(const char* jobId);
// What a stopped door does first, before it lets the filters finish: see EndStopped.
void KeepAfterStop();
// The end of a door stopped at the door or on its way to the device: a cancel or a hold (the
// scheduler still reads the job's status pipe) ends it at once; a scheduler that let go of the
// job (a shutdown, a reload) gets back what it removed first; a stop from outside the
// scheduler waits for it to do one or the other. Then what the filters still write is read
// and dropped, and the process ends by SIGTERM, which CUPS takes for no failure.
[[noreturn]] void EndStopped();
