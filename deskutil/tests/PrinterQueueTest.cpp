#include "deskutil/PrinterQueueSource.h"

#include "platform/tests/helper/TestFolders.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class FakeQueues : public PrinterQueueSource {
 public:
  std::map<std::u16string, int> counts;
  std::vector<std::u16string> asked;
  bool QueuedJobCount(const std::u16string& printer, int& count) override {
    asked.push_back(printer);
    auto it = counts.find(printer);
    if (it == counts.end()) return false;
    count = it->second;
    return true;
  }
};

}  // namespace

TEST(PrinterQueueTest, BusyUnlessTheQueueIsKnownToBeEmpty) {
  FakeQueues queues;
  queues.counts[u"Empty"] = 0;
  queues.counts[u"Busy"] = 3;
  ScopedPrinterQueueSource installed(queues);
  struct Case {
    const char16_t* printer;
    bool hasJobs;
  } cases[] = {
      {u"Empty", false},
      {u"Busy", true},
      {u"Unknown", true},  // cannot be asked
      {u"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrinterHasJobs(c.printer), c.hasJobs) << testing::PrintToString(std::u16string(c.printer));
  EXPECT_EQ(queues.asked, (std::vector<std::u16string>{u"Empty", u"Busy", u"Unknown"}));
}

// The print server's back end with no print server at the other end, and with names that no
// CUPS queue can have: both cannot be asked.
TEST(PrinterQueueTest, CupsWithoutAServerCannotBeAsked) {
  TestFolder folder;
  CupsPrinterQueueSource cups(folder / "no-cupsd.sock");
  for (const char16_t* name : {u"Office", u"../admin", u"a b", u"\\\\srv\\Office", u"x#y", u""}) {
    int count = -5;
    EXPECT_FALSE(cups.QueuedJobCount(name, count)) << testing::PrintToString(std::u16string(name));
    EXPECT_EQ(count, -5);
  }
  ScopedPrinterQueueSource installed(cups);
  EXPECT_TRUE(PrinterHasJobs(u"Office"));
}

namespace {

// A print server on 127.0.0.1 that answers Get-Printer-Attributes from a table of queue counts,
// one connection after another, until it has served `connections` or waited 10 s for one.
class FakeIppServer {
 public:
  FakeIppServer(std::map<std::string, int> counts, int connections) : counts_(std::move(counts)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        Serve(client);
        close(client);
      }
    });
  }
  ~FakeIppServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // The printer-uri of each request, in order (read after the server thread ended).
  const std::vector<std::string>& uris() {
    if (thread_.joinable()) thread_.join();
    return uris_;
  }

 private:
  struct Buffer {
    std::string data;
    size_t pos = 0;
  };
  static ssize_t ReadBuffer(void* ctx, ipp_uchar_t* out, size_t n) {
    Buffer* b = static_cast<Buffer*>(ctx);
    n = std::min(n, b->data.size() - b->pos);
    std::memcpy(out, b->data.data() + b->pos, n);
    b->pos += n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t WriteBuffer(void* ctx, ipp_uchar_t* in, size_t n) {
    static_cast<Buffer*>(ctx)->data.append(reinterpret_cast<const char*>(in), n);
    return static_cast<ssize_t>(n);
  }

  void Serve(int client) {
    timeval timeout{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string in;
    char chunk[4096];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) return;
      in.append(chunk, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, headEnd);
    size_t lengthAt = head.find("Content-Length:");
    if (lengthAt == std::string::npos) return;
    size_t length = std::stoul(head.substr(lengthAt + 15));
    if (head.find("100-continue") != std::string::npos) Send(client, "HTTP/1.1 100 Continue\r\n\r\n");
    Buffer body{in.substr(headEnd + 4), 0};
    while (body.data.size() < length) {
      ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) return;
      body.data.append(chunk, static_cast<size_t>(n));
    }

    ipp_t* request = ippNew();
    if (ippReadIO(&body, ReadBuffer, 1, nullptr, request) != IPP_STATE_DATA) {
      ippDelete(request);
      return;
    }
    ipp_attribute_t* uriAttr = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
    std::string uri = uriAttr ? ippGetString(uriAttr, 0, nullptr) : "";
    uris_.push_back(uri);
    ipp_t* response = ippNew();
    ippSetVersion(response, 2, 0);
    ippSetRequestId(response, ippGetRequestId(request));
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    std::string queue = uri.substr(uri.rfind('/') + 1);
    auto it = counts_.find(queue);
    if (ippGetOperation(request) != IPP_OP_GET_PRINTER_ATTRIBUTES || it == counts_.end()) {
      ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
    } else {
      ippSetStatusCode(response, IPP_STATUS_OK);
      ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "queued-job-count", it->second);
    }
    Buffer out;
    ippWriteIO(&out, WriteBuffer, 1, nullptr, response);
    ippDelete(response);
    ippDelete(request);
    Send(client, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                     std::to_string(out.data.size()) + "\r\nConnection: close\r\n\r\n" + out.data);
  }
  static void Send(int client, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(client, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::map<std::string, int> counts_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> uris_;
};

}  // namespace

TEST(PrinterQueueTest, CupsQueuedJobCountOverIpp) {
  FakeIppServer server({{"Office", 2}, {"Idle", 0}, {"Kopierer_S%C3%BCd", 1}}, 4);
  ASSERT_GT(server.port(), 0);
  CupsPrinterQueueSource cups("127.0.0.1", server.port());
  struct Case {
    const char16_t* printer;
    bool asked;
    int count;
  } cases[] = {
      {u"Office", true, 2},
      {u"Idle", true, 0},
      {u"Nowhere", false, -5},  // the server knows no such queue
      {u"Kopierer_S\u00fcd", true, 1},  // UTF-8, percent-encoded in the URI
  };
  for (const Case& c : cases) {
    int count = -5;
    EXPECT_EQ(cups.QueuedJobCount(c.printer, count), c.asked) << testing::PrintToString(std::u16string(c.printer));
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(server.uris(), (std::vector<std::string>{"ipp://localhost/printers/Office", "ipp://localhost/printers/Idle",
                                                     "ipp://localhost/printers/Nowhere",
                                                     "ipp://localhost/printers/Kopierer_S%C3%BCd"}));
}
