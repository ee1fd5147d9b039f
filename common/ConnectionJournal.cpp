#include "common/ConnectionJournal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace {

// A server talks to many desktop clients: the memory of what was said stays bounded.
constexpr size_t kMaxRemembered = 1024;

std::atomic<PeerJournalSink> g_sink{nullptr};
std::mutex g_mutex;
std::set<std::pair<std::string, PeerFailure>> g_told;  // guarded by g_mutex

void StandardErrorSink(std::string_view line) {
  static const bool underSystemd = std::getenv("JOURNAL_STREAM") != nullptr;
  if (!underSystemd) return;
  std::string text(line);
  text += '\n';
  // One write per line, so that lines of several threads do not interleave.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

std::string PeerOf(const std::string& host, int32_t port) { return host + ":" + std::to_string(port & 0xFFFF); }

const char* Why(PeerFailure kind) {
  switch (kind) {
    case PeerFailure::kUnknownHost: return "cannot find the host";
    case PeerFailure::kUnreachable: return "cannot reach it";
    case PeerFailure::kNotTrusted: return "does not trust it (TLS)";
    case PeerFailure::kRefusedCredentials: return "it refuses the credentials";
  }
  return "fails";
}

}  // namespace

void JournalPeerFailure(const std::string& host, int32_t port, PeerFailure kind, std::string_view reason) {
  const std::string peer = PeerOf(host, port);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_told.size() >= kMaxRemembered) g_told.clear();
    if (!g_told.emplace(peer, kind).second) return;
  }
  std::string line = "Query to " + peer + ": " + Why(kind);
  if (!reason.empty()) line += ": " + std::string(reason);
  PeerJournalSink sink = g_sink.load();
  (sink ? sink : StandardErrorSink)(line);
}

void JournalPeerAnswered(const std::string& host, int32_t port) {
  const std::string peer = PeerOf(host, port);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_told.empty()) return;
  for (auto it = g_told.lower_bound({peer, PeerFailure::kUnknownHost}); it != g_told.end() && it->first == peer;)
    it = g_told.erase(it);
}

void SetPeerJournalSink(PeerJournalSink sink) { g_sink.store(sink); }
