// A connector's command endpoint for the server's tests: TLS on 127.0.0.1 with a certificate
// made here, one request per connection, kept, answered with a canned reply. It can be stopped
// and started again on the same port.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "httpcore/SocketIo.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "common/StringUtil.h"
#include "common/TlsSocket.h"

class TestConnector {
 public:
  // Writes its certificate as folder/connectors/localhost.cert, where the server pins it.
  explicit TestConnector(const std::string& folder) {
    std::filesystem::create_directories(folder + "/connectors");
    WriteSelfSignedCert(folder + "/connectors/localhost.cert", folder + "/connector.key");
    std::string error;
    tls_.Load(folder + "/connectors/localhost.cert", folder + "/connector.key", error);
  }
  ~TestConnector() { Stop(); }

  // Listens on the port (0: a free one); the port.
  uint16_t Start(uint16_t port = 0) {
    listener_ = std::make_unique<CHttpListener>();
    listener_->Start("127.0.0.1", port, 2, [this](CHttpConnection& c) { Serve(c); });
    return listener_->Port();
  }
  void Stop() {
    if (listener_) listener_->Shutdown();
    listener_.reset();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The form value of a request's body, decoded back to wide text.
  static std::u16string Field(const std::string& request, const std::string& command) {
    const size_t at = request.find("\r\n\r\n" + command + "=");
    if (at == std::string::npos) return u"<no body>";
    return UnescapeUnicode(request.substr(at + 4 + command.size() + 1));
  }
  // Body bytes received by all requests, kept or not.
  uint64_t BodyBytes() const { return bodyBytes_.load(); }
  std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<velmo30><result>ok</result></velmo30>";
  // Off: a request's body is counted and dropped, and only its head kept (large messages).
  bool keepBodies = true;

 private:
  void Serve(CHttpConnection& c) {
    auto context = tls_.Get();
    SSL* ssl = SSL_new(context.get());
    AttachSocket(ssl, c.socket);
    c.tls = ssl;
    // A generous bound on the handshake: a busy machine still meets it.
    if (DriveTls(ssl, c.socket, [ssl] { return SSL_accept(ssl); }, 60000, &c.listener->stop, nullptr) == 1) {
      std::string request;
      char buffer[16384];
      int64_t got;
      uint64_t dropped = 0;
      while (request.find("\r\n\r\n") == std::string::npos || !BodyComplete(request, dropped)) {
        if ((got = c.Receive(buffer, sizeof buffer)) <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
        const size_t end = request.find("\r\n\r\n");
        if (!keepBodies && end != std::string::npos) {
          dropped += request.size() - end - 4;
          request.resize(end + 4);
        }
      }
      const size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) bodyBytes_ += dropped + request.size() - end - 4;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      c.Send(reply.data(), static_cast<int32_t>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    c.tls = nullptr;
  }
  static bool BodyComplete(const std::string& request, uint64_t dropped) {
    const size_t at = request.find("Content-Length: ");
    const size_t end = request.find("\r\n\r\n");
    if (at == std::string::npos) return true;
    return dropped + request.size() >= end + 4 + std::stoull(request.substr(at + 16));
  }

  CTlsServerContext tls_;
  std::unique_ptr<CHttpListener> listener_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<uint64_t> bodyBytes_{0};
};
