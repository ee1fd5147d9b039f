// Where the connector takes the queue events of the CUPS notifier "velmora": the recipient URI
// of a push subscription is "velmora:<socket>", and the notifier (Grisholt/notifier/) sends only
// to a socket this names, the listener (QueueEvents.h) only listens at one.
#pragma once

#include <string>

// The socket's file name in the pipe folder of the runtime folder.
inline constexpr const char* kQueueEventSocketName = "VelmoraQueueEvents";

// An absolute path of plain characters, no "." or ".." part, whose last part is the socket's
// name: the notifier cannot be pointed at any other socket.
bool QueueEventSocketPath(const std::string& path);
