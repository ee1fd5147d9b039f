// Job intake under load: connectors post "/process" over TLS on loopback to a running server
// on SQLite with a large print log. Make the log first (the run appends its jobs to it):
//
//   bench/gen_printlog_db.py FOLDER --entries 1000000 --per-day 10000
//   VELMORA_PRINTLOG_BENCH_DIR=FOLDER build/.../bench/IntakeBench
//
// Each case runs 1, 8 or 32 connectors at once, each posting VELMORA_INTAKE_BENCH_JOBS jobs
// (default 20) on a connection of its own per job, as connectors do; it reports jobs per
// second and the per-job latency (median and 99th percentile). Figures only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/service/Kestrum.h"
#include "common/Amount.h"
#include "common/CharsetConvert.h"
#include "common/Md5.h"
#include "common/Registry.h"
#include "common/StringUtil.h"

namespace {

std::string Escaped(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    char digits[8];
    snprintf(digits, sizeof digits, "\\u%04x", static_cast<unsigned>(unit));
    out += digits;
  }
  return out;
}

std::string NewGuid(int connector, int job) {
  char text[40];
  snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(rand()),
           static_cast<unsigned>(connector * 100000 + job));
  return text;
}

struct IntakeSetup {
  std::string why;
  std::unique_ptr<CKestrum> server;
  SSL_CTX* ctx = nullptr;

  IntakeSetup() {
    const char* dir = std::getenv("VELMORA_PRINTLOG_BENCH_DIR");
    if (!dir || !std::filesystem::exists(std::string(dir) + "/velmora4.s3db")) {
      why = "set VELMORA_PRINTLOG_BENCH_DIR to a folder made by bench/gen_printlog_db.py";
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-intakebench-XXXXXX").string();
    const std::string work = mkdtemp(tmpl.data());
    setenv("VELMORA_REGISTRY_DIR", (work + "/registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (work + "/run").c_str(), 1);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(dir));
    std::filesystem::create_directories(work + "/program/web");
    const std::string cert = work + "/program/host.cert", key = work + "/program/host.key";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      why = "openssl could not make the server's certificate";
      return;
    }
    {
      CDbEngine db;
      db.LoadSettings();
      db.UpdateSettings([](ServerSettings& s) {
        s.AllowScripting = 0;
        s.EnableClientsPlus = 0;
        s.DefNotifyOnExceeded = 0;
        s.DefNotifySendOnLow = 0;
      });
      UserComputerRecord found;
      uint32_t serverId = 0;
      if (!db.QuickGetComputerByName(u"\\\\BENCHSRV", found, serverId))
        serverId = db.AddNewComputer(0, 0, 0, u"\\\\BENCHSRV", 1);
      db.AddNewAccessServers(serverId, PasswordMd5Hex(u"bench"), 1, 2);
      const uint32_t quota = db.AddNewQuota(CAmount{2000000000}, 1, 0, 0, CAmount{}, 0);
      const uint32_t restriction = db.AddNewRestriction(0, 10, 0, 1.0f, 0, u"", 0, 0);
      db.AddNewUser(0, static_cast<int32_t>(quota), static_cast<int32_t>(restriction), u"benchuser", 1);
      db.AddNewPrinter(0, serverId, 0, 0, u"BenchLaser", 1, 0, 0, u"BenchLaser", 0, CAmount{8}, CAmount{20}, 25,
                       CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    }
    server = std::make_unique<CKestrum>();
    server->programFolder = work + "/program";
    server->listen = {"127.0.0.1", 0, 0, 0};
    server->Init();
    if (!server->Start() || server->TlsPort() == 0) {
      why = "the server did not start";
      return;
    }
    ctx = SSL_CTX_new(TLS_client_method());
  }
  ~IntakeSetup() {
    if (server) server->Stop();
    if (ctx) SSL_CTX_free(ctx);
  }

  // One "/process" over a fresh TLS connection; true when the verdict came back.
  // Each connector is a print server of its own, with an address of its own (127.0.0.2 on): the
  // server caps the connections of one address.
  bool PostJob(const std::string& guid, int counter, int connector) {
    const std::u16string document =
        u"<process30><PrinterName>BenchLaser</PrinterName><MachineName>\\\\BENCHPC</MachineName><UserName>benchuser"
        u"</UserName><Document>bench " +
        Utf8ToWide(std::to_string(counter) + " " + guid) +
        u".pdf</Document><TotalPages>2</TotalPages><Size>2048</Size><Info><JobGUID>" + Utf8ToWide(guid) +
        u"</JobGUID><Images></Images></Info></process30>";
    const std::string body = "process30=" + Escaped(document);
    const std::string request = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                Base64Encode("VELMORA_CONNECTOR-BENCHSRV:bench") +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->TlsPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(connector));
    bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    timeval tv = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[4096];
        int got;
        while ((got = SSL_read(ssl, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(got));
      }
      SSL_free(ssl);
    }
    close(fd);
    return reply.find("</process30></velmo30>") != std::string::npos;
  }
};

IntakeSetup& Setup() {
  static IntakeSetup setup;
  return setup;
}

void BM_ProcessJobs(benchmark::State& state) {
  IntakeSetup& setup = Setup();
  if (!setup.why.empty()) {
    state.SkipWithError(setup.why.c_str());
    return;
  }
  const int connectors = static_cast<int>(state.range(0));
  const char* jobsText = std::getenv("VELMORA_INTAKE_BENCH_JOBS");
  const int jobsEach = jobsText ? std::max(1, atoi(jobsText)) : 20;
  std::vector<double> latencies;
  std::atomic<int> failed{0};
  double seconds = 0;
  for (auto _ : state) {
    latencies.clear();
    std::mutex mutex;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connectors; ++c) {
      threads.emplace_back([&, c] {
        std::vector<double> own;
        for (int j = 0; j < jobsEach; ++j) {
          const auto t0 = std::chrono::steady_clock::now();
          if (!setup.PostJob(NewGuid(c, j), j, c)) ++failed;
          own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::lock_guard lock(mutex);
        latencies.insert(latencies.end(), own.begin(), own.end());
      });
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  };
  const double jobs = static_cast<double>(connectors) * jobsEach * static_cast<double>(state.iterations());
  state.counters["jobs_per_s"] = seconds > 0 ? jobs / seconds : 0;
  state.counters["median_ms"] = percentile(0.5);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["failed"] = failed.load();
}

BENCHMARK(BM_ProcessJobs)->Arg(1)->Arg(8)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
