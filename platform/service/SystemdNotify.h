// What a program run by systemd as a Type=notify service needs of it: the state notifications,
// and the wait for the stop signal (SIGTERM from systemd, SIGINT from a console).
#pragma once

#include <string_view>

// Sends one state line ("READY=1", "STOPPING=1", "STATUS=...") to systemd when NOTIFY_SOCKET is
// set; false when not sent.
bool NotifySystemd(std::string_view state);

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts later, and
// returns a signalfd that reads them (-1 when none could be made). Call before any thread starts,
// so that the stop signals reach only WaitForStop.
int BlockStopSignals();

// Waits for SIGINT or SIGTERM on the signalfd, and with `console` also for a key on the standard
// input (an input that has ended is no longer watched).
void WaitForStop(int signalFd, bool console);
