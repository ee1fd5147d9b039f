#include "Kestrum/notifier/WebPush.h"

#include <netdb.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/StringUtil.h"
#include "common/TlsSocket.h"

namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// HKDF-Expand of at most one block, as every length here is.
std::string HkdfExpand(std::string_view prk, std::string_view info, size_t length) {
  std::string t = HmacSha256(prk, std::string(info) + '\x01');
  return t.substr(0, length);
}

bool Ecdh(const CPushKey& own, std::string_view peerPoint, std::string& secret) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return false;
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, peerPoint.data(), peerPoint.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  if (!params) return false;
  PkeyCtx fromCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* peer = nullptr;
  bool ok = fromCtx && EVP_PKEY_fromdata_init(fromCtx.get()) == 1 &&
            EVP_PKEY_fromdata(fromCtx.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  CPushKey peerKey(peer);
  if (!ok) return false;
  PkeyCtx check(EVP_PKEY_CTX_new(peerKey.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
    return false;
  secret.resize(len);
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) != 1) return false;
  secret.resize(len);
  return true;
}

bool AesGcm128(std::string_view key, std::string_view nonce, std::string_view plain, std::string& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  std::string cipher(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16,
                                reinterpret_cast<unsigned char*>(cipher.data()) + len + fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  cipher.resize(static_cast<size_t>(len + fin) + 16);
  out = std::move(cipher);
  return true;
}

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t len = 0;
  return key && EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1 &&
         (std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0);
}

std::string Be16(size_t v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string s = Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

bool Base64UrlDecode(std::string_view text, std::string& bytes) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  if (s.size() % 4 == 1) return false;
  bytes = Base64Decode(s);
  return true;
}

bool ParsePushSubscription(std::string_view json, PushSubscriptionInfo& info) {
  info = {};
  if (json.size() > kMaxPushSubscriptionSize) return false;
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto text = [](const rapidjson::Value& obj, const char* name) -> std::string {
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  info.endpoint = text(doc, "endpoint");
  auto keys = doc.FindMember("keys");
  if (keys != doc.MemberEnd() && keys->value.IsObject()) {
    info.p256dh = text(keys->value, "p256dh");
    info.auth = text(keys->value, "auth");
  }
  return true;
}

bool ParsePushEndpoint(std::string_view url, PushEndpoint& ep) {
  constexpr std::string_view scheme = "https://";
  if (url.size() > kMaxPushEndpointSize || url.substr(0, scheme.size()) != scheme) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  size_t slash = url.find('/', scheme.size());
  if (slash == std::string_view::npos) return false;
  std::string_view authority = url.substr(scheme.size(), slash - scheme.size());
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority, digits;
  bool hasPort = false;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    hasPort = !rest.empty();
    if (hasPort) digits = rest.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    digits = authority.substr(colon + 1);
    hasPort = true;
  }
  uint32_t port = 443;
  if (hasPort) {
    if (digits.empty() || digits.size() > 5) return false;
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  if (host.empty() || port == 0 || port > 65535) return false;
  ep.host = std::string(host);
  ep.port = static_cast<uint16_t>(port);
  ep.path = std::string(url.substr(slash));
  ep.audience = std::string(url.substr(0, slash));
  return true;
}

CPushKey::~CPushKey() { EVP_PKEY_free(key_); }

CPushKey& CPushKey::operator=(CPushKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

CPushKey CPushKey::LoadPrivatePem(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  CPushKey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  if (!IsP256(key.get())) return {};
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_check(ctx.get()) != 1) return {};
  return key;
}

CPushKey CPushKey::LoadPublicPem(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  CPushKey key(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  fclose(f);
  if (!IsP256(key.get())) return {};
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_public_check(ctx.get()) != 1) return {};
  return key;
}

CPushKey CPushKey::FromPrivateScalar(std::string_view scalar) {
  BIGNUM* priv = BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()), nullptr);
  if (!priv) return {};
  // The public point from the scalar.
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* pub = group ? EC_POINT_new(group) : nullptr;
  std::string point(65, '\0');
  bool ok = pub && EC_POINT_mul(group, pub, priv, nullptr, nullptr, nullptr) == 1 &&
            EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(point.data()),
                               point.size(), nullptr) == 65;
  EC_POINT_free(pub);
  EC_GROUP_free(group);
  EVP_PKEY* key = nullptr;
  if (ok) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    OSSL_PARAM_BLD_free(bld);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1)
      key = nullptr;
    OSSL_PARAM_free(params);
  }
  BN_clear_free(priv);
  return CPushKey(key);
}

