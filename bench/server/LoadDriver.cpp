// The load side of bench/server_bench.sh: connectors posting jobs, TLS handshakes, free ports.
// Everything goes to 127.0.0.0/8 only, bounded in count and time.
//
//   LoadDriver jobs <port> <cert file> <password file> <connectors> <jobs each> <users> [cpu pids]
//       Connector c (1..n) is the print server BENCHSRV<c>, with its own source address
//       127.0.1.<c> as a print server of its own has; each posts its jobs one after another,
//       every job over a new TLS connection (full handshake, the server verified against the
//       cert file) with the connector's own request and document. A job counts when its
//       verdict is a print; any other answer, or none, is a failure. Stops starting jobs after
//       60 s. Prints one line:
//         jobs <printed> failed <n> seconds <s> rate <jobs/s> median_ms <ms> p99_ms <ms>
//         cpu_ms_per_job <ms>
//       where the CPU is the utime+stime of the given processes (comma-separated pids) over the
//       run, per job that came back. With LOADDRIVER_RATE=<jobs/s> in the environment the jobs
//       are not posted back to back but on a fixed schedule at that rate (all connectors
//       together), and each job's time counts from its scheduled start, so a server that falls
//       behind is charged for the wait too.
//   LoadDriver handshakes <port> <cert file> <clients> <count> [cpu pids]
//       Full TLS handshakes, each on a new connection from one of <clients> source addresses,
//       until <count> or 20 s; prints "handshakes <n> failed <n> seconds <s> rate <per s>
//       cpu_ms_per_handshake <ms>".
//   LoadDriver freeports <n>
//       n distinct free loopback ports, one a line.
// Figures only: nothing here passes or fails on time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/JobMessages.h"
#include "platform/text/CharsetConvert.h"
#include "common/ConnectorLoginPrefix.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/TCPQuery.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobTimeLimitSeconds = 60;
constexpr int kHandshakeTimeLimitSeconds = 20;
constexpr int kSocketTimeoutSeconds = 30;

// The CPU seconds (user and system, all threads) of the processes so far.
double CpuSeconds(const std::vector<int>& pids) {
  double total = 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields are counted after its closing bracket.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

std::vector<int> ParsePids(const std::string& text) {
  std::vector<int> pids;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ','))
    if (atoi(item.c_str()) > 0) pids.push_back(atoi(item.c_str()));
  return pids;
}

// A connected socket from the given loopback source address (host order), or -1.
int ConnectFrom(uint32_t source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv = {kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A client context that trusts only the server's certificate and never resumes a session, so
// every connection pays a full handshake as a connector's does.
SSL_CTX* ClientContext(const std::string& certFile) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context || SSL_CTX_load_verify_locations(context, certFile.c_str(), nullptr) != 1) {
    std::fprintf(stderr, "LoadDriver: can't load %s\n", certFile.c_str());
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  return context;
}

SSL* OpenTls(SSL_CTX* context, int fd) {
  SSL* ssl = SSL_new(context);
  if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, "localhost") == 1 &&
      SSL_set1_host(ssl, "localhost") == 1 && SSL_connect(ssl) == 1)
    return ssl;
  SSL_free(ssl);
  return nullptr;
}

