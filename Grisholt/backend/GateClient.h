// The door's client of the connector's print gate: one request per job (its id, job-uuid,
// queue and class), answered "print", "hold" or "wait" (see platform/spooler/PrintGateWait.h
// for the reason a "wait" may carry). A connector that cannot be reached is asked again every
// second for as long as it takes.
#pragma once

#include <string>

#include "Grisholt/backend/DoorInput.h"

enum class GateWord { kPrint, kHold, kRemoved };

// The value of one "name=value" option of CUPS's option text; "" when it is not there.
std::string OptionValue(const char* options, const std::string& name);

// The gate's final word on the request. The door reads the input aside from the first "wait"
// (or from the first second without an answer) on, and tells the job's owner what the job
// waits for. Ends the process as stopped (EndStopped) when the scheduler stops the job or lets
// go of it meanwhile. kRemoved: the connector is gone (this program's own file removed with
// its package), the job goes to its device.
GateWord AskGate(const std::string& socketPath, const std::string& request, SpoolAside& aside, bool& reading);

// Tells the gate that the job it let through (the request it asked with) got to its device
// empty, so that its charge goes back. A connector that does not answer is tried for five
// seconds; past them the charge stands.
void TellGateNothing(const std::string& socketPath, const std::string& request);
