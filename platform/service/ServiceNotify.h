// What every program of ours does as a systemd Type=notify service: report its state to the
// service manager and wait for the stop signal.
#pragma once

#include <string_view>

// Sends one state line ("READY=1", "STOPPING=1", "STATUS=...") to systemd when NOTIFY_SOCKET
// is set; false when not sent.
bool NotifySystemd(std::string_view state);

// Blocks SIGINT and SIGTERM in the calling thread (every thread started later inherits that)
// and ignores SIGPIPE; answers a signalfd that reports the two signals, or -1. Call it before
// the first thread starts so that the stop signals reach only WaitForStopSignal.
int BlockStopSignals();

// Waits until the signalfd reports SIGINT or SIGTERM, or, with watchInput, a key (or the end)
// arrives on the standard input; an input that has ended is no longer watched.
void WaitForStopSignal(int signalFd, bool watchInput);
