// The groups of services that the pipe commands start, stop and restart, in their order and with
// their pauses. Each answers "OK" when every step it took succeeded, and otherwise the error
// texts of the failed steps, one per line, so that no failure reads as success. A service that is
// not installed is passed over.
#pragma once

#include <string>

class COndreth;

// The server services: the central server, the connector and the cloud service.
std::u16string RestartServerServices(COndreth& service);
std::u16string StartServerServices(COndreth& service);
// Stops them on purpose: the watchdog leaves them stopped until they are started again here.
std::u16string StopServerServices(COndreth& service);

// The spool conversion service.
std::u16string RestartConverterService(COndreth& service);
std::u16string StartConverterService(COndreth& service);
std::u16string StopConverterService(COndreth& service);
