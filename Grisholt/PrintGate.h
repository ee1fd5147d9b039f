// The print gate: the connector's side of the wrapper backend ("velmora", Grisholt/backend/)
// through which a watched queue sends each job to its device. When CUPS starts a job, the
// backend (the door) asks the gate over the pipe "VelmoraPrintGate" in the runtime folder; the
// gate answers "print" only for a job the connector released with a print verdict and whose
// priced attributes are still those the verdict priced. Any other job of the queue (one not
// decided yet, a job changed since its release, one of a queue not watched yet) waits at the door
// ("wait"), its input read aside, while the queue's watcher takes it up: its verdict lets it
// through (Recheck), or the job is cancelled or held through the scheduler once the door has read
// all of its input. Only a request that is not the job the queue lists is answered "hold". A door
// whose connector is away asks again until one answers.
//
// This is the gate's listener: it serves the doors' requests with the gate's answer
// (Grisholt/GateAnswer.h) from the released-job store (Grisholt/ReleasedJobStore.h), keeps the
// doors that wait, and tells the job threads of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Grisholt/GateAnswer.h"
#include "Grisholt/ReleasedJobStore.h"
#include "platform/spooler/PrintGateWait.h"

// The gate's listener: one per process, running while some watcher uses it.
class PrintGate {
 public:
  // Starts the listener for the first user: 0, or an errno code (the gate is then not there, and
  // queues are not gated).
  static int Acquire();
  // Stops it after its last user.
  static void Release();
  // The socket the listener serves; "" while none runs.
  static std::string SocketPath();
  // The pipe's name in the runtime folder.
  static constexpr const char* kPipeName = "VelmoraPrintGate";

  // Whether the job (of the queue, or of the class it was sent to) waits at the door now (also
  // while the gate answers it anew).
  static bool IsWaiting(const std::string& queue, uint32_t jobId);
  // Waits, at most that long, until the job waits at a door; woken as soon as its door comes.
  // Whether it waits at one.
  static bool AwaitDoor(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest);
  // The door the job waits at now, by a number no later door of the job (its scheduler ran it
  // again) shares; 0 when it waits at none. read: whether that door has read all of its input.
  static uint64_t DoorOf(const std::string& queue, uint32_t jobId, bool* read = nullptr);
  // How a wait for a door's input ended.
  enum class DoorWait { kRead, kTimedOut, kStopped };
  // Waits, at most that long, until the job's door has all its input read (its filters done): a
  // job of several documents stopped before its last one reached the door leaves CUPS 2.4's
  // queue busy for good. A door out for a recheck still counts as there; while no door waits
  // and onItsWay says one is coming (the job listed as printing), it is waited for. kRead at
  // once for a job with no door and none coming; kStopped once stop says so.
  static DoorWait AwaitInputRead(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest,
                                 const std::function<bool()>& stop = {},
                                 const std::function<bool()>& onItsWay = {});
  // Whether the gate let the job ("urn:uuid:...") through while its queue lists it, also in an
  // earlier run of the connector (kept in the released-job store); Passes: how often.
  static bool Passed(const std::string& uuid);
  static size_t Passes(const std::string& uuid);
  // The job's waiting backends are answered anew: "print" once it is released as it is now.
  static void Recheck(const std::string& uuid);
  // What wakes the queue's watcher when one of its jobs comes to wait; an empty one: nothing.
  static void SetQueueWake(const std::string& queue, std::function<void()> wake);
  // What the job waits for now (its count, the server's verdict, the converter): told to its
  // door, if it waits there, and in the "wait" answer of a door that comes later, so that the
  // job's owner reads it in the job's state message. A door of an older build is not told.
  static void SetWaitReason(const std::string& queue, uint32_t jobId, GateWaitReason reason);
};