CPushKey CPushKey::Generate() { return CPushKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

std::string CPushKey::PublicPoint() const {
  if (!key_) return {};
  unsigned char buf[133];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &len) != 1 ||
      len != 65 || buf[0] != 4)
    return {};
  return std::string(reinterpret_cast<char*>(buf), len);
}

std::string MakeVapidToken(const CPushKey& key, const std::string& audience, const std::string& subject,
                           time_t expires) {
  if (!key) return {};
  auto jsonText = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) continue;
      out += c;
    }
    return out + "\"";
  };
  std::string header = Base64UrlEncode("{\"alg\":\"ES256\",\"typ\":\"JWT\"}");
  std::string claims = Base64UrlEncode("{\"aud\":" + jsonText(audience) + ",\"exp\":" +
                                       std::to_string(static_cast<long long>(expires)) + ",\"sub\":" +
                                       jsonText(subject) + "}");
  std::string input = header + "." + claims;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  std::string der;
  bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    der.resize(len);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len,
                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    der.resize(len);
  }
  EVP_MD_CTX_free(md);
  if (!ok) return {};
  // JWS wants r and s as two 32-byte numbers, not the DER sequence.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return {};
  std::string raw(64, '\0');
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  ok = BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
       BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return {};
  return input + "." + Base64UrlEncode(raw);
}

bool EncryptPushMessage(PushEncoding encoding, std::string_view uaPublic, std::string_view authSecret,
                        std::string_view plaintext, PushMessage& out, const CPushKey* sender, std::string_view salt) {
  if (uaPublic.size() != 65 || authSecret.size() != 16) return false;
  CPushKey fresh;
  if (!sender) {
    fresh = CPushKey::Generate();
    sender = &fresh;
  }
  std::string asPublic = sender->PublicPoint();
  if (asPublic.size() != 65) return false;
  std::string saltBytes(salt);
  if (saltBytes.empty()) {
    saltBytes.resize(16);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(saltBytes.data()), 16) != 1) return false;
  }
  if (saltBytes.size() != 16) return false;
  std::string ecdh;
  if (!Ecdh(*sender, uaPublic, ecdh)) return false;
  std::string cek, nonce, record, cipher;
  if (encoding == PushEncoding::Aes128gcm) {
    if (plaintext.size() > 4096 - 16 - 1 - 86) return false;  // one record
    std::string prkKey = HmacSha256(authSecret, ecdh);
    std::string keyInfo = std::string("WebPush: info") + '\0' + std::string(uaPublic) + asPublic;
    std::string ikm = HkdfExpand(prkKey, keyInfo, 32);
    std::string prk = HmacSha256(saltBytes, ikm);
    cek = HkdfExpand(prk, std::string("Content-Encoding: aes128gcm") + '\0', 16);
    nonce = HkdfExpand(prk, std::string("Content-Encoding: nonce") + '\0', 12);
    record = std::string(plaintext) + '\x02';
    if (!AesGcm128(cek, nonce, record, cipher)) return false;
    std::string head = saltBytes;
    head += std::string{'\0', '\0', '\x10', '\0'};  // record size 4096
    head += static_cast<char>(65);
    head += asPublic;
    out.body = head + cipher;
  } else {
    if (plaintext.size() > 4096 - 16 - 2) return false;
    std::string prkAuth = HmacSha256(authSecret, ecdh);
    std::string ikm = HkdfExpand(prkAuth, std::string("Content-Encoding: auth") + '\0', 32);
    std::string context = std::string("P-256") + '\0' + Be16(65) + std::string(uaPublic) + Be16(65) + asPublic;
    std::string prk = HmacSha256(saltBytes, ikm);
    cek = HkdfExpand(prk, std::string("Content-Encoding: aesgcm") + '\0' + context, 16);
    nonce = HkdfExpand(prk, std::string("Content-Encoding: nonce") + '\0' + context, 12);
    record = std::string("\0\0", 2) + std::string(plaintext);  // no padding
    if (!AesGcm128(cek, nonce, record, cipher)) return false;
    out.body = cipher;
  }
  out.salt = saltBytes;
  out.senderPublic = asPublic;
  return true;
}

std::vector<std::pair<std::string, std::string>> PushRequestHeaders(const PushOptions& options,
                                                                   const PushMessage& message,
                                                                   const std::string& token,
                                                                   const std::string& serverPublic) {
  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("TTL", std::to_string(options.ttlSeconds));
  h.emplace_back("Content-Type", "application/octet-stream");
  if (options.encoding == PushEncoding::Aes128gcm) {
    h.emplace_back("Content-Encoding", "aes128gcm");
    h.emplace_back("Authorization", "vapid t=" + token + ", k=" + Base64UrlEncode(serverPublic));
  } else {
    h.emplace_back("Content-Encoding", "aesgcm");
    h.emplace_back("Encryption", "salt=" + Base64UrlEncode(message.salt));
    h.emplace_back("Crypto-Key",
                   "dh=" + Base64UrlEncode(message.senderPublic) + ";p256ecdsa=" + Base64UrlEncode(serverPublic));
    h.emplace_back("Authorization", "WebPush " + token);
  }
  return h;
}

