// The watchdog of the system's services: on a period it starts each watched service that is
// installed and stopped, and restarts the connector, the cloud service and the central server once
// they have run longer than RestartServicesPeriod minutes since their own recorded start. A
// service stopped on purpose, through the pipe or through the service manager (systemctl stop),
// is left alone; one that failed or crashed is started again.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class COndreth;
class WorkerThreadControl;

// The worker's body: a cycle after every StartServicesPeriod + 1 passes of the count.
void RunWatchdog(COndreth& service, WorkerThreadControl& control);

// One cycle; answers the StartServicesPeriod read for the count to the next one.
uint32_t RunWatchdogCycle(COndreth& service);

// Whether a service recorded as started at `startText` (and stopped at `stopText`, which only has
// to be a time) has run more than `periodMinutes` whole minutes at `now`.
bool RestartDue(const std::u16string& startText, const std::u16string& stopText, time_t now, uint32_t periodMinutes);
