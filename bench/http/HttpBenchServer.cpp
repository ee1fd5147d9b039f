// The HTTP side of the load benchmark (bench/http_bench.sh drives it with wrk and a private
// nginx). Three commands, all on 127.0.0.1 only:
//   serve <folder> <seconds>
//       writes a small static file and a throwaway certificate into <folder>, starts a plain
//       and a TLS listener (20 workers each, as the server's own ports) on free ports with a
//       stub API dispatcher, prints "plain <port>", "tls <port>", "ready", and serves until
//       SIGTERM/SIGINT or until <seconds> have passed, so it never outlives a broken script.
//   freeports <n>
//       prints n distinct free loopback ports (for the nginx instance).
//   handshakes <port> <cert file> <count> <threads>
//       full TLS handshakes (new connection each, no resumption) against <port>, spread over
//       <threads> clients; prints the rate. Stops after <count> or 20 seconds.
// Figures only: nothing here passes or fails on time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Kestrum/http/ConnectionSetup.h"
#include "Kestrum/http/HttpListener.h"
#include "Kestrum/http/HttpSite.h"
#include "Kestrum/http/tests/TestCert.h"

namespace {

// The account the benchmark's API calls log in with (Basic), as a connector.
constexpr char16_t kBenchName[] = u"bench-connector";
constexpr char16_t kBenchPassword[] = u"bench";
constexpr int kWorkers = 20;
constexpr int kHandshakeTimeLimitSeconds = 20;

// A dispatcher that answers every call at once with a small fixed document, so the figures
// measure the HTTP layer and not a database.
class BenchBackend : public CHttpBackend {
 public:
  std::u16string Query(const std::u16string&, const ApiParamMap&, std::u16string&) override {
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status>0</status></velmo30>";
  }
  bool CheckLogin(LoginCheck& check) override {
    if (check.name != kBenchName || check.password != kBenchPassword) return false;
    check.isConnector = true;
    check.printServerId = 1;
    check.accessType = kAccessConnector;
    return true;
  }
  std::u16string GetUserNameById(int32_t) override { return u"Bench"; }
  void AppendToEvent(const std::u16string&, const std::u16string&) override {}
};

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// About 1 KiB of style sheet: the size of the console's small static files.
std::string SmallStyleSheet() {
  std::string css;
  for (int i = 0; css.size() < 1000; ++i)
    css += ".row" + std::to_string(i) + "{margin:0 4px;padding:2px;color:#333;background:#fafafa}\n";
  return css;
}

int Serve(const std::string& folder, int seconds) {
  std::error_code error;
  std::filesystem::create_directories(folder + "/web/css", error);
  std::ofstream(folder + "/web/css/bench.css", std::ios::binary) << SmallStyleSheet();
  std::string certFile = folder + "/host.cert";
  std::string keyFile = folder + "/host.key";
  if (!WriteSelfSignedCert(certFile, keyFile)) {
    fprintf(stderr, "serve: can't write the certificate into %s\n", folder.c_str());
    return 1;
  }
  chmod(keyFile.c_str(), 0600);
  CTlsServerContext tls;
  std::string tlsError;
  if (!tls.Load(certFile, keyFile, tlsError)) {
    fprintf(stderr, "serve: %s\n", tlsError.c_str());
    return 1;
  }

  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  BenchBackend backend;
  CHttpSite site(backend, folder + "/web");
  CListenerSwitchSet plainSwitches;
  CListenerSwitchSet tlsSwitches;
  HttpPortSetup plainSetup{&site, &plainSwitches, nullptr};
  HttpPortSetup tlsSetup{&site, &tlsSwitches, &tls};
  CHttpListener plain;
  CHttpListener secure;
  // The load generator's connections all come from 127.0.0.1.
  HttpLimits limits;
  limits.maxConnectionsPerAddress = 0;
  if (!plain.Start("127.0.0.1", 0, kWorkers, [&](CHttpConnection& c) { ServePlainConnection(c, plainSetup); }, limits) ||
      !secure.Start("127.0.0.1", 0, kWorkers, [&](CHttpConnection& c) { ServeTlsConnection(c, tlsSetup); }, limits)) {
    fprintf(stderr, "serve: can't listen on 127.0.0.1\n");
    return 1;
  }
  printf("plain %u\ntls %u\nready\n", plain.Port(), secure.Port());
  fflush(stdout);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_stop && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  plain.Shutdown();
  secure.Shutdown();
  return 0;
}

int FreePorts(int count) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length) != 0) {
      fprintf(stderr, "freeports: no free loopback port\n");
      return 1;
    }
    sockets.push_back(fd);  // held open until all are chosen, so the ports differ
    printf("%u\n", ntohs(sa.sin_port));
  }
  for (int fd : sockets) close(fd);
  return 0;
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct timeval tv = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One full handshake on a new connection. The client then sends close_notify and waits for
// the server to close, so the server's side of the handshake is counted as well.
bool OneHandshake(SSL_CTX* context, uint16_t port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(context);
  bool ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, "localhost") == 1 &&
            SSL_set1_host(ssl, "localhost") == 1 && SSL_connect(ssl) == 1;
  if (ok) {
    SSL_shutdown(ssl);
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  SSL_free(ssl);
  close(fd);
  return ok;
}

int Handshakes(uint16_t port, const std::string& certFile, int count, int threads) {
  signal(SIGPIPE, SIG_IGN);  // the measuring client only; a server that drops it is counted
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context || SSL_CTX_load_verify_locations(context, certFile.c_str(), nullptr) != 1) {
    fprintf(stderr, "handshakes: can't load %s\n", certFile.c_str());
    SSL_CTX_free(context);
    return 1;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);

  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(kHandshakeTimeLimitSeconds);
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&] {
      while (next.fetch_add(1) < count && std::chrono::steady_clock::now() < deadline)
        (OneHandshake(context, port) ? done : failed).fetch_add(1);
    });
  for (std::thread& client : clients) client.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SSL_CTX_free(context);
  printf("handshakes %d failed %d seconds %.3f rate %.1f\n", done.load(), failed.load(), seconds,
         seconds > 0 ? done.load() / seconds : 0.0);
  return 0;
}

int Usage() {
  fprintf(stderr,
          "usage: HttpBenchServer serve <folder> <seconds>\n"
          "       HttpBenchServer freeports <n>\n"
          "       HttpBenchServer handshakes <port> <cert file> <count> <threads>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "serve") return Serve(args[1], std::max(1, atoi(args[2].c_str())));
  if (args.size() == 2 && args[0] == "freeports") return FreePorts(std::clamp(atoi(args[1].c_str()), 1, 16));
  if (args.size() == 5 && args[0] == "handshakes") {
    int port = atoi(args[1].c_str());
    if (port <= 0 || port > 65535) return Usage();
    return Handshakes(static_cast<uint16_t>(port), args[2], std::clamp(atoi(args[3].c_str()), 1, 100000),
                      std::clamp(atoi(args[4].c_str()), 1, 64));
  }
  return Usage();
}
