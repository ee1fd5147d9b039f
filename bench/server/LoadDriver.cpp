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
//   LoadDriver pages <port> <cert file> <admin> <password file> <log file> <requests>
//       The console's print-log pages (bench/PrintLogPageCases.h) for the log's last day, 31 days
//       and 365 days: logs in as the administrator <admin> as the console does (the login form,
//       then its session cookie), then per case <requests> posts of "/querylog" (and a second of them
//       at least, 2,000 at most) on one keep-alive
//       TLS connection, each followed by the same page in plain SQLite on the log file (read
//       only, the server's own file). Prints a table: median and p99 ms of both, the records
//       and rows each saw. A case stops early after 60 s. LOADDRIVER_PAGE_CASES="<span>.<case> ..."
//       (spans 0 day, 1 month, 2 year; cases as in PrintLogPageCases.h; 0.9 the floor: the
//       request for a day without entries) runs only those cases.
//   LoadDriver console <port> <cert file> <admin> <password file> <log file> <requests>
//       The console's dashboard ("/querytotalobjects", "/queryinfo1" against the 30 days before,
//       "/queryinfo2", each for the log's newest day) and its report of the top users over 31
//       and 365 days, as the pages command measures its pages: each request on one keep-alive
//       connection followed by the plain SQLite statements of the same answer on the log file.
//       Prints one line per request: median and p99 ms of both and their ratio.
//   LoadDriver pagememory <port> <cert file> <admin> <password file> <log file> <server pid> <rounds>
//       The server's resident memory while six consoles ask at once for year-long pages sorted
//       by user (three) and by document (three), <rounds> times: prints "idle_kb <kB> peak_kb
//       <kB> sampled_peak_kb <kB> rise_kb <kB> slowest_ms <ms> failed <n> rounds <n>", where idle
//       is VmRSS before the first round, peak the highest VmHWM of a round (the peak is reset
//       before each round through /proc/<pid>/clear_refs, when allowed) and sampled_peak the
//       highest VmRSS read every 2 ms.
//   LoadDriver freeports <n>
//       n distinct free loopback ports, one a line.
// Figures only: nothing here passes or fails on time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/JobMessages.h"
#include "bench/PrintLogPageCases.h"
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
constexpr int kPageCaseLimitSeconds = 60;
constexpr int kPageCaseMostRequests = 2000;

// The fields of /proc/<pid>/stat from the third (the state) on (the command name may hold spaces: they are
// counted after its closing bracket); empty when the process is gone.
std::vector<std::string> StatFields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);  // fails quietly, where an iterator throws, for a process that just ended
  const size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos || close + 2 > text.size()) return fields;
  std::istringstream in2(text.substr(close + 2));
  for (std::string field; in2 >> field;) fields.push_back(field);
  return fields;
}

