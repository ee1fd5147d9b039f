// The helper service's pipe server: the local socket of the pipe "pellamymsg", on which the tray
// assistant and the central server send text requests (UTF-16LE, one message each, ended by a NUL
// unit) and get one reply message per request, in order, on the same connection. Each request
// runs on a thread of its own, so a slow command holds only its own caller; one connection has
// at most one request under way. The socket is mode
// 0660 with the administrators' group; each request is checked against its sender's rights
// (PipeAccess) and one it may not send closes the connection without an answer. The socket is a
// local one: no other machine reaches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/pipe/MessagePipe.h"

class COndreth;
class WorkerThreadControl;

// The largest request read; a longer message closes its connection without a reply.
inline constexpr size_t kMaxPipeRequestBytes = 65536;
// Clients served at once; more wait in the socket's queue.
inline constexpr size_t kMaxPipeClients = 64;

// A connection without a request or a reply for this long is closed.
inline constexpr std::chrono::seconds kPipeIdleLimit{60};
// While every place is taken and another client waits, the connection idle the longest gives its
// place up once it has been idle this long: idle connections never keep a caller waiting.
inline constexpr std::chrono::milliseconds kPipeCrowdedIdleLimit{200};

// Opens the service's pipe for those it serves: mode 0660, given to the administrators' group
// where that group exists. 0, or an errno code with `problem` saying what failed; the listener
// is then closed and its socket file gone, since a pipe its users cannot reach serves nobody.
int OpenPipeListener(COndreth& service, MessagePipeListener& listener, std::string& problem);

// The worker's body: serves on `listener`, or on one it opens (again, after a failure) with
// OpenPipeListener, until the stop event is set, which it sees within 300 ms; it then waits for
// the commands under way, whose waits on other services the service's stop calls off.
void RunPipeServer(COndreth& service, WorkerThreadControl& control, MessagePipeListener listener = {});
