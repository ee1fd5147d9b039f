// The process entry of the server: the run modes, the trace switch, the systemd
// notifications, and the wait between start and stop.
#pragma once

#include <string_view>

#include "platform/service/ServiceNotify.h"

enum class KestrumRunMode {
  Service,       // under systemd: Init, Start, READY, until SIGTERM
  ConsoleQuick,  // "console" (any case) first: Start without Init or trace switch
  ConsoleFull,   // "-console" alone: the trace switch and Init, then Start
};

KestrumRunMode ParseRunMode(int argc, const char* const* argv);

// The trace switch's state from LogEnable: the connector key's value when it has one, else
// the product key's.
bool ReadLogEnable();

// Runs the server; 0 after a stop, 1 when no listener could open.
int KestrumMain(int argc, char** argv);
