#include "Ondreth/PipeServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Ondreth/Ondreth.h"
#include "Ondreth/PipeCommands.h"
#include "common/PipeClient.h"
#include "common/WorkerThreadControl.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "platform/pipe/MessagePipe.h"

namespace {

constexpr int kPassMs = 100;
constexpr int kCrowdedPassMs = 20;
using Clock = std::chrono::steady_clock;

// Wakes the server's poll from a command's thread.
class Wakeup {
 public:
  Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wakeup() {
    if (fd_ >= 0) close(fd_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int Handle() const { return fd_; }
  void Signal() {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
  }
  void Drain() {
    uint64_t count = 0;
    if (fd_ >= 0) (void)!read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// One request being run on a thread of its own; the reply is taken when done is true.
struct Command {
  std::thread thread;
  std::atomic<bool> done{false};
  std::u16string reply;  // written by the thread before done, read by the server after
};

struct Client {
  MessagePipe pipe;
  Clock::time_point lastActive = Clock::now();  // the last request, reply or connect
  PipePeer peer;
  std::string pending;  // a reply the socket had no room for yet
  std::unique_ptr<Command> command;  // the request under way, if any
  bool closed = false;
};

void AcceptClients(MessagePipeListener& listener, std::list<Client>& clients) {
  while (clients.size() < kMaxPipeClients) {
    MessagePipe pipe;
    if (listener.Accept(pipe, 0) != 0) return;
    Client client;
    uid_t uid = 0;
    pid_t pid = 0;
    if (pipe.SetNonBlocking() != 0 || pipe.PeerCredentials(uid, pid) != 0 ||
        pipe.PeerGroups(client.peer.gid, client.peer.groups) != 0)
      continue;
    client.peer.uid = uid;
    client.pipe = std::move(pipe);
    clients.push_back(std::move(client));
  }
}

void SendReply(Client& client, std::string message) {
  int code = client.pipe.Send(message);
  if (code == EAGAIN || code == EWOULDBLOCK)
    client.pending = std::move(message);
  else if (code != 0)
    client.closed = true;
}

// Reads the client's next request and starts it on a thread of its own, so that a slow command
// holds only its own caller. One request per client at a time: its replies keep their order.
void Serve(COndreth& service, Client& client, Wakeup& wakeup) {
  std::string message;
  int code = client.pipe.Receive(message, kMaxPipeRequestBytes);
  if (code == EAGAIN || code == EWOULDBLOCK) return;
  if (code != 0) {  // closed, failed, or over the size
    client.closed = true;
    return;
  }
  client.lastActive = Clock::now();
  std::u16string request = PipeMessageText(message);
  // The access rules are read for each request, so a changed setting applies at once.
  if (!PipeAccess::Load().MayRun(client.peer, request)) {
    client.closed = true;
    return;
  }
  auto command = std::make_unique<Command>();
  Command* running = command.get();
  try {
    command->thread = std::thread([&service, &wakeup, running, request = std::move(request)] {
      CThreadCrashGuard guard;
      try {
        running->reply = ProcessPipeCommand(service, request);
      } catch (const std::exception&) {
        running->reply = u"Error=The command failed";  // never an "OK" for work not done
      }
      running->done = true;
      wakeup.Signal();
    });
  } catch (const std::system_error&) {
    client.closed = true;  // no thread to run it on: the caller sees the pipe close
    return;
  }
  client.command = std::move(command);
}

// Sends the reply of a command that has ended; nothing while it still runs.
void Finish(Client& client) {
  if (!client.command->done) return;
  client.command->thread.join();
  std::u16string reply = std::move(client.command->reply);
  client.command.reset();
  client.lastActive = Clock::now();
  if (!client.closed) SendReply(client, PipeMessageFromText(reply));
}

// A caller waits and every place is taken: the connection idle the longest (no request being
// read, no reply waiting to go) is closed when it has been idle long enough.
bool MakeRoom(std::list<Client>& clients) {
  const Clock::time_point idleSince = Clock::now() - kPipeCrowdedIdleLimit;
  auto oldest = clients.end();
  for (auto it = clients.begin(); it != clients.end(); ++it)
    if (it->pending.empty() && !it->command && it->lastActive < idleSince &&
        (oldest == clients.end() || it->lastActive < oldest->lastActive))
      oldest = it;
  if (oldest == clients.end()) return false;
  clients.erase(oldest);
  return true;
}

}  // namespace

int OpenPipeListener(COndreth& service, MessagePipeListener& listener, std::string& problem) {
  problem.clear();
  // The administrators reach the pipe through its group; without the group only root does.
  const std::optional<gid_t> group = PipeAccess::Load().administrators;
  if (int code = listener.Listen(service.PipeName(), 0660, static_cast<int>(kMaxPipeClients), group)) {
    problem = "the pipe " + PipePath(service.PipeName()) + " cannot be opened";
    if (group) problem += " to the administrators' group (gid " + std::to_string(*group) + ")";
    problem += ": " + std::error_code(code, std::generic_category()).message();
    return code;
  }
  return 0;
}

void RunPipeServer(COndreth& service, WorkerThreadControl& control, MessagePipeListener listener) {
  std::list<Client> clients;
  Wakeup wakeup;
  bool crowded = false;  // every place taken, a caller waiting, and nobody idle long enough yet
  std::string reported;  // the last failure to open the pipe said aloud, so it is said once
  while (!control.stopEvent.IsSet()) {
    if (!listener.IsOpen()) {
      std::string problem;
      if (OpenPipeListener(service, listener, problem) != 0) {
        if (problem != reported) std::fprintf(stderr, "Ondreth: %s\n", problem.c_str());
        reported = problem;
        // Tried again on every pass: the folder may appear, a rival may go.
        control.stopEvent.WaitFor(std::chrono::milliseconds(kPassMs));
        continue;
      }
      reported.clear();
    }
    std::vector<pollfd> fds;
    // The listener is watched also when every place is taken: a waiting caller is how the server
    // learns that an idle connection should give its place up. While crowded it is left out for
    // one short pass, so that the waiting caller does not keep the loop spinning.
    fds.push_back({listener.Handle(), static_cast<short>(crowded ? 0 : POLLIN), 0});
    fds.push_back({wakeup.Handle(), POLLIN, 0});
    // A client whose command runs is not read: its next request waits for this reply. One that
    // hung up meanwhile is not watched at all until its command ends.
    for (const Client& client : clients)
      fds.push_back({client.closed ? -1 : client.pipe.Handle(),
                     static_cast<short>(client.command ? 0 : client.pending.empty() ? POLLIN : POLLOUT), 0});
    int ready = poll(fds.data(), fds.size(), crowded ? kCrowdedPassMs : kPassMs);
    crowded = false;
    if (ready < 0 && errno != EINTR) {
      listener.Close();
      continue;
    }
    if (ready < 0) continue;
    if (fds[1].revents) wakeup.Drain();

    size_t index = 2;
    for (Client& client : clients) {
      short events = fds[index++].revents;
      if (client.command) {
        // A caller that hung up while its command runs gets no reply; the command finishes.
        if (events & (POLLERR | POLLHUP)) client.closed = true;
        Finish(client);  // its next request is read on a later pass
        continue;
      }
      if (!events) continue;
      if (!client.pending.empty()) {
        if (events & (POLLERR | POLLHUP)) {
          client.closed = true;
          continue;
        }
        std::string message = std::move(client.pending);
        client.pending.clear();
        SendReply(client, std::move(message));
        if (client.pending.empty()) client.lastActive = Clock::now();
      }
      if (!client.closed && client.pending.empty()) Serve(service, client, wakeup);
    }
    // A client that neither sends nor reads gives its place up after a while; one whose command
    // runs keeps it however long the command takes.
    const Clock::time_point idleSince = Clock::now() - kPipeIdleLimit;
    index = 2;
    for (Client& client : clients)
      if (!fds[index++].revents && !client.command && client.lastActive < idleSince) client.closed = true;
    clients.remove_if([](const Client& client) { return client.closed && !client.command; });
    if ((fds[0].revents & POLLIN) && clients.size() >= kMaxPipeClients && !MakeRoom(clients)) crowded = true;
    if (fds[0].revents & POLLIN) AcceptClients(listener, clients);
  }
  // Commands still running end soon: the stop calls off their waits on other services.
  for (Client& client : clients)
    if (client.command) client.command->thread.join();
}
