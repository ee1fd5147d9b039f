// A stand-in for the central server in the connector's tests: a TLS listener on 127.0.0.1
// (a port the kernel picks) that answers each connector command as the test scripts it, and
// keeps every message it was sent. Its certificate names 127.0.0.1; point ConnectorHostCert at
// CertFile().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/tests/LoopbackTlsListener.h"
#include "testsupport/ScriptScope.h"
#include "testsupport/TestCert.h"

class ScriptedServer {
 public:
  // The velmo30 document to answer a command with, given its decoded message; an empty text
  // closes the connection without a reply.
  using Script = std::function<std::string(const std::string& command, const std::u16string& message)>;

  struct Request {
    std::string command;
    std::u16string message;
  };

  // concurrent: each connection is served on a thread of its own (a slow script then delays
  // only its own caller); otherwise one after another.
  explicit ScriptedServer(const std::string& folder, bool concurrent = false)
      : cert_(folder + "/stub.cert"), key_(folder + "/stub.key"), concurrent_(concurrent) {
    WriteSelfSignedCert(cert_, key_);
    listener_ = std::make_unique<LoopbackTlsListener>(cert_, key_, 64);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
  }

  uint16_t Port() const { return listener_->port(); }
  const std::string& CertFile() const { return cert_; }
  // The script answers until the scope returned ends (it may capture the test's locals declared
  // before it); after that a command is closed without a reply.
  ScriptScope SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    const uint64_t generation = ++generation_;
    return ScriptScope([this, generation] { EndScript(generation); });
  }
  // The next `count` connections are closed once their client's first bytes are read, before
  // any TLS answer: a server on its way down or up.
  void CloseBeforeTls(int count) { closeBeforeTls_ = count; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    for (const Request& r : Requests()) commands.push_back(r.command);
    return commands;
  }

  // The answers the real server gives.
  static std::string Answer(const std::string& command, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><" + command + ">" + inner + "</" + command +
           "></velmo30>\r\n";
  }
  static std::string ProcessAnswer(const std::string& word, const std::string& reason = "OK") {
    return Answer("process30", "<result id=\"x\" reason=\"" + reason + "\" pid=\"7\">" + word + "</result>");
  }
  static std::string StatusJobAnswer(const std::string& word) {
    return Answer("status_job", "<result>" + word + "</result>");
  }

 private:
  static bool Complete(const std::string& request) {
    const size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    const size_t at = request.find("Content-Length: ");
    if (at == std::string::npos || at > head) return true;
    return request.size() >= head + 4 + std::stoul(request.substr(at + 16));
  }
  // "<command>30=" and "\u" escapes back to the message.
  static std::u16string Decode(const std::string& body) {
    std::u16string message;
    size_t at = body.find('=');
    if (at == std::string::npos) return message;
    for (at = at + 1; at + 6 <= body.size() && body[at] == '\\' && body[at + 1] == 'u'; at += 6)
      message += static_cast<char16_t>(std::stoul(body.substr(at + 2, 4), nullptr, 16));
    return message;
  }
  void Serve(SSL* ssl) {
    std::string request;
    char buffer[16384];
    int got;
    while (!Complete(request) && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
      request.append(buffer, static_cast<size_t>(got));
    if (request.compare(0, 6, "POST /") != 0) return;
    const std::string command = request.substr(6, request.find(' ', 6) - 6);
    const size_t head = request.find("\r\n\r\n");
    const std::u16string message = Decode(head == std::string::npos ? std::string() : request.substr(head + 4));
    std::string document;
    {
      Script script;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({command, message});
        script = script_;
        ++running_;
      }
      if (script) document = script(command, message);
      script = nullptr;
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    idle_.notify_all();
    if (document.empty()) return;
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(document.size()) + "\r\n\r\n" + document;
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
  }
  // A later script stays; the calls under way, of whichever script, are waited for.
  void EndScript(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (generation_ == generation) script_ = nullptr;
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  void Run() {
    while (!stop_) {
      struct pollfd p = {listener_->fd(), POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int client = accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      struct timeval tv = {30, 0};  // a generous bound on a request's arrival
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (closeBeforeTls_ > 0) {
        --closeBeforeTls_;
        // Read first: unread bytes would make the close a reset, not the plain end sought here.
        char hello[4096];
        struct pollfd in = {client, POLLIN, 0};
        if (poll(&in, 1, 5000) == 1) recv(client, hello, sizeof hello, 0);
        close(client);
        continue;
      }
      if (concurrent_)
        workers_.emplace_back([this, client] { Connection(client); });
      else
        Connection(client);
    }
  }
  void Connection(int client) {
    SSL* ssl = SSL_new(listener_->ctx());
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      Serve(ssl);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(client);
  }

  std::string cert_, key_;
  std::unique_ptr<LoopbackTlsListener> listener_;
  bool concurrent_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> closeBeforeTls_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;  // of the acceptor thread only
  std::mutex mutex_;
  std::condition_variable idle_;  // running_ fell
  Script script_;
  uint64_t generation_ = 0;  // of script_, counted per SetScript
  int running_ = 0;          // script calls under way
  std::vector<Request> requests_;
};
