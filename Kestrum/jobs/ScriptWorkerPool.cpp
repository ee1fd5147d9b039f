#include "Kestrum/jobs/ScriptWorkerPool.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dataaccess/RunProcess.h"
#include "platform/process/ProgramFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run of the server's own priority still running after this long (scripts take a few
// milliseconds) is lowered to kDemotedNice.
constexpr auto kDemoteAfter = std::chrono::milliseconds(250);
constexpr int kDemotedNice = 10;

// Milliseconds left until the deadline for poll; 0 once it passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

enum class Wait { Ready, TimedOut, Failed };

Wait WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return Wait::TimedOut;
    struct pollfd pfd = {fd, events, 0};
    const int ready = poll(&pfd, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Failed;
    if (ready > 0) return Wait::Ready;
  }
}

}  // namespace

ScriptWorkerPool::ScriptWorkerPool(std::string program, size_t maxWorkers, bool background)
    : program_(std::move(program)), maxWorkers_(std::max<size_t>(maxWorkers, 1)), background_(background) {}

ScriptWorkerPool::~ScriptWorkerPool() {
  std::lock_guard lock(mutex_);
  for (Worker& w : idle_) {
    close(w.fd);  // it reads the end of the stream and leaves
    while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ScriptWorkerPool& ScriptWorkerPool::Shared() {
  // Never destroyed: a request thread may still be in a run while the process ends, and the
  // workers leave by themselves when the server's sockets close with it.
  static ScriptWorkerPool* pool = [] {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return new ScriptWorkerPool(WorkerProgram(), std::clamp<size_t>(cores, 4, 16));
  }();
  return *pool;
}

std::string ScriptWorkerPool::WorkerProgram() {
  const char* configured = std::getenv("VELMORA_SCRIPT_WORKER");
  return configured && *configured ? configured : ProgramFilePath("KestrumScript");
}

// A worker that cannot be started fails every script run: said once, with why.
static void SayNotStarted(const std::string& program, int error) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  std::fprintf(stderr, "Kestrum: the script worker %s cannot be started: %s\n", program.c_str(), std::strerror(error));
}

bool ScriptWorkerPool::Start(Worker& worker) {
  // A missing worker program fails every run: found out without starting a process for it.
  if (access(program_.c_str(), X_OK) != 0) {
    SayNotStarted(program_, errno);
    return false;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  int pid = -1;
  const int rc = SpawnWithChannel(program_, fds[1], pid);
  close(fds[1]);
  if (rc != 0) {
    SayNotStarted(program_, rc);
    close(fds[0]);
    return false;
  }
  // Set before its first request: a background worker runs only on CPU time nothing else of
  // the machine wants, and gives way at once to whatever wakes up. A failure leaves it at the
  // server's priority.
  if (background_) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19);
    const sched_param none{};
    sched_setscheduler(pid, SCHED_IDLE, &none);
  }
  worker.pid = pid;
  worker.fd = fds[0];
  return true;
}

void ScriptWorkerPool::End(Worker& worker) {
  kill(worker.pid, SIGKILL);
  while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(worker.fd);
  worker = {};
}

void ScriptWorkerPool::Warm(size_t count) {
  std::unique_lock lock(mutex_);
  while (idle_.size() < std::min(count, maxWorkers_) && idle_.size() + busy_.size() + starting_ < maxWorkers_) {
    ++starting_;
    lock.unlock();
    Worker w;
    const bool started = Start(w);
    lock.lock();
    --starting_;
    if (!started) break;
    idle_.push_back(w);
    idleAgain_.notify_one();
  }
}

