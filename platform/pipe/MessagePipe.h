// Local message pipes: Unix SOCK_SEQPACKET sockets named <runtime>/pipe/NAME, where the runtime
// folder is $VELMORA_RUN_DIR or /run/velmora. Messages keep their boundaries: what one side sends
// in one call the other receives whole in one call. Every call answers 0 or an errno code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder that holds the pipes, without a trailing "/".
std::string PipeFolder();
// The socket path of the pipe NAME.
std::string PipePath(const std::string& name);

// One connected end of a pipe. Move-only; closed when destroyed.
class MessagePipe {
 public:
  MessagePipe() = default;
  explicit MessagePipe(int fd) : fd_(fd) {}  // takes ownership of a connected socket
  ~MessagePipe();
  MessagePipe(MessagePipe&& other) noexcept;
  MessagePipe& operator=(MessagePipe&& other) noexcept;
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // Connects to the pipe NAME. While the listener's queue is full, waits up to busyWaitMs
  // milliseconds for room and answers EBUSY when there is still none. Nobody listening is ENOENT,
  // also when a socket file is left over from a listener that ended. A listener that runs neither
  // as root nor as this process's user is refused with EACCES: it is not the service the name
  // belongs to.
  int Connect(const std::string& name, uint32_t busyWaitMs);

  // Sends one message.
  int Send(std::string_view message);
  // Receives the next message whole, however long. EPIPE when the other side has closed; EMSGSIZE
  // (and the message is dropped) when it is longer than maxBytes.
  int Receive(std::string& message, size_t maxBytes = std::numeric_limits<size_t>::max());

  // The user and process on the other side, as the kernel saw them at connect time.
  int PeerCredentials(uid_t& uid, pid_t& pid) const;
  // The other side's primary group and supplementary groups, as at connect time.
  int PeerGroups(gid_t& gid, std::vector<gid_t>& groups) const;

  // Switches the socket to non-blocking use: Send and Receive answer EAGAIN instead of waiting.
  int SetNonBlocking();
  // The socket, for poll(2); the pipe keeps it.
  int Handle() const { return fd_; }

  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

// The serving side of a pipe. Move-only; Close (or destruction) removes the socket file.
class MessagePipeListener {
 public:
  MessagePipeListener() = default;
  ~MessagePipeListener();
  MessagePipeListener(MessagePipeListener&& other) noexcept;
  MessagePipeListener& operator=(MessagePipeListener&& other) noexcept;
  MessagePipeListener(const MessagePipeListener&) = delete;
  MessagePipeListener& operator=(const MessagePipeListener&) = delete;

  // Listens on the pipe NAME with the socket's permission bits `mode` and a queue of `backlog`
  // waiting clients. Creates the pipe folder when it is missing (mode 0755, and the runtime folder
  // 0700). A socket file left over by an ended listener is replaced; a live one is EADDRINUSE.
  // With a group, the socket file is given to it (the owner stays) before it listens, so that no
  // client finds it otherwise; a failure to give it is the call's failure.
  int Listen(const std::string& name, mode_t mode, int backlog, std::optional<gid_t> group = std::nullopt);

  // Waits up to timeoutMs milliseconds (-1: without limit) for the next client; ETIMEDOUT when
  // none came. The caller checks the client with MessagePipe::PeerCredentials.
  int Accept(MessagePipe& client, int timeoutMs);

  // Gives the socket file to this group (the owner stays); the mode set by Listen decides what
  // the group may do.
  int SetGroup(gid_t group);
  // The listening socket, for poll(2); the listener keeps it.
  int Handle() const { return fd_; }

  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
  std::string path_;  // the socket file this listener made
};
