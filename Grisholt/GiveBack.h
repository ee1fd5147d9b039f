// The give-back of charges. A job decided with a print verdict is charged on the server; when it
// leaves its queue without the print gate's "print" (cancelled by its owner or an administrator,
// aborted, its queue deleted), or the connector asks about it again (changed, moved), the server
// is told ("refund_job") and voids that entry and returns its charge, once. The give-backs wait
// in the released-job store (Grisholt/ReleasedJobStore.h) until the server has answered them, across
// restarts of either side; the sender below delivers them, and a job thread asking about a job
// again delivers those of its job itself first.
#pragma once

#include <cstdint>
#include <string>

#include "Grisholt/ReleasedJobStore.h"

// What the server made of one give-back.
enum class GiveBackReply {
  kDone,        // given back, now or before
  kRefused,     // not this print server's entry of that job, or a server that takes no give-backs
  kNotReached,  // no answer (out of reach, an error on its side): to be sent again
};

// The reply to a refund_job message (QueryServer's text, headers or not).
GiveBackReply ReadGiveBackReply(const std::u16string& reply);

// Event-log line for a give-back the server refused: the charge stays.
void NoteGiveBackRefused(const PendingGiveBack& giveBack);

// The loop that sends this process's pending give-backs: one thread, running while some
// watcher uses it; a pass at its start (give-backs left by an earlier run), when woken, and
// every ten seconds. A pass stops at the first give-back the server does not answer.
class GiveBackSender {
 public:
  // Starts the loop for the first user.
  static void Acquire();
  // Stops it after its last user; waits for a message under way.
  static void Release();
  // Runs a pass soon.
  static void Wake();
  // One pass on the calling thread: the number of give-backs the server answered.
  static int SendPending();
};
