#include "Grisholt/PrintGate.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/GateFields.h"
#include "Grisholt/JobOutcome.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/runtime/RuntimeFolder.h"
#include "platform/spooler/PrintGateWait.h"
#include "platform/spooler/QueueEvents.h"
#include "platform/text/CharsetConvert.h"

// ---- the "wait" answer: what the job waits for, told to a door that asks for it

namespace {

// The reason each job waits for, as the connector last said it; under Reasons().mutex.
struct WaitReasons {
  std::mutex mutex;
  std::map<std::pair<std::string, uint32_t>, GateWaitReason> byJob;
  std::deque<std::pair<std::string, uint32_t>> order;  // oldest first, to keep the map bounded
};

WaitReasons& Reasons() {
  static WaitReasons* reasons = new WaitReasons;
  return *reasons;
}

// Jobs whose reason is remembered: enough for every job a connector has in hand.
constexpr size_t kReasonsKept = 4096;

GateWaitReason ReasonOf(const std::string& queue, uint32_t jobId) {
  WaitReasons& reasons = Reasons();
  std::lock_guard lock(reasons.mutex);
  auto it = reasons.byJob.find({queue, jobId});
  return it == reasons.byJob.end() ? GateWaitReason::kNone : it->second;
}

// "wait", with the job's reason for a door whose request said it reads one ("reasons=1"); an
// older door knows the bare word only.
std::string WaitAnswer(std::string_view request, GateWaitReason reason) {
  const bool reads = request.find("\nreasons=1\n") != std::string_view::npos || request.starts_with("reasons=1\n");
  if (!reads || reason == GateWaitReason::kNone) return "wait";
  return "wait " + std::string(GateWaitWord(reason));
}

}  // namespace