// The CPU seconds (user and system, all threads) of the processes so far, with those of their
// children: the live ones, and through cutime and cstime the ones they have reaped. So a script
// worker that is started, or killed at its time cap and replaced, during a run counts as well.
double CpuSeconds(const std::vector<int>& pids) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::set<int> all(pids.begin(), pids.end());
  for (int pid : pids) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream children(task.path() / "children");
      for (int child; children >> child;) all.insert(child);
    }
  }
  double total = 0;
  for (int pid : all) {
    const std::vector<std::string> fields = StatFields(pid);
    // Fields 14 to 17 (utime, stime, cutime, cstime) are at 11 to 14 here.
    if (fields.size() < 15) continue;
    unsigned long long ticks = 0;
    for (size_t i = 11; i <= 14; ++i) ticks += std::stoull(fields[i]);
    total += static_cast<double>(ticks) / tick;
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

  // With LOADDRIVER_HOT_USER=<k>, every k-th job is user001's (a user the site's script may
  // treat apart); otherwise the users are spread evenly.
  const char* hotText = std::getenv("LOADDRIVER_HOT_USER");
  const uint32_t hotEvery = hotText ? static_cast<uint32_t>(std::strtoul(hotText, nullptr, 10)) : 0;
  // Every request made before the clock starts: the figures are the server's, not ours.
  std::vector<std::vector<std::string>> requests(static_cast<size_t>(connectors));
  for (int c = 0; c < connectors; ++c) {
    const std::u16string server = Format(u"BENCHSRV%02d", c + 1);
    const std::string credentials = WideToUtf8(std::u16string(kConnectorLoginPrefix) + server) + ":" + password;
    for (int j = 0; j < jobsEach; ++j) {
      const uint32_t n = static_cast<uint32_t>(c * jobsEach + j);
      const int who = hotEvery != 0 && n % hotEvery == 0
                          ? 1
                          : static_cast<int>(1 + (static_cast<uint64_t>(n) * 7919 + runTag) % static_cast<uint32_t>(users));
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

// ---- the console's print-log pages ----

std::string PercentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string FormPost(const std::string& path, const std::string& body, const std::string& cookie, bool keepAlive) {
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!cookie.empty()) request += "Cookie: access=" + cookie + "\r\n";
  request += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return request + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The console's session cookie for the administrator, or empty when the login was refused.
std::string ConsoleLogin(SSL_CTX* context, uint16_t port, const std::string& name, const std::string& password) {
  const std::string body = "name=" + PercentEncode(name) + "&pass=" + PercentEncode(password);
  const std::string reply = Exchange(context, (127u << 24) | 1u, port, FormPost("/login.html", body, {}, false));
  const std::string mark = "\r\nSet-Cookie: access=";
  const size_t at = reply.find(mark);
  if (at == std::string::npos || at > reply.find("\r\n\r\n")) return {};
  const size_t begin = at + mark.size();
  return reply.substr(begin, reply.find_first_of(";\r", begin) - begin);
}

// A console's keep-alive TLS connection from its own loopback address.
class ConsoleConnection {
 public:
  ConsoleConnection(SSL_CTX* context, uint32_t source, uint16_t port) : context_(context), source_(source), port_(port) {}
  ~ConsoleConnection() { Close(); }
  ConsoleConnection(const ConsoleConnection&) = delete;
  ConsoleConnection& operator=(const ConsoleConnection&) = delete;

  // One request's whole reply, or empty. A connection the server closed meanwhile (its idle
  // limit) is opened again once.
  std::string Send(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!ssl_ && !Open()) return {};
      std::string reply;
      if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
        char buffer[65536];
        int got;
        while (!WholeReply(reply) && (got = SSL_read(ssl_, buffer, sizeof buffer)) > 0)
          reply.append(buffer, static_cast<size_t>(got));
      }
      if (WholeReply(reply)) {
        if (reply.find("\r\nConnection: close\r\n") < reply.find("\r\n\r\n")) Close();
        return reply;
      }
      Close();
      if (!reply.empty()) return {};
    }
    return {};
  }
  bool Open() {
    Close();
    fd_ = ConnectFrom(source_, port_);
    if (fd_ >= 0) ssl_ = OpenTls(context_, fd_);
    return ssl_ != nullptr;
  }
  void Close() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  SSL_CTX* context_;
  uint32_t source_;
  uint16_t port_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// A page's reply: 200 with its records and rows; records -1 when it is no page.
struct PageReply {
  long records = -1;
  long rows = 0;
};

PageReply ReadPage(const std::string& reply) {
  PageReply page;
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.compare(9, 3, "200") != 0) return page;
  const std::string mark = "<totalrecords>";
  const size_t at = reply.find(mark);
  if (at == std::string::npos) return page;
  page.records = std::strtol(reply.c_str() + at + mark.size(), nullptr, 10);
  for (size_t row = reply.find("<log>"); row != std::string::npos; row = reply.find("<log>", row + 5)) ++page.rows;
  return page;
}

std::string PageRequest(int span, int which, time_t newest, const std::string& cookie, int page = 0) {
  auto fields = printlog_pages::ConsoleParams(span, which, newest);
  if (page > 0) fields[u"page"] = Utf8ToWide(std::to_string(page));
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += PercentEncode(WideToUtf8(name));
    body += '=';
    body += PercentEncode(WideToUtf8(value));
  }
  return FormPost("/querylog", body, cookie, true);
}

