// Push wakes of the queue watches: the CUPS notifier "velmora" (Grisholt/notifier/), which cupsd
// runs for a push subscription whose notify-recipient-uri is "velmora:<socket>", sends
// "notify-subscription-id=N\n" to the socket for each event of subscription N. The listener
// takes these from the scheduler's user (or root) only and wakes the watch that holds
// subscription N; nothing else in the message is trusted.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/spooler/QueueEventPath.h"

// A peer the scheduler may have started (a notifier, a backend): root, this process's user, or
// the scheduler's user "lp".
bool SchedulerPeer(uid_t uid);

class QueueEventListener {
 public:
  // The socket's file name in the pipe folder of the runtime folder.
  static constexpr const char* kSocketName = kQueueEventSocketName;

  QueueEventListener() = default;
  ~QueueEventListener() { Stop(); }
  QueueEventListener(const QueueEventListener&) = delete;
  QueueEventListener& operator=(const QueueEventListener&) = delete;

  // Listens at socketPath (its folder must exist): 0, or an errno code (EADDRINUSE: a live
  // listener has it; EINVAL: a path the notifier would not take). The socket is made for the
  // scheduler's user; its folders must let that user through. Where this process may give the
  // socket to the scheduler's group "lp" (as root or a member), it is that group's, mode 0660,
  // and the errno code of a failed change; elsewhere it stays 0600, for a scheduler of this user.
  int Start(const std::string& socketPath);
  void Stop();
  // The notify-recipient-uri of a push subscription whose notifier (named by its scheme,
  // "velmora") wakes through this listener.
  std::string RecipientUri(const std::string& scheme) const { return scheme + ":" + path_; }

  // Calls wake (on the listener's thread) for every event of the subscription, until Forget.
  void Watch(int subscriptionId, std::function<void()> wake);
  // After it returns, the subscription's wake is no longer called.
  void Forget(int subscriptionId);

 private:
  void Run();
  void Dispatch(const char* message, size_t size);

  int fd_ = -1;
  int stop_[2] = {-1, -1};  // a pipe that ends Run
  std::string path_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<int, std::function<void()>> wakes_;  // under mutex_
};

// The default socket of the listener: the runtime folder's pipe folder, made passable for the
// scheduler's user (search only: every file of the folder keeps its own mode); "" when there is
// no usable runtime folder.
std::string DefaultQueueEventSocket();