// Whether the bytes hold a whole head and the body its Content-Length announces.
bool WholeReply(const std::string& bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = bytes.substr(0, end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  return bytes.size() - (end + 4) >= std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

// One request over a new TLS connection; the reply (until the body is whole or the peer closes).
std::string Exchange(SSL_CTX* context, uint32_t source, uint16_t port, const std::string& request) {
  const int fd = ConnectFrom(source, port);
  if (fd < 0) return {};
  std::string reply;
  if (SSL* ssl = OpenTls(context, fd)) {
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
      char buffer[16384];
      int got;
      while (!WholeReply(reply) && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  close(fd);
  return reply;
}

// A print verdict: answered 200, and the result is "ok".
bool IsPrintVerdict(const std::string& reply) {
  return reply.rfind("HTTP/1.", 0) == 0 && reply.compare(9, 3, "200") == 0 &&
         reply.find("\">ok</result>") != std::string::npos;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

int Jobs(uint16_t port, const std::string& certFile, const std::string& passwordFile, int connectors, int jobsEach,
         int users, const std::vector<int>& cpuPids) {
  const std::string password = ReadFirstLine(passwordFile);
  SSL_CTX* context = ClientContext(certFile);
  if (!context || password.empty()) return 1;
  std::mt19937 random(std::random_device{}());
  const uint32_t runTag = random();
  const SYSTEMTIME submitted = UtcSystemTime(time(nullptr));

  // Every request made before the clock starts: the figures are the server's, not ours.
  std::vector<std::vector<std::string>> requests(static_cast<size_t>(connectors));
  for (int c = 0; c < connectors; ++c) {
    const std::u16string server = Format(u"BENCHSRV%02d", c + 1);
    const std::string credentials = WideToUtf8(std::u16string(kConnectorLoginPrefix) + server) + ":" + password;
    for (int j = 0; j < jobsEach; ++j) {
      const uint32_t n = static_cast<uint32_t>(c * jobsEach + j);
      const int who = static_cast<int>(1 + (static_cast<uint64_t>(n) * 7919 + runTag) % static_cast<uint32_t>(users));
      JobMessageFields job;
      job.JobGUID = Utf8ToWide(FormatA("{%08X-%04X-4000-8000-%012X}", runTag, c + 1, n));
      job.JobId = static_cast<int32_t>(j + 1);
      job.PrinterName = u"BenchLaser";
      job.MachineName = Format(u"\\\\PC-%03d", who);
      job.UserName = Format(u"user%03d", who);
      job.Document = Format(u"Quarterly report %u.pdf", n);
      job.NotifyName = job.UserName;
      job.Datatype = u"RAW";
      job.PrintProcessor = u"winprint";
      job.DriverName = u"Generic PCL 6";
      job.TotalPages = 1 + n % 9;
      job.Paper = 9;
      job.Size = 40000 + 1000 * (n % 50);
      job.Submitted = submitted;
      requests[static_cast<size_t>(c)].push_back(
          CTCPQuery::ComposeRequest(BuildProcessXml(job), credentials, "process", "30"));
    }
  }

  const char* rateText = std::getenv("LOADDRIVER_RATE");
  const double rate = rateText ? std::max(0.0, atof(rateText)) : 0.0;
  std::vector<double> latencies;
  std::mutex mutex;
  std::atomic<int> failed{0};
  std::atomic<bool> reported{false};
  const double cpuBefore = CpuSeconds(cpuPids);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(kJobTimeLimitSeconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connectors; ++c) {
    threads.emplace_back([&, c] {
      const uint32_t source = (127u << 24) | (1u << 8) | static_cast<uint32_t>(c + 1);
      std::vector<double> own;
      int j = 0;
      for (const std::string& request : requests[static_cast<size_t>(c)]) {
        if (Clock::now() >= deadline) break;
        auto t0 = Clock::now();
        if (rate > 0) {
          t0 = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>((static_cast<double>(j) * connectors + c) / rate));
          std::this_thread::sleep_until(t0);
        }
        ++j;
        const std::string reply = Exchange(context, source, port, request);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (IsPrintVerdict(reply)) {
          own.push_back(ms);
          continue;
        }
        ++failed;
        if (!reported.exchange(true)) {
          const size_t body = reply.find("\r\n\r\n");
          std::fprintf(stderr, "LoadDriver: a job without a print verdict: %s\n",
                       reply.empty() ? "(no reply)" : reply.substr(body == std::string::npos ? 0 : body + 4, 300).c_str());
        }
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(cpuPids) - cpuBefore;
  SSL_CTX_free(context);
  std::sort(latencies.begin(), latencies.end());
  const double answered = static_cast<double>(latencies.size() + static_cast<size_t>(failed.load()));
  std::printf("jobs %zu failed %d seconds %.3f rate %.1f median_ms %.2f p99_ms %.2f cpu_ms_per_job %.3f\n",
              latencies.size(), failed.load(), seconds, seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0,
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), answered > 0 ? cpu * 1000 / answered : 0);
  return 0;
}

int Handshakes(uint16_t port, const std::string& certFile, int clients, int count, const std::vector<int>& cpuPids) {
  SSL_CTX* context = ClientContext(certFile);
  if (!context) return 1;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  const double cpuBefore = CpuSeconds(cpuPids);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(kHandshakeTimeLimitSeconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&, t] {
      const uint32_t source = (127u << 24) | (2u << 8) | static_cast<uint32_t>(t + 1);
      while (next.fetch_add(1) < count && Clock::now() < deadline) {
        const int fd = ConnectFrom(source, port);
        SSL* ssl = fd < 0 ? nullptr : OpenTls(context, fd);
        if (ssl) {
          // The close is sent and the server's close awaited, so its side counts too.
          SSL_shutdown(ssl);
          char buffer[4096];
          while (recv(fd, buffer, sizeof buffer, 0) > 0) {
          }
          SSL_free(ssl);
        }
        if (fd >= 0) close(fd);
        (ssl ? done : failed).fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(cpuPids) - cpuBefore;
  SSL_CTX_free(context);
  std::printf("handshakes %d failed %d seconds %.3f rate %.1f cpu_ms_per_handshake %.3f\n", done.load(),
              failed.load(), seconds, seconds > 0 ? done.load() / seconds : 0.0,
              done.load() > 0 ? cpu * 1000 / done.load() : 0.0);
  return 0;
}

int FreePorts(int count) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
      std::fprintf(stderr, "LoadDriver: no free loopback port\n");
      return 1;
    }
    sockets.push_back(fd);  // held open until all are chosen, so the ports differ
    std::printf("%u\n", ntohs(sa.sin_port));
  }
  for (int fd : sockets) close(fd);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: LoadDriver jobs <port> <cert file> <password file> <connectors> <jobs each> <users> [cpu pids]\n"
               "       LoadDriver handshakes <port> <cert file> <clients> <count> [cpu pids]\n"
               "       LoadDriver freeports <n>\n");
  return 2;
}

uint16_t PortArgument(const std::string& text) {
  const int port = atoi(text.c_str());
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a server that drops a connection is counted, not fatal
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "freeports") return FreePorts(std::clamp(atoi(args[1].c_str()), 1, 16));
  if ((args.size() == 7 || args.size() == 8) && args[0] == "jobs" && PortArgument(args[1]) != 0)
    return Jobs(PortArgument(args[1]), args[2], args[3], std::clamp(atoi(args[4].c_str()), 1, 250),
                std::clamp(atoi(args[5].c_str()), 1, 100000), std::max(1, atoi(args[6].c_str())),
                args.size() == 8 ? ParsePids(args[7]) : std::vector<int>{});
  if ((args.size() == 5 || args.size() == 6) && args[0] == "handshakes" && PortArgument(args[1]) != 0)
    return Handshakes(PortArgument(args[1]), args[2], std::clamp(atoi(args[3].c_str()), 1, 250),
                      std::clamp(atoi(args[4].c_str()), 1, 100000),
                      args.size() == 6 ? ParsePids(args[5]) : std::vector<int>{});
  return Usage();
}
