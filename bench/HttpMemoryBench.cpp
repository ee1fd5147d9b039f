// Resident memory of the HTTP layer around large bodies, read from /proc/self/status: a known
// connector posting a 64 MB spool-sized form (peak while it is served, and what stays after it),
// and four anonymous 200 MB posts at once (refused on their heads). Figures only, on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "common/StringUtil.h"

namespace {

class MemoryBackend : public CHttpBackend {
 public:
  std::u16string Query(const std::u16string&, const ApiParamMap&, std::u16string&) override {
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status>0</status></velmo30>";
  }
  bool CheckLogin(LoginCheck& check) override {
    if (check.name != u"bench-connector" || check.password != u"bench") return false;
    check.isConnector = true;
    check.printServerId = 1;
    check.accessType = kAccessConnector;
    return true;
  }
  std::u16string GetUserNameById(int32_t) override { return u"Bench"; }
  void AppendToEvent(const std::u16string&, const std::u16string&) override {}
};

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the head and up to bodyBytes of body; stops at the first failed send.
void Post(uint16_t port, const std::string& head, uint64_t bodyBytes) {
  int fd = Connect(port);
  if (fd < 0) return;
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string chunk(256 * 1024, 'x');
  for (uint64_t sent = 0; sent < bodyBytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bodyBytes - sent));
    ssize_t done = send(fd, chunk.data(), n, MSG_NOSIGNAL);
    if (done <= 0) break;
    sent += static_cast<uint64_t>(done);
  }
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  close(fd);
}

// Samples the resident size while work runs; gives the highest reading.
template <typename Work>
long PeakDuring(Work work) {
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{ResidentKb()};
  std::thread sampler([&] {
    while (sampling.load()) {
      long now = ResidentKb();
      if (now > peak.load()) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  sampling = false;
  sampler.join();
  return peak.load();
}

struct Server {
  MemoryBackend backend;
  CHttpSite site{backend, "/nonexistent"};
  CListenerSwitchSet switches;
  HttpPortSetup setup{&site, &switches, nullptr};
  CHttpListener listener;
  Server() {
    listener.Start("127.0.0.1", 0, kPlainPortWorkers, [this](CHttpConnection& c) { ServePlainConnection(c, setup); });
  }
};

void BM_KnownConnectorLargeForm(benchmark::State& state) {
  Server server;
  const uint64_t body = 64ull * 1024 * 1024;
  const std::string head = "POST /process HTTP/1.1\r\nAuthorization: Basic " + Base64Encode("bench-connector:bench") +
                           "\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  long before = 0, peak = 0, after = 0;
  for (auto _ : state) {
    before = ResidentKb();
    peak = PeakDuring([&] { Post(server.listener.Port(), head + "30=", body - 3); });
    after = ResidentKb();
  }
  state.counters["peak_growth_MB"] = static_cast<double>(peak - before) / 1024.0;
  state.counters["kept_after_MB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_KnownConnectorLargeForm)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FourAnonymousHugePosts(benchmark::State& state) {
  Server server;
  const uint64_t body = 200ull * 1024 * 1024;
  const std::string length = std::to_string(body);
  const std::vector<std::string> heads = {
      "POST /process HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n",
      "POST /login.html HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n",
      "POST /index.html HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n",
      "GET /css/a.css HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n",
  };
  long before = 0, peak = 0;
  for (auto _ : state) {
    before = ResidentKb();
    peak = PeakDuring([&] {
      std::vector<std::thread> posts;
      for (const std::string& head : heads) posts.emplace_back([&, head] { Post(server.listener.Port(), head, body); });
      for (std::thread& post : posts) post.join();
    });
  }
  state.counters["peak_growth_MB"] = static_cast<double>(peak - before) / 1024.0;
}
BENCHMARK(BM_FourAnonymousHugePosts)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
