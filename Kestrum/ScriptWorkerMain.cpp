// KestrumScript: the server's script worker. The server starts a few and keeps them; each runs
// one print-event script request at a time from descriptor 3 (a socket to the server) in a
// fresh engine heap, answers, and waits for the next. It leaves when the server closes the
// socket. The server kills a worker that overruns a request's time and starts another.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "Kestrum/jobs/ScriptHeap.h"

static constexpr int kChannel = 3;

// Reads exactly size bytes; false at the end of the stream or on an error.
static bool ReadFully(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int main() {
  signal(SIGPIPE, SIG_IGN);
  // Whatever else it may have been given is no business of a script.
  close_range(kChannel + 1, ~0u, 0);
  std::string body;
  ScriptWorkerCache cache;
  for (;;) {
    uint32_t length = 0;
    if (!ReadFully(kChannel, &length, sizeof length)) return 0;
    if (length > kMaxScriptRequestBytes) return 1;
    body.resize(length);
    if (!ReadFully(kChannel, body.data(), length)) return 0;
    ScriptRequest request;
    if (!DecodeScriptRequest(body, request)) return 1;
    // A backstop should the server be gone while a script loops: the server itself stops
    // the run at its limit.
    alarm(request.timeLimitMs / 1000 + 2);
    const bool answered = RunScriptRequest(request, kChannel, cache);
    alarm(0);
    if (!answered) return 0;
  }
}