ScriptWorkerPool::Outcome ScriptWorkerPool::Run(const std::string& encodedRequest, ScriptReport& report,
                                                Clock::duration runLimit, Clock::time_point waitDeadline,
                                                std::atomic<pid_t>* running) {
  // A worker that died while idle shows only when the request is sent: then one fresh worker
  // gets the request instead, as nothing of it was run.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Worker w;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (!idle_.empty()) {
          w = idle_.back();
          idle_.pop_back();
          break;
        }
        if (idle_.size() + busy_.size() + starting_ < maxWorkers_) {
          ++starting_;
          lock.unlock();
          const bool started = Start(w);
          lock.lock();
          --starting_;
          if (!started) {
            idleAgain_.notify_one();
            return Outcome::NotStarted;
          }
          break;
        }
        // Ended by its owner while it waits: no worker is taken for it.
        if (running && running->load() == kScriptRunEnded) return Outcome::Lost;
        if (idleAgain_.wait_until(lock, waitDeadline) == std::cv_status::timeout) return Outcome::WaitedOut;
      }
      pid_t none = -1;
      if (running && !running->compare_exchange_strong(none, w.pid)) {
        // Ended by its owner before it ran: the worker goes back unused.
        idle_.push_back(w);
        idleAgain_.notify_one();
        return Outcome::Lost;
      }
      busy_.push_back(w.pid);
      ++requests_;
    }

    // The run's own time starts here, with the worker in hand.
    const Clock::time_point deadline = Clock::now() + runLimit;
    Outcome outcome = Outcome::Lost;
    bool retry = false;
    size_t sent = 0;
    while (sent < encodedRequest.size()) {
      const Wait wait = WaitFor(w.fd, POLLOUT, deadline);
      if (wait != Wait::Ready) {
        outcome = wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Lost;
        break;
      }
      const ssize_t n = send(w.fd, encodedRequest.data() + sent, encodedRequest.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        retry = sent == 0 && attempt == 0;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    bool demoted = false;
    if (sent == encodedRequest.size()) {
      char* p = reinterpret_cast<char*>(&report);
      size_t got = 0;
      const Clock::time_point demoteAt = Clock::now() + kDemoteAfter;
      while (got < sizeof report) {
        Wait wait = Wait::TimedOut;
        if (!demoted && !background_ && demoteAt < deadline) {
          wait = WaitFor(w.fd, POLLIN, demoteAt);
          if (wait == Wait::TimedOut) {
            // Far longer than a script's run takes: it may be one that never ends. It goes on
            // to its limit, but behind the server's own work; its worker is not kept, as the
            // priority cannot be given back.
            setpriority(PRIO_PROCESS, static_cast<id_t>(w.pid), kDemotedNice);
            demoted = true;
            continue;
          }
        } else {
          wait = WaitFor(w.fd, POLLIN, deadline);
        }
        if (wait != Wait::Ready) {
          outcome = wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Lost;
          break;
        }
        const ssize_t n = read(w.fd, p + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == sizeof report) outcome = report.magic == kScriptReportMagic ? Outcome::Reported : Outcome::Lost;
    }

    bool keep = outcome == Outcome::Reported && report.workerEnds == 0 && !demoted;
    const pid_t pid = w.pid;
    {
      // Out of the busy list before it is reaped: EndBusyWorkers never signals a reaped id.
      std::lock_guard lock(mutex_);
      busy_.erase(std::find(busy_.begin(), busy_.end(), pid));
      pid_t mine = pid;
      if (running) running->compare_exchange_strong(mine, -1);  // an ended slot stays ended
      // Killed after its report was read, or while it was being read: the signal is on its
      // way, and the next request sent to it would end without a result.
      if (const auto killed = std::find(killed_.begin(), killed_.end(), pid); killed != killed_.end()) {
        killed_.erase(killed);
        keep = false;
      }
      if (keep) idle_.push_back(w);
    }
    if (!keep) End(w);
    idleAgain_.notify_one();
    if (!retry) return outcome;
  }
  return Outcome::Lost;
}

void ScriptWorkerPool::EndBusyWorkers() {
  // Run reaps each of them once its wait sees the socket close.
  std::lock_guard lock(mutex_);
  for (pid_t pid : busy_) KillBusyLocked(pid);
}

void ScriptWorkerPool::KillBusyLocked(pid_t pid) {
  kill(pid, SIGKILL);
  if (std::find(killed_.begin(), killed_.end(), pid) == killed_.end()) killed_.push_back(pid);
}

void ScriptWorkerPool::EndRun(std::atomic<pid_t>& running) {
  // Under the lock a busy id is never a reaped one: Run takes it off the list before it reaps.
  std::lock_guard lock(mutex_);
  const pid_t pid = running.exchange(kScriptRunEnded);
  if (pid > 0 && std::find(busy_.begin(), busy_.end(), pid) != busy_.end()) KillBusyLocked(pid);
  if (pid <= 0) idleAgain_.notify_all();  // a run still waiting for a worker sees it ended
}

std::vector<pid_t> ScriptWorkerPool::WorkerIds() {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> ids = busy_;
  for (const Worker& w : idle_) ids.push_back(w.pid);
  return ids;
}

std::vector<pid_t> ScriptWorkerPool::BusyWorkerIds() {
  std::lock_guard lock(mutex_);
  return busy_;
}

uint64_t ScriptWorkerPool::RequestCount() {
  std::lock_guard lock(mutex_);
  return requests_;
}