namespace {

// Waits for the socket within the deadline; false on time-out, cancellation or failure.
bool Wait(int fd, bool read, int64_t deadline, const std::atomic<bool>* cancel) {
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0 || (cancel && *cancel)) return false;
    // A cancellable wait looks at its flag every 100 ms.
    if (cancel) left = std::min<int64_t>(left, 100);
    pollfd p{fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    return n > 0;
  }
}

// Posts the request over TLS and gives the answer's status, -1 on failure.
int PostOverTls(const PushEndpoint& ep, const std::string& request, const PushOptions& options) {
  const std::string& caFile = options.caFile;
  const std::atomic<bool>* cancel = options.cancel;
  const int64_t deadline = NowMs() + options.timeoutMs;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(ep.host.c_str(), std::to_string(ep.port).c_str(), &hints, &res) != 0 || !res) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      close(fd);
      fd = -1;
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (!Wait(fd, false, deadline, cancel) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) return -1;
  // The context is complete before the connection is made of it: a connection copies the
  // context's protocol range and trust when it is created.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  int status = -1;
  do {
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) break;
    if ((caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr)) != 1)
      break;
    ssl = SSL_new(ctx);
    if (!ssl) break;
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    in6_addr ip6{};
    in_addr ip4{};
    bool isIp = inet_pton(AF_INET, ep.host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, ep.host.c_str(), &ip6) == 1;
    if (isIp) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ep.host.c_str()) != 1) break;
    } else if (SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1 || SSL_set1_host(ssl, ep.host.c_str()) != 1) {
      break;
    }
    if (!AttachSocket(ssl, fd)) break;
    bool ok = false;
    for (;;) {
      int rc = SSL_connect(ssl);
      if (rc == 1) {
        ok = true;
        break;
      }
      int e = SSL_get_error(ssl, rc);
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !Wait(fd, e == SSL_ERROR_WANT_READ, deadline, cancel)) break;
    }
    if (!ok) break;
    size_t sent = 0;
    while (ok && sent < request.size()) {
      int n = SSL_write(ssl, request.data() + sent, static_cast<int>(request.size() - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      int e = SSL_get_error(ssl, n);
      ok = (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && Wait(fd, e == SSL_ERROR_WANT_READ, deadline, cancel);
    }
    if (!ok) break;
    // The status line is all that is read of the answer.
    std::string answer;
    char buf[1024];
    while (answer.find("\r\n") == std::string::npos && answer.size() < 8192) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
        continue;
      }
      int e = SSL_get_error(ssl, n);
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !Wait(fd, e == SSL_ERROR_WANT_READ, deadline, cancel)) break;
    }
    int code = 0;
    if (sscanf(answer.c_str(), "HTTP/%*d.%*d %d", &code) == 1) status = code;
    SSL_shutdown(ssl);
  } while (false);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return status;
}

}  // namespace

int SendWebPush(const PushSubscriptionInfo& sub, std::string_view payload, const CPushKey& vapid,
                const PushOptions& options, time_t now) {
  PushEndpoint ep;
  if (!vapid || !ParsePushEndpoint(sub.endpoint, ep)) return -1;
  std::string uaPublic, auth;
  if (!Base64UrlDecode(sub.p256dh, uaPublic) || !Base64UrlDecode(sub.auth, auth) || uaPublic.size() != 65 ||
      auth.size() != 16)
    return -1;
  std::string token = MakeVapidToken(vapid, ep.audience, options.subject, now + 43200);
  if (token.empty()) return -1;
  PushMessage message;
  if (!EncryptPushMessage(options.encoding, uaPublic, auth, payload, message)) return -1;
  std::string serverPublic = vapid.PublicPoint();
  if (serverPublic.empty()) return -1;
  std::string hostHeader = ep.host.find(':') != std::string::npos ? "[" + ep.host + "]" : ep.host;
  if (ep.port != 443) hostHeader += ":" + std::to_string(ep.port);
  std::string request = "POST " + ep.path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
  for (const auto& [name, value] : PushRequestHeaders(options, message, token, serverPublic))
    request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(message.body.size()) + "\r\nConnection: close\r\n\r\n" + message.body;
  return PostOverTls(ep, request, options);
}