// The log's newest entry as the server's local time, or 0.
time_t NewestEntry(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  time_t newest = 0;
  if (sqlite3_prepare_v2(db, "SELECT max(DTime) FROM Entries", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    struct tm local {};
    if (strptime(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "%Y-%m-%d %H:%M:%S", &local)) {
      local.tm_isdst = -1;
      newest = mktime(&local);
    }
  }
  sqlite3_finalize(st);
  return newest;
}

// The session and the log, as both page commands start.
struct ConsoleSide {
  SSL_CTX* context = nullptr;
  sqlite3* db = nullptr;
  std::string cookie;
  time_t newest = 0;
  ~ConsoleSide() {
    sqlite3_close(db);
    SSL_CTX_free(context);
  }
  bool Start(uint16_t port, const std::string& certFile, const std::string& admin, const std::string& passwordFile,
             const std::string& logFile) {
    context = ClientContext(certFile);
    if (!context) return false;
    if (sqlite3_open_v2(logFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        (newest = NewestEntry(db)) == 0) {
      std::fprintf(stderr, "LoadDriver: no log in %s\n", logFile.c_str());
      return false;
    }
    cookie = ConsoleLogin(context, port, admin, ReadFirstLine(passwordFile));
    if (cookie.empty()) std::fprintf(stderr, "LoadDriver: the console login of %s was refused\n", admin.c_str());
    return !cookie.empty();
  }
};

int Pages(uint16_t port, const std::string& certFile, const std::string& admin, const std::string& passwordFile,
          const std::string& logFile, int requests) {
  ConsoleSide side;
  if (!side.Start(port, certFile, admin, passwordFile, logFile)) return 1;
  std::printf("%-6s %-19s | %9s %9s %9s | %9s %9s %9s | %7s %7s\n", "span", "case", "HTTP p50", "p99", "records",
              "SQL p50", "p99", "records", "ratio", "failed");
  const char* only = std::getenv("LOADDRIVER_PAGE_CASES");
  auto chosen = [&](int span, int which) {
    if (!only || !*only) return true;
    std::istringstream list(only);
    std::string item;
    while (list >> item)
      if (item == std::to_string(span) + "." + std::to_string(which)) return true;
    return false;
  };
  for (int span = 0; span < printlog_pages::kSpans; ++span) {
    for (int which = 0; which < 6; ++which) {
      if (!chosen(span, which)) continue;
      const std::string request = PageRequest(span, which, side.newest, side.cookie);
      const printlog_pages::RawStatements raw = printlog_pages::RawSql(side.db, span, which, side.newest);
      ConsoleConnection connection(side.context, (127u << 24) | (3u << 8) | 1u, port);
      // One round first, untimed: the connection open and the pages in.
      connection.Send(request);
      printlog_pages::RunRaw(side.db, raw);
      std::vector<double> http, sql;
      int failed = 0;
      PageReply seen;
      long rawRecords = -1, rawRows = 0;
      // A fast case goes on for a second at least: the p99 of 50 sub-millisecond requests is
      // only the slowest but one, a single stall of the machine.
      const auto start = Clock::now();
      const auto deadline = start + std::chrono::seconds(kPageCaseLimitSeconds);
      const auto least = start + std::chrono::seconds(1);
      for (int i = 0; (i < requests || Clock::now() < least) && i < kPageCaseMostRequests && Clock::now() < deadline;
           ++i) {
        auto t0 = Clock::now();
        const PageReply page = ReadPage(connection.Send(request));
        auto t1 = Clock::now();
        if (page.records < 0) {
          ++failed;
        } else {
          http.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          seen = page;
        }
        t0 = Clock::now();
        const bool ran = printlog_pages::RunRaw(side.db, raw, &rawRecords, &rawRows);
        t1 = Clock::now();
        if (ran) sql.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
      std::sort(http.begin(), http.end());
      std::sort(sql.begin(), sql.end());
      const double p99 = Percentile(http, 0.99), rawP99 = Percentile(sql, 0.99);
      std::printf("%-6s %-19s | %9.2f %9.2f %9ld | %9.2f %9.2f %9ld | %7.2f %7d\n", printlog_pages::SpanName(span),
                  printlog_pages::CaseName(which), Percentile(http, 0.5), p99, seen.records, Percentile(sql, 0.5),
                  rawP99, rawRecords, rawP99 > 0 ? p99 / rawP99 : 0.0, failed);
      if (seen.rows != rawRows && seen.records >= 0)
        std::fprintf(stderr, "LoadDriver: %s, %s: the server's page had %ld rows, the statement's %ld\n",
                     printlog_pages::SpanName(span), printlog_pages::CaseName(which), seen.rows, rawRows);
      std::fflush(stdout);
    }
  }
  // The floor of a page over HTTP: the same request for a day without entries (the session,
  // the rights, the count and an empty page, the reply and TLS), nothing to read or write.
  if (chosen(0, 9)) {
    const std::string request = PageRequest(0, 0, side.newest - 400L * 86400, side.cookie);
    ConsoleConnection connection(side.context, (127u << 24) | (3u << 8) | 1u, port);
    connection.Send(request);
    std::vector<double> http;
    long records = -1;
    const auto least = Clock::now() + std::chrono::seconds(1);
    for (int i = 0; (i < requests || Clock::now() < least) && i < kPageCaseMostRequests; ++i) {
      const auto t0 = Clock::now();
      const PageReply page = ReadPage(connection.Send(request));
      const auto t1 = Clock::now();
      if (page.records >= 0) http.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      records = page.records;
    }
    std::sort(http.begin(), http.end());
    std::printf("%-6s %-19s | %9.2f %9.2f %9ld |\n", "day", "empty day (floor)", Percentile(http, 0.5),
                Percentile(http, 0.99), records);
  }
  return 0;
}

// ---- the console's dashboard, reports and searches ----

// One console request beside the plain SQLite statements that give the same answer.
struct ConsoleCase {
  std::string name;
  std::string path;
  std::map<std::string, std::string> fields;
  std::vector<std::string> sql;  // run one after another, each to its last row
  std::string mark;  // a reply without this text is no answer
};

std::string DayOfId(int32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", id / 10000, id / 100 % 100, id % 100);
  return text;
}

int32_t DateIdOf(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// The dashboard's three requests and the top users over 31 and 365 days, as the console sends
// them for the log's newest day (today, when the log was made today).
std::vector<ConsoleCase> ConsoleCases(time_t newest) {
  const time_t now = time(nullptr);
  const int32_t today = DateIdOf(now), day = DateIdOf(newest);
  const std::string dayText = DayOfId(day), d = std::to_string(day);
  // "/queryinfo1" of a past day counts it whole; of today, up to its last second.
  const bool isToday = day == today;
  const std::string cut = isToday ? " AND substr(DTime, 12, 8) < '23:59:59'" : "";
  const std::string first = std::to_string(DateIdOf(newest - 30 * 86400)), last = std::to_string(DateIdOf(newest - 86400));
  const std::string dayFigures =
      "SELECT SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 1 THEN Cost END), "
      "SUM(CASE WHEN Status = 0 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN Cost END), COUNT(DISTINCT "
      "PrinterID), COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM Entries WHERE DateID = " + d + cut;
  const std::string range =
      "SELECT DateID, SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 1 THEN Cost END), "
      "SUM(CASE WHEN Status = 0 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN Cost END), COUNT(DISTINCT CASE "
      "WHEN Status = 1 THEN PrinterID END), COUNT(DISTINCT CASE WHEN Status = 1 THEN UserID END), COUNT(DISTINCT CASE "
      "WHEN Status = 1 THEN ComputerID END) FROM Entries WHERE DateID >= " + first + " AND DateID <= " + last +
      cut + " GROUP BY DateID";
  // The fastest forms found, with or without the file's statistics: a month's days read from
  // the day index, a year's from the user index walked whole ("+" keeps SQLite off the others).
  auto topUsers = [&](int days) {
    const std::string from = std::to_string(DateIdOf(newest - (days - 1) * 86400L));
    const bool year = days > 100;
    const std::string day = year ? "+DateID" : "DateID", group = year ? "UserID" : "+UserID";
    const std::string where = " FROM Entries WHERE " + day + " >= " + from + " AND " + day + " <= " + d;
    return std::vector<std::string>{
        "SELECT UserID, SUM(TotalPages)" + where + " AND +Status = 1 GROUP BY " + group + " ORDER BY 2 DESC, 1 LIMIT 10",
        "SELECT UserID, SUM(TotalPages)" + where + " AND +Status = 0 AND UserID IN (SELECT UserID" + where +
            " AND +Status = 1 GROUP BY " + group + " ORDER BY SUM(TotalPages) DESC, UserID LIMIT 10) GROUP BY UserID"};
  };
  auto report = [&](int days) {
    return std::map<std::string, std::string>{{"id", "3"},
                                              {"type_id", "0"},
                                              {"logperiod_id", "3"},
                                              {"logperiod_from", DayOfId(DateIdOf(newest - (days - 1) * 86400L))},
                                              {"logperiod_to", dayText}};
  };
  return {
      // The console's form carries a field even where the handler reads none (a POST without a
      // body is refused).
      {"/querytotalobjects", "/querytotalobjects", {{"_", "1"}},
       {"SELECT COUNT(DISTINCT PrinterID), COUNT(DISTINCT UserID), COUNT(DISTINCT ComputerID) FROM Entries WHERE "
        "DateID = " + std::to_string(today)},
       "<activeusers>"},
      {"/queryinfo1 vs 30 days", "/queryinfo1", {{"logdate", dayText}, {"compare", "cmp_last30days"}}, {dayFigures, range},
       "<info1>"},
      {"/queryinfo2", "/queryinfo2", {{"logdate", dayText}}, {dayFigures}, "<infos enable='1'>"},
      {"top users, 31 days", "/queryreport", report(31), topUsers(31), "<total "},
      {"top users, 365 days", "/queryreport", report(365), topUsers(365), "<total "},
  };
}

bool RunStatements(sqlite3* db, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "LoadDriver: %s: %s\n", sqlite3_errmsg(db), text.c_str());
      sqlite3_finalize(st);
      return false;
    }
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    if (step != SQLITE_DONE) return false;
  }
  return true;
}

int Console(uint16_t port, const std::string& certFile, const std::string& admin, const std::string& passwordFile,
            const std::string& logFile, int requests) {
  ConsoleSide side;
  if (!side.Start(port, certFile, admin, passwordFile, logFile)) return 1;
  std::printf("%-22s | %9s %9s | %9s %9s | %7s %7s\n", "request", "HTTP p50", "p99", "SQL p50", "p99", "ratio",
              "failed");
  for (const ConsoleCase& c : ConsoleCases(side.newest)) {
    std::string body;
    for (const auto& [name, value] : c.fields) body += (body.empty() ? "" : "&") + name + "=" + PercentEncode(value);
    const std::string request = FormPost(c.path, body, side.cookie, true);
    ConsoleConnection connection(side.context, (127u << 24) | (3u << 8) | 2u, port);
    connection.Send(request);
    RunStatements(side.db, c.sql);
    std::vector<double> http, sql;
    int failed = 0;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(kPageCaseLimitSeconds);
    const auto least = start + std::chrono::seconds(1);
    for (int i = 0; (i < requests || Clock::now() < least) && i < kPageCaseMostRequests && Clock::now() < deadline;
         ++i) {
      auto t0 = Clock::now();
      const std::string reply = connection.Send(request);
      auto t1 = Clock::now();
      if (reply.rfind("HTTP/1.", 0) != 0 || reply.compare(9, 3, "200") != 0 || reply.find(c.mark) == std::string::npos) {
        if (failed++ == 0) std::fprintf(stderr, "LoadDriver: %s: %s\n", c.name.c_str(), reply.substr(0, 300).c_str());
      } else {
        http.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
      t0 = Clock::now();
      const bool ran = RunStatements(side.db, c.sql);
      t1 = Clock::now();
      if (ran) sql.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(http.begin(), http.end());
    std::sort(sql.begin(), sql.end());
    const double p99 = Percentile(http, 0.99), rawP99 = Percentile(sql, 0.99);
    std::printf("%-22s | %9.2f %9.2f | %9.2f %9.2f | %7.2f %7d\n", c.name.c_str(), Percentile(http, 0.5), p99,
                Percentile(sql, 0.5), rawP99, rawP99 > 0 ? p99 / rawP99 : 0.0, failed);
    std::fflush(stdout);
  }
  return 0;
}

long StatusKb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return 0;
}

int PageMemory(uint16_t port, const std::string& certFile, const std::string& admin, const std::string& passwordFile,
               const std::string& logFile, int pid, int rounds) {
  ConsoleSide side;
  if (!side.Start(port, certFile, admin, passwordFile, logFile)) return 1;
  constexpr int kConsoles = 6;
  const long idle = StatusKb(pid, "VmRSS:");
  long peak = 0, sampledPeak = 0;
  double slowest = 0;
  int failed = 0;
  bool reset = true;
  for (int round = 0; round < rounds; ++round) {
    // The peak starts over from the present size, so each round's peak is its own.
    reset = static_cast<bool>(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5") && reset;
    std::atomic<bool> done{false};
    std::atomic<long> sampled{0};
    std::thread sampler([&] {
      while (!done.load()) {
        sampled = std::max(sampled.load(), StatusKb(pid, "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<double> times(kConsoles, 0);
    std::vector<int> bad(kConsoles, 0);
    std::vector<std::thread> consoles;
    for (int c = 0; c < kConsoles; ++c)
      consoles.emplace_back([&, c] {
        // Pages of their own, so no two consoles ask for the same rows.
        const std::string request = PageRequest(2, c % 2 == 0 ? 2 : 3, side.newest, side.cookie, 1 + round * 3 + c / 2);
        ConsoleConnection connection(side.context, (127u << 24) | (4u << 8) | static_cast<uint32_t>(c + 1), port);
        if (!connection.Open()) {
          bad[static_cast<size_t>(c)] = 1;
          return;
        }
        const auto t0 = Clock::now();
        if (ReadPage(connection.Send(request)).records < 0) bad[static_cast<size_t>(c)] = 1;
        times[static_cast<size_t>(c)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      });
    for (std::thread& t : consoles) t.join();
    done = true;
    sampler.join();
    peak = std::max(peak, StatusKb(pid, "VmHWM:"));
    sampledPeak = std::max(sampledPeak, sampled.load());
    for (int c = 0; c < kConsoles; ++c) {
      failed += bad[static_cast<size_t>(c)];
      slowest = std::max(slowest, times[static_cast<size_t>(c)]);
    }
  }
  // Without the reset the peak is the process's whole life's: only the sampled figure counts.
  if (!reset) peak = sampledPeak;
  std::printf("idle_kb %ld peak_kb %ld sampled_peak_kb %ld rise_kb %ld slowest_ms %.1f failed %d rounds %d reset %s\n",
              idle, peak, sampledPeak, std::max(peak, sampledPeak) - idle, slowest, failed, rounds,
              reset ? "yes" : "no");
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
               "       LoadDriver pages <port> <cert file> <admin> <password file> <log file> <requests>\n"
               "       LoadDriver console <port> <cert file> <admin> <password file> <log file> <requests>\n"
               "       LoadDriver pagememory <port> <cert file> <admin> <password file> <log file> <server pid> <rounds>\n"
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
  if (args.size() == 7 && args[0] == "pages" && PortArgument(args[1]) != 0)
    return Pages(PortArgument(args[1]), args[2], args[3], args[4], args[5], std::clamp(atoi(args[6].c_str()), 1, 1000));
  if (args.size() == 7 && args[0] == "console" && PortArgument(args[1]) != 0)
    return Console(PortArgument(args[1]), args[2], args[3], args[4], args[5], std::clamp(atoi(args[6].c_str()), 1, 1000));
  if (args.size() == 8 && args[0] == "pagememory" && PortArgument(args[1]) != 0 && atoi(args[6].c_str()) > 0)
    return PageMemory(PortArgument(args[1]), args[2], args[3], args[4], args[5], atoi(args[6].c_str()),
                      std::clamp(atoi(args[7].c_str()), 1, 20));
  return Usage();
}
