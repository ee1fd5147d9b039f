// Web push (RFC 8030) from the server to the browsers of the console's administrators: the
// message is encrypted for the subscription (RFC 8291 "aes128gcm", or the older "aesgcm" form
// of its drafts), signed with the server's VAPID key (RFC 8292 "vapid" authorization, or the
// draft "WebPush" form with a "p256ecdsa" key) and posted over verified TLS to the
// subscription's endpoint.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

// Longest subscription text and endpoint URL taken.
inline constexpr size_t kMaxPushSubscriptionSize = 4096;
inline constexpr size_t kMaxPushEndpointSize = 2048;

std::string Base64UrlEncode(std::string_view bytes);
// False on a character outside the URL-safe alphabet (padding "=" at the end is accepted).
bool Base64UrlDecode(std::string_view text, std::string& bytes);

// The three strings the dispatcher reads of a subscription's JSON; a member that is missing
// or not a string reads as empty. False when the text is no JSON object.
struct PushSubscriptionInfo {
  std::string endpoint, p256dh, auth;
};
bool ParsePushSubscription(std::string_view json, PushSubscriptionInfo& info);

// An https URL split up; false for any other scheme, a missing path, user information, an
// over-long text or characters that could leave the request line.
struct PushEndpoint {
  std::string host;
  uint16_t port = 443;
  std::string path;      // from the first "/" after the host, query included
  std::string audience;  // scheme and authority, as the token's "aud"
};
bool ParsePushEndpoint(std::string_view url, PushEndpoint& endpoint);

// An EC P-256 key (private, or public only).
class CPushKey {
 public:
  CPushKey() = default;
  explicit CPushKey(EVP_PKEY* key) : key_(key) {}
  ~CPushKey();
  CPushKey(CPushKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  CPushKey& operator=(CPushKey&& other) noexcept;

  // A PEM private key of the P-256 curve that passes the key check; empty on any failure.
  static CPushKey LoadPrivatePem(const std::string& path);
  // A PEM public key of the P-256 curve; empty on any failure.
  static CPushKey LoadPublicPem(const std::string& path);
  // The private key of the 32-byte scalar (tests); empty on failure.
  static CPushKey FromPrivateScalar(std::string_view scalar);
  static CPushKey Generate();

  explicit operator bool() const { return key_ != nullptr; }
  EVP_PKEY* get() const { return key_; }
  // The public point, uncompressed (65 bytes); empty on failure.
  std::string PublicPoint() const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// The ES256 JSON Web Token {"alg":"ES256","typ":"JWT"}.{"aud":..,"exp":..,"sub":..}; empty on
// failure.
std::string MakeVapidToken(const CPushKey& key, const std::string& audience, const std::string& subject, time_t expires);

// One encrypted message. Salt and sender key are drawn fresh unless given (tests).
enum class PushEncoding { Aes128gcm, Aesgcm };
struct PushMessage {
  std::string body;          // the request body
  std::string salt;          // 16 bytes
  std::string senderPublic;  // 65 bytes
};
bool EncryptPushMessage(PushEncoding encoding, std::string_view uaPublic, std::string_view authSecret,
                        std::string_view plaintext, PushMessage& out, const CPushKey* sender = nullptr,
                        std::string_view salt = {});

// What a delivery needs besides the subscription.
struct PushOptions {
  PushEncoding encoding = PushEncoding::Aes128gcm;
  std::string subject;  // "mailto:..." of the token
  int ttlSeconds = 86400;
  std::string caFile;   // CAs the endpoint's certificate must chain to; empty: the system's
  int timeoutMs = 20000;  // the whole delivery
  const std::atomic<bool>* cancel = nullptr;  // true: the delivery gives up at once
};

// The headers of the request for the message (without Host and Content-Length).
std::vector<std::pair<std::string, std::string>> PushRequestHeaders(const PushOptions& options, const PushMessage& message,
                                                                   const std::string& token,
                                                                   const std::string& serverPublic);

// Encrypts, signs and posts one message; the HTTP status of the answer, or -1 when the
// subscription is unusable or the delivery failed.
int SendWebPush(const PushSubscriptionInfo& subscription, std::string_view payload, const CPushKey& vapid,
                const PushOptions& options, time_t now);