namespace {

// A backend kept at the door while the connector decides its job.
struct WaitingBackend {
  MessagePipe pipe;
  std::string request;
  std::string queue;  // the class, for a job sent to one
  uint32_t jobId = 0;
  std::string uuid;   // lower case
  uint64_t door = 0;       // its number among the doors the gate has kept
  bool inputRead = false;  // it said it has read all of its input
  std::string told;        // the last "wait" answer it was sent
};

// Tells a waiting door its job's reason when it changed since it was last told; an older door,
// which knows the bare "wait" only, is told nothing more. Under the gate's mutex.
void TellReason(WaitingBackend& backend, GateWaitReason reason) {
  const std::string answer = WaitAnswer(backend.request, reason);
  if (answer == "wait" || answer == backend.told) return;
  backend.pipe.Send(answer);
  backend.told = answer;
}

struct GateState {
  // Held across a start or an end of the listener, so that a start never meets an end still
  // joining its thread.
  std::mutex lifecycle;
  std::mutex mutex;
  int users = 0;
  std::string path;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<std::unique_ptr<WaitingBackend>> waiting;  // under mutex
  uint64_t doors = 0;                                    // kept so far; under mutex
  // Told whenever a door comes to wait: a job thread that saw its job start waits on it.
  std::condition_variable doorCame;
  // Backends taken out of waiting while the gate answers them anew; under mutex.
  std::vector<const WaitingBackend*> checking;
  // By queue; under wakeMutex, held also while a wake runs, so that its watcher, which takes
  // its wake away before it ends, outlives the call.
  std::mutex wakeMutex;
  std::map<std::string, std::function<void()>> wakes;
  std::chrono::steady_clock::time_point started;  // of the listener
};

// How long after its start the gate keeps jobs of queues nobody watches at the door: the
// connector is still setting up its watches. Later such a queue is one it no longer watches.
constexpr auto kUnwatchedWait = std::chrono::seconds(120);

GateState& Gate() {
  static GateState* state = new GateState;  // outlives every watcher, also at exit
  return *state;
}

// 0: the queue lists the job; EINVAL: it has no such job; another code: it could not tell now.
int LookupJob(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced) {
  std::u16string name;
  try {
    name = Utf8ToWide(queue);
  } catch (const std::exception&) {
    return EINVAL;
  }
  // The job waits at its device for this answer, and the queue's other jobs behind it: a look
  // that failed is taken once more.
  int rc = EIO;
  for (int attempt = 0; attempt < 2; ++attempt) {
    JOB_INFO_2W job;
    DEVMODEW dev;
    rc = CurrentSpooler().Urgent().GetJobSettings(name, jobId, job, &dev);
    if (rc == EINVAL) return rc;  // not a job of that queue: asking again tells the same
    if (rc != 0) continue;
    priced = PricedAttributesOf(job, job.pDevMode ? &dev : nullptr);
    uuid = WideToUtf8NoThrow(job.pJobUuid);
    return 0;
  }
  return rc;
}

bool LookupInSpooler(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced,
                     uint32_t& documentsGone) {
  documentsGone = 0;
  if (LookupJob(queue, jobId, uuid, priced) != 0) return false;
  // A document removed by hand since the job was counted is not printed: what it was charged
  // is no longer what its device gets. The one document of a job is not looked for: without it
  // the device gets nothing, which its door tells.
  if (priced.documents > 1)
    documentsGone = DocumentsGone(CurrentSpooler().Urgent(), Utf8ToWideOrEmpty(queue), jobId, priced.documents);
  return true;
}

// The request's job, as the gate keys it; false for a request it cannot read.
bool RequestJob(std::string_view request, std::string& queue, uint32_t& jobId, std::string& uuid) {
  GateRequest job;
  if (!ReadGateRequest(request, job)) return false;
  queue = job.queue, jobId = job.jobId, uuid = job.uuid;
  return true;
}

// The job let through: its release record becomes its pass, so the gate lets nothing else through
// under it. A job the device gives back (a retry) or a restarted scheduler runs again comes back
// to the door and is asked about again under the same identity, which the server answers from
// its log; its pass keeps it from being logged again.
void LetThrough(ReleasedJobStore& released, const std::string& uuid) { JobOutcome(released).Passed(uuid); }

void Serve(MessagePipe client) {
  uid_t uid = 0;
  pid_t pid = 0;
  if (client.PeerCredentials(uid, pid) != 0 || !SchedulerPeer(uid)) return;
  // A backend that sends nothing in time is not waited for.
  timeval tv{5, 0};
  setsockopt(client.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(client.Handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string request;
  if (client.Receive(request, 4096) != 0) return;
  ReleasedJobStore released;
  GateState& gate = Gate();
  std::string queue, uuid;
  uint32_t jobId = 0;
  GateRequest asked;
  if (ReadGateRequest(request, asked) && asked.nothing) {
    // The word "print" to a waiting door may be sent before its pass is kept: the door tells again.
    client.Send(JobOutcome(released).NothingPrinted(asked.uuid, asked.queue, asked.jobId) ? "ok" : "again");
    return;
  }
  std::string answer = PrintGateAnswer(released, request, LookupInSpooler);
  if (answer == "print") {
    // Only a backend that has the word goes on to the device: one that did not is asked again.
    RequestJob(request, queue, jobId, uuid);
    if (client.Send(answer) == 0) LetThrough(released, uuid);
    return;
  }
  // A job of the queue that is not released (or not as it is now) waits at the door while the
  // connector decides it: sent back to held, a job of several documents would be cancelled. So
  // does one of a queue not watched yet (the connector starting), and one the scheduler could
  // not tell of now. Only a request that is not the job the queue lists is held.
  if (!RequestJob(request, queue, jobId, uuid)) {
    client.Send("hold");
    return;
  }
  bool watched = false;
  {
    std::lock_guard lock(gate.wakeMutex);
    watched = gate.wakes.count(queue) > 0;
  }
  std::string listedUuid;
  PricedAttributes now;
  const int listed = LookupJob(queue, jobId, listedUuid, now);
  if (listed == EINVAL || (listed == 0 && LowerAscii(listedUuid) != uuid) ||
      (!watched && std::chrono::steady_clock::now() - gate.started > kUnwatchedWait)) {
    released.MarkHeld(uuid, queue, jobId);
    client.Send("hold");
    return;
  }
  const std::string waitAnswer = WaitAnswer(request, ReasonOf(queue, jobId));
  if (client.Send(waitAnswer) != 0) return;
  {
    std::lock_guard lock(gate.mutex);
    auto backend = std::make_unique<WaitingBackend>();
    backend->pipe = std::move(client);
    backend->request = request;
    backend->queue = queue;
    backend->jobId = jobId;
    backend->uuid = uuid;
    backend->told = waitAnswer;
    backend->door = ++gate.doors;
    // A reason given between the answer and now is told at once.
    TellReason(*backend, ReasonOf(queue, jobId));
    gate.waiting.push_back(std::move(backend));
  }
  gate.doorCame.notify_all();
  // Released between the answer and now: answered again.
  PrintGate::Recheck(uuid);
  // Its watcher takes it up, also when its thread has ended (a job changed since its release).
  std::lock_guard lock(gate.wakeMutex);
  auto it = gate.wakes.find(queue);
  if (it != gate.wakes.end()) it->second();
}

// Drops the waiting backends that ended (their job cancelled or held by the scheduler).
void DropEnded(GateState& gate) {
  std::lock_guard lock(gate.mutex);
  if (gate.waiting.empty()) return;
  std::vector<pollfd> fds;
  for (const auto& backend : gate.waiting) fds.push_back({backend->pipe.Handle(), POLLIN, 0});
  if (poll(fds.data(), fds.size(), 0) <= 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < gate.waiting.size(); ++i) {
    WaitingBackend& backend = *gate.waiting[i];
    bool ended = fds[i].revents != 0;
    if (ended && (fds[i].revents & POLLIN) != 0) {
      // A word from the door: all of its input is read. Anything else (its end) drops it.
      char word[16];
      const ssize_t n = recv(backend.pipe.Handle(), word, sizeof word, MSG_DONTWAIT);
      if (n == 4 && std::memcmp(word, "read", 4) == 0) {
        backend.inputRead = true;
        ended = false;
      }
    }
    if (!ended) gate.waiting[kept++] = std::move(gate.waiting[i]);
  }
  gate.waiting.resize(kept);
}

void Listen(MessagePipeListener listener) {
  GateState& gate = Gate();
  while (!gate.stop.load()) {
    DropEnded(gate);
    MessagePipe client;
    if (listener.Accept(client, 200) != 0) continue;
    Serve(std::move(client));
  }
  std::lock_guard lock(gate.mutex);
  gate.waiting.clear();
}

}  // namespace

int PrintGate::Acquire() {
  GateState& gate = Gate();
  std::lock_guard life(gate.lifecycle);
  std::lock_guard lock(gate.mutex);
  if (gate.users > 0) {
    ++gate.users;
    return 0;
  }
  if (GetRuntimeFolder().empty()) return ENOENT;
  MessagePipeListener listener;
  if (int rc = listener.Listen(kPipeName, 0600, 64)) return rc;
  gate.stop = false;
  try {
    gate.thread = std::thread(Listen, std::move(listener));
  } catch (const std::system_error&) {
    return EAGAIN;
  }
  gate.path = PipePath(kPipeName);
  gate.started = std::chrono::steady_clock::now();
  gate.users = 1;
  return 0;
}

void PrintGate::Release() {
  GateState& gate = Gate();
  std::lock_guard life(gate.lifecycle);
  std::thread ended;
  {
    std::lock_guard lock(gate.mutex);
    if (gate.users == 0 || --gate.users > 0) return;
    gate.stop = true;
    ended = std::move(gate.thread);
    gate.path.clear();
  }
  if (ended.joinable()) ended.join();
}

std::string PrintGate::SocketPath() {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  return gate.path;
}

namespace {

// Under the gate's lock: whether the job has a door, and whether one said it read its input.
void LookAtDoors(const GateState& gate, const std::string& queue, uint32_t jobId, bool& waiting, bool& read) {
  waiting = read = false;
  auto look = [&](const WaitingBackend& backend) {
    if (backend.jobId != jobId || backend.queue != queue) return;
    waiting = true;
    read = read || backend.inputRead;
  };
  for (const auto& backend : gate.waiting) look(*backend);
  for (const WaitingBackend* backend : gate.checking) look(*backend);
}

}  // namespace

bool PrintGate::IsWaiting(const std::string& queue, uint32_t jobId) {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  bool waiting = false, read = false;
  LookAtDoors(gate, queue, jobId, waiting, read);
  return waiting;
}

bool PrintGate::AwaitDoor(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest) {
  GateState& gate = Gate();
  std::unique_lock lock(gate.mutex);
  return gate.doorCame.wait_for(lock, longest, [&] {
    bool waiting = false, read = false;
    LookAtDoors(gate, queue, jobId, waiting, read);
    return waiting;
  });
}

uint64_t PrintGate::DoorOf(const std::string& queue, uint32_t jobId, bool* read) {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  uint64_t door = 0;
  bool inputRead = false;
  auto look = [&](const WaitingBackend& backend) {
    if (backend.jobId != jobId || backend.queue != queue || backend.door < door) return;
    door = backend.door;
    inputRead = backend.inputRead;
  };
  for (const auto& backend : gate.waiting) look(*backend);
  for (const WaitingBackend* backend : gate.checking) look(*backend);
  if (read) *read = inputRead;
  return door;
}

PrintGate::DoorWait PrintGate::AwaitInputRead(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest,
                                              const std::function<bool()>& stop, const std::function<bool()>& onItsWay) {
  GateState& gate = Gate();
  const auto start = std::chrono::steady_clock::now();
  auto nextLook = start;  // at the scheduler, for a door on its way
  for (;;) {
    bool waiting = false, read = false;
    {
      std::lock_guard lock(gate.mutex);
      LookAtDoors(gate, queue, jobId, waiting, read);
    }
    if (read) return DoorWait::kRead;
    const auto now = std::chrono::steady_clock::now();
    if (!waiting && now >= nextLook) {
      if (!onItsWay || !onItsWay()) return DoorWait::kRead;
      nextLook = now + std::chrono::milliseconds(500);
    }
    if (stop && stop()) return DoorWait::kStopped;
    if (now - start >= longest) return DoorWait::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool PrintGate::Passed(const std::string& uuid) { return Passes(uuid) > 0; }

size_t PrintGate::Passes(const std::string& uuid) { return ReleasedJobStore().Passes(uuid); }

void PrintGate::Recheck(const std::string& uuid) {
  const std::string key = LowerAscii(uuid);
  GateState& gate = Gate();
  std::vector<std::unique_ptr<WaitingBackend>> mine;
  {
    std::lock_guard lock(gate.mutex);
    for (auto& backend : gate.waiting)
      if (backend->uuid == key) {
        gate.checking.push_back(backend.get());
        mine.push_back(std::move(backend));
      }
    gate.waiting.erase(std::remove(gate.waiting.begin(), gate.waiting.end(), nullptr), gate.waiting.end());
  }
  auto done = [&gate](const WaitingBackend* backend) {
    gate.checking.erase(std::remove(gate.checking.begin(), gate.checking.end(), backend), gate.checking.end());
  };
  ReleasedJobStore released;
  for (auto& backend : mine) {
    // Asked outside the lock: the spooler may take its time.
    if (PrintGateAnswer(released, backend->request, LookupInSpooler) == "print") {
      if (backend->pipe.Send("print") == 0) LetThrough(released, key);
      // What the door said and was not read yet goes, or closing would reset its connection.
      char word[16];
      while (recv(backend->pipe.Handle(), word, sizeof word, MSG_DONTWAIT) > 0) {
      }
      std::lock_guard lock(gate.mutex);
      done(backend.get());
      continue;
    }
    std::lock_guard lock(gate.mutex);
    done(backend.get());
    // A reason given while it was answered anew missed it.
    TellReason(*backend, ReasonOf(backend->queue, backend->jobId));
    gate.waiting.push_back(std::move(backend));
  }
}

void PrintGate::SetQueueWake(const std::string& queue, std::function<void()> wake) {
  GateState& gate = Gate();
  std::lock_guard lock(gate.wakeMutex);
  if (wake) gate.wakes[queue] = std::move(wake);
  else gate.wakes.erase(queue);
}

void PrintGate::SetWaitReason(const std::string& queue, uint32_t jobId, GateWaitReason reason) {
  {
    WaitReasons& reasons = Reasons();
    std::lock_guard lock(reasons.mutex);
    const auto key = std::make_pair(queue, jobId);
    if (reasons.byJob.insert_or_assign(key, reason).second) reasons.order.push_back(key);
    while (reasons.order.size() > kReasonsKept) {
      reasons.byJob.erase(reasons.order.front());
      reasons.order.pop_front();
    }
  }
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  for (const auto& backend : gate.waiting)
    if (backend->queue == queue && backend->jobId == jobId) TellReason(*backend, reason);
}
