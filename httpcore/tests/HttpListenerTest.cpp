#include "httpcore/HttpListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <chrono>
#include <memory>
#include <vector>

#include "testsupport/TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Greets each connection once the gate opens (or the listener stops), then closes it.
struct GatedGreeter {
  std::atomic<bool> open{false};
  void Serve(CHttpConnection& c) {
    while (!open.load() && !c.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.Send("hello", 5);
  }
};

// Reads what clients send while they keep the connection, as a request loop would.
void ServeUntilClosed(CHttpConnection& c) {
  char buffer[256];
  while (c.WaitForData()) {
    if (c.Receive(buffer, sizeof buffer) <= 0) return;
  }
}

TEST(HttpListenerTest, TwentyFirstWaitingConnectionIsQueuedNotRefused) {
  GatedGreeter greeter;
  CHttpListener listener;
  HttpLimits limits;
  limits.maxConnectionsPerAddress = 0;  // every client comes from 127.0.0.1
  ASSERT_TRUE(listener.Start("127.0.0.1", 0, 2, [&](CHttpConnection& c) { greeter.Serve(c); }, limits));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 2 + kSocketQueueSize + 1; ++i) {
    clients.push_back(std::make_unique<RawClient>(listener.Port()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  ASSERT_TRUE(WaitUntil([&] { return listener.BusyWorkers() == 2 && listener.QueuedSockets() == kSocketQueueSize; }));
  // The last one waits in the backlog: the acceptor blocks on the full queue.
  EXPECT_EQ(kSocketQueueSize, listener.QueuedSockets());
  EXPECT_EQ("", clients.back()->ReadSome(100));

  greeter.open = true;
  for (auto& client : clients) EXPECT_EQ("hello", client->ReadAll());
  EXPECT_TRUE(listener.Shutdown());
}

// Over its address's cap a connection is refused; on a plain port it is told so in HTTP.
TEST(HttpListenerTest, ConnectionsOverTheAddressCapAreRefused) {
  for (bool reply : {false, true}) {
    GatedGreeter greeter;
    CHttpListener listener;
    HttpLimits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.plainRefusalReply = reply;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, 4, [&](CHttpConnection& c) { greeter.Serve(c); }, limits));
    RawClient first(listener.Port(), "127.0.0.20"), second(listener.Port(), "127.0.0.20");
    ASSERT_TRUE(WaitUntil([&] { return listener.BusyWorkers() == 2; }));
    RawClient third(listener.Port(), "127.0.0.20");
    const std::string refused = third.ReadAll();
    if (reply)
      EXPECT_EQ(0u, refused.find("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    else
      EXPECT_EQ("", refused);
    // Another address is still served.
    RawClient other(listener.Port(), "127.0.0.21");
    greeter.open = true;
    EXPECT_EQ("hello", other.ReadAll());
    EXPECT_EQ("hello", first.ReadAll());
    EXPECT_TRUE(listener.Shutdown());
  }
}

// While every worker serves a slow handler, the pool grows up to its most: connections that
// wait are served at once instead of after the slow ones, none is refused or reset; the workers
// added leave again once idle.
TEST(HttpListenerTest, BusyWorkersGrowThePoolAndNoConnectionIsReset) {
  for (int most : {0, 40}) {
    CHttpListener listener;
    HttpLimits limits;
    limits.maxConnectionsPerAddress = 0;
    limits.maxWorkers = most;
    limits.extraWorkerIdleMs = 200;
    ASSERT_TRUE(listener.Start("127.0.0.1", 0, 2, [](CHttpConnection& c) {
      char buffer[16];
      c.Receive(buffer, sizeof buffer);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a handler that waits
      c.Send("done", 4);
    }, limits));
    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 30; ++i) {
      clients.push_back(std::make_unique<RawClient>(listener.Port()));
      ASSERT_TRUE(clients.back()->Connected());
      clients.back()->Send("x");
    }
    for (auto& client : clients) {
      errno = 0;
      EXPECT_EQ("done", client->ReadAll()) << most;
      EXPECT_NE(errno, ECONNRESET) << most;
    }
    const auto took = Clock::now() - start;
    if (most == 0) {
      EXPECT_GE(took, std::chrono::milliseconds(300 * 30 / 2));  // two at a time, in turn
      EXPECT_EQ(listener.MostWorkers(), 2);
    } else {
      EXPECT_GE(listener.MostWorkers(), 20);
      EXPECT_TRUE(WaitUntil([&] { return listener.RunningWorkers() == 2; }, 10000));
    }
    EXPECT_EQ(listener.RefusedConnections(), 0);
    EXPECT_TRUE(listener.Shutdown());
  }
}

// A connection the server ends while the client still sends (a request in flight on a kept
// connection) meets the end of the connection, not a reset: what it sends is read away until it
// closes too.
TEST(HttpListenerTest, AClosedConnectionIsEndedInOrderNotReset) {
  CHttpListener listener;
  ASSERT_TRUE(listener.Start("127.0.0.1", 0, 1, [](CHttpConnection& c) {
    char buffer[4];
    c.Receive(buffer, 1);  // reads one byte of the request, answers and ends
    c.Send("bye", 3);
  }));
  for (int round = 0; round < 5; ++round) {
    RawClient client(listener.Port());
    client.Send("a");
    EXPECT_EQ("bye", client.ReadSome(5000)) << round;
    // The next request, sent as the server closes.
    client.Send(std::string(4000, 'b'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send(std::string(4000, 'c'));
    char c;
    errno = 0;
    const ssize_t got = recv(client.Fd(), &c, 1, 0);
    EXPECT_EQ(got, 0) << round << " " << strerror(errno);
  }
  listener.Shutdown();
}

TEST(HttpListenerTest, QueueWrapsAroundAfterManyConnections) {
  CHttpListener listener;
  ASSERT_TRUE(listener.Start("127.0.0.1", 0, 1, [](CHttpConnection& c) { c.Send("x", 1); }));
  for (int i = 0; i < 45; ++i) {
    RawClient client(listener.Port());
    EXPECT_EQ("x", client.ReadAll()) << i;
  }
  listener.Shutdown();
}

// Idle and stalled clients would otherwise hold the stop for ever; the bound only ends a hang.
TEST(HttpListenerTest, StopsWithIdleStalledAndQueuedClients) {
  CHttpListener listener;
  HttpLimits limits;
  limits.keepAliveIdleMs = 0;  // idle clients would be kept for ever
  limits.headTimeoutMs = limits.readTimeoutMs = 600000;  // and so would the stalled one
  ASSERT_TRUE(listener.Start("127.0.0.1", 0, 3, ServeUntilClosed, limits));
  RawClient idle(listener.Port());
  RawClient stalled(listener.Port());
  stalled.Send("GET /index.html HTTP/1.1\r\nHost:");  // never finishes its head
  RawClient third(listener.Port());
  RawClient queued(listener.Port());  // no worker left for it
  ASSERT_TRUE(WaitUntil([&] { return listener.BusyWorkers() == 3 && listener.QueuedSockets() == 1; }));

  auto start = Clock::now();
  EXPECT_TRUE(listener.Shutdown());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(idle.ClosedWithin(10000));
  EXPECT_TRUE(stalled.ClosedWithin(10000));
  EXPECT_TRUE(queued.ClosedWithin(10000));
  EXPECT_FALSE(listener.Shutdown());
}

TEST(HttpListenerTest, ReadTimeOutFreesTheWorkerOfAStalledClient) {
  CHttpListener listener;
  HttpLimits limits;
  limits.readTimeoutMs = 200;
  limits.keepAliveIdleMs = 200;
  std::atomic<int> served{0};
  ASSERT_TRUE(listener.Start(
      "127.0.0.1", 0, 1,
      [&](CHttpConnection& c) {
        char buffer[16];
        while (c.Receive(buffer, sizeof buffer) > 0) {
        }
        ++served;
      },
      limits));
  RawClient stalled(listener.Port());
  stalled.Send("GET");
  EXPECT_TRUE(stalled.ClosedWithin(3000));
  EXPECT_TRUE(WaitUntil([&] { return served.load() == 1; }));
  listener.Shutdown();
}

TEST(HttpListenerTest, PortInUseFailsToStart) {
  CHttpListener first;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, 1, ServeUntilClosed));
  CHttpListener second;
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), 1, ServeUntilClosed));
  EXPECT_FALSE(second.IsRunning());
  EXPECT_FALSE(second.Shutdown());
  EXPECT_TRUE(first.Shutdown());
}

}  // namespace
