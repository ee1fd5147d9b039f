// A loopback HTTPS receiver of web-push requests for the tests: it serves a certificate of its
// own (the caller's CA file), takes each request whole and answers 201 (or the status it was
// given, after the delay it was given; a receiver going away cuts the delay short). It decrypts what it got
// with the subscription's private key and checks the VAPID token, as a browser's push service
// and the browser together would. It stops after the requests it was told to expect, or after
// half a minute without a request (a generous bound that a busy machine still meets).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "Kestrum/notifier/WebPush.h"
#include "common/TlsSocket.h"

struct ReceivedPush {
  std::string requestLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class PushReceiver {
 public:
  // maxTlsVersion, when not 0, is the newest protocol served (older ones are then allowed).
  // certOf, when given, lends its certificate, so one CA file trusts both.
  explicit PushReceiver(int expected, int status = 201, int delayMs = 0, int maxTlsVersion = 0,
                        const PushReceiver* certOf = nullptr)
      : expected_(expected), status_(status), delayMs_(delayMs) {
    if (certOf) {
      CopyFile(certOf->folder_.Path("cert.pem"), folder_.Path("cert.pem"));
      CopyFile(certOf->folder_.Path("key.pem"), folder_.Path("key.pem"));
    } else {
      WriteSelfSignedCert(folder_.Path("cert.pem"), folder_.Path("key.pem"));
    }
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (maxTlsVersion != 0) {
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_, maxTlsVersion);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    }
    SSL_CTX_use_certificate_file(ctx_, folder_.Path("cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, folder_.Path("key.pem").c_str(), SSL_FILETYPE_PEM);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 8);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~PushReceiver() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      leaving_ = true;
    }
    wake_.notify_all();
    Join();
    close(listen_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  std::string CaFile() const { return folder_.Path("cert.pem"); }
  const std::vector<ReceivedPush>& Received() {
    Join();
    return received_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    while (static_cast<int>(received_.size()) < expected_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      timeval tv{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      // A client that gave up must not end the test with SIGPIPE.
      AttachSocket(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string data;
        char buf[4096];
        size_t headEnd = std::string::npos, want = 0;
        for (;;) {
          if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          data.append(buf, static_cast<size_t>(n));
          if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            size_t at = Lower(data.substr(0, headEnd)).find("content-length:");
            if (at != std::string::npos) want = std::stoul(data.substr(at + 15));
          }
        }
        if (headEnd != std::string::npos) {
          ReceivedPush r;
          size_t eol = data.find("\r\n");
          r.requestLine = data.substr(0, eol);
          size_t pos = eol + 2;
          while (pos < headEnd) {
            size_t e = data.find("\r\n", pos);
            std::string line = data.substr(pos, e - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
              std::string value = line.substr(colon + 1);
              while (!value.empty() && value[0] == ' ') value.erase(0, 1);
              r.headers[Lower(line.substr(0, colon))] = value;
            }
            pos = e + 2;
          }
          r.body = data.substr(headEnd + 4);
          received_.push_back(std::move(r));
          {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(delayMs_), [this] { return leaving_; });
          }
          const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                     " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        } else {
          received_.push_back({});
        }
        SSL_shutdown(ssl);
      } else {
        received_.push_back({});  // a handshake the client gave up
      }
      SSL_free(ssl);
      close(fd);
    }
  }
  static void CopyFile(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = fopen(to.c_str(), "wb");
    char buf[4096];
    size_t n;
    while (in && out && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    if (in) fclose(in);
    if (out) fclose(out);
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  }

  TempFolder folder_;
  int expected_;
  int status_;
  int delayMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool leaving_ = false;  // guarded by mutex_
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<ReceivedPush> received_;
};

// The browser's side.
namespace push_test {

inline std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}
inline std::string Expand(std::string_view prk, std::string info, size_t n) { return Hmac(prk, info + '\x01').substr(0, n); }

// ECDH of the subscription's private key with the sender's point, through a one-off message
// to ourselves: the shared secret is what both sides derive.
inline std::string SharedSecret(const CPushKey& own, const std::string& peerPoint) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(peerPoint.data()), peerPoint.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* peer = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(from);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.get(), nullptr);
  std::string secret(32, '\0');
  size_t len = secret.size();
  bool ok = peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(secret.data()), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  return ok ? secret : std::string();
}

inline bool OpenGcm(std::string_view key, std::string_view nonce, std::string_view sealed, std::string& plain) {
  if (sealed.size() < 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  plain.assign(sealed.size() - 16, '\0');
  int len = 0, fin = 0;
  std::string tag(sealed.substr(sealed.size() - 16));
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(sealed.data()),
                              static_cast<int>(sealed.size() - 16)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// RFC 8291 on the receiving side: the plaintext, or "" with ok false.
inline bool DecryptAes128gcm(const CPushKey& ua, const std::string& auth, const std::string& body, std::string& out) {
  if (body.size() < 86 + 16 || static_cast<unsigned char>(body[20]) != 65) return false;
  std::string salt = body.substr(0, 16), asPublic = body.substr(21, 65);
  std::string ecdh = SharedSecret(ua, asPublic);
  std::string ikm = Expand(Hmac(auth, ecdh), std::string("WebPush: info") + '\0' + ua.PublicPoint() + asPublic, 32);
  std::string prk = Hmac(salt, ikm);
  std::string cek = Expand(prk, std::string("Content-Encoding: aes128gcm") + '\0', 16);
  std::string nonce = Expand(prk, std::string("Content-Encoding: nonce") + '\0', 12);
  std::string plain;
  if (!OpenGcm(cek, nonce, std::string_view(body).substr(86), plain) || plain.empty() || plain.back() != '\x02')
    return false;
  plain.pop_back();
  out = plain;
  return true;
}

// The draft form: salt and sender key come in headers, two bytes of padding length lead.
inline bool DecryptAesgcm(const CPushKey& ua, const std::string& auth, const std::string& salt,
                          const std::string& asPublic, const std::string& body, std::string& out) {
  std::string ecdh = SharedSecret(ua, asPublic);
  std::string ikm = Expand(Hmac(auth, ecdh), std::string("Content-Encoding: auth") + '\0', 32);
  std::string context = std::string("P-256") + '\0' + std::string("\0\x41", 2) + ua.PublicPoint() +
                        std::string("\0\x41", 2) + asPublic;
  std::string prk = Hmac(salt, ikm);
  std::string cek = Expand(prk, std::string("Content-Encoding: aesgcm") + '\0' + context, 16);
  std::string nonce = Expand(prk, std::string("Content-Encoding: nonce") + '\0' + context, 12);
  std::string plain;
  if (!OpenGcm(cek, nonce, body, plain) || plain.size() < 2) return false;
  size_t pad = (static_cast<unsigned char>(plain[0]) << 8) | static_cast<unsigned char>(plain[1]);
  if (plain.size() < 2 + pad) return false;
  out = plain.substr(2 + pad);
  return true;
}

// Checks an ES256 token against the public point; gives its claims text.
inline bool VerifyToken(const std::string& token, const std::string& point, std::string& claims) {
  size_t d1 = token.find('.'), d2 = token.rfind('.');
  if (d1 == std::string::npos || d2 == d1) return false;
  std::string header, sig;
  if (!Base64UrlDecode(token.substr(0, d1), header) || header != "{\"alg\":\"ES256\",\"typ\":\"JWT\"}") return false;
  if (!Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), claims) || !Base64UrlDecode(token.substr(d2 + 1), sig) ||
      sig.size() != 64)
    return false;
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(from);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string input = token.substr(0, d2);
  bool ok = key && der && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, static_cast<size_t>(derLen), reinterpret_cast<const unsigned char*>(input.data()),
                             input.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  return ok;
}

}  // namespace push_test
