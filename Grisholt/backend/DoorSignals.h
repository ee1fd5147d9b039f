// The door's stop: the scheduler's SIGTERM (a cancel, a hold, a shutdown or reload freeing the
// job) or anyone else's (a service manager stopping the scheduler's unit signals all of its
// processes at once). The handler only notes it and wakes the door's waits.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

// Set once a SIGTERM came.
extern volatile sig_atomic_t gTerminated;
// Set when that stop came from a process other than the scheduler (this process's parent).
extern volatile sig_atomic_t gStoppedByOther;
// The device's backend the door runs, passed the stop on; 0 for none.
extern volatile pid_t gChild;

// Catches SIGTERM (without SA_RESTART, so that a blocked read or write returns) and ignores SIGPIPE.
void CatchTerminate();
// The read end of the pipe the handler writes a byte to: readable once a stop came; -1 if none.
int SignalFd();
// Ends the process as the signal would have: what CUPS expects of a stopped backend.
[[noreturn]] void EndBySignal(int sig);
// A monotonic clock in milliseconds.
int64_t NowMs();
