#include "Ondreth/PipeServer.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <string>
#include <system_error>
#include <vector>

#include "Ondreth/Ondreth.h"
#include "Ondreth/PipeCommands.h"
#include "common/PipeClient.h"
#include "common/WorkerThreadControl.h"
#include "platform/pipe/MessagePipe.h"

namespace {

constexpr int kPassMs = 100;
constexpr int kCrowdedPassMs = 20;
using Clock = std::chrono::steady_clock;

struct Client {
  MessagePipe pipe;
  Clock::time_point lastActive = Clock::now();  // the last request, reply or connect
  PipePeer peer;
  std::string pending;  // a reply the socket had no room for yet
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

// Answers the client's next request. One per pass, so that one busy client neither starves the
// others nor hides the stop request.
void Serve(COndreth& service, Client& client) {
  {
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
    SendReply(client, PipeMessageFromText(ProcessPipeCommand(service, request)));
  }
}

// A caller waits and every place is taken: the connection idle the longest (no request being
// read, no reply waiting to go) is closed when it has been idle long enough.
bool MakeRoom(std::list<Client>& clients) {
  const Clock::time_point idleSince = Clock::now() - kPipeCrowdedIdleLimit;
  auto oldest = clients.end();
  for (auto it = clients.begin(); it != clients.end(); ++it)
    if (it->pending.empty() && it->lastActive < idleSince && (oldest == clients.end() || it->lastActive < oldest->lastActive))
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
    for (const Client& client : clients)
      fds.push_back({client.pipe.Handle(), static_cast<short>(client.pending.empty() ? POLLIN : POLLOUT), 0});
    int ready = poll(fds.data(), fds.size(), crowded ? kCrowdedPassMs : kPassMs);
    crowded = false;
    if (ready < 0 && errno != EINTR) {
      listener.Close();
      continue;
    }
    if (ready < 0) continue;

    size_t index = 1;
    for (Client& client : clients) {
      short events = fds[index++].revents;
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
      if (!client.closed && client.pending.empty()) Serve(service, client);
    }
    // A client that neither sends nor reads gives its place up after a while; one whose request
    // waits was served above, so a long command of another client costs nobody a place.
    const Clock::time_point idleSince = Clock::now() - kPipeIdleLimit;
    index = 1;
    for (Client& client : clients)
      if (!fds[index++].revents && client.lastActive < idleSince) client.closed = true;
    clients.remove_if([](const Client& client) { return client.closed; });
    if ((fds[0].revents & POLLIN) && clients.size() >= kMaxPipeClients && !MakeRoom(clients)) crowded = true;
    if (fds[0].revents & POLLIN) AcceptClients(listener, clients);
  }
}
