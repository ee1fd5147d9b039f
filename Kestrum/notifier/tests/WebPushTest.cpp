#include "Kestrum/notifier/WebPush.h"

#include <gtest/gtest.h>

#include "Kestrum/notifier/tests/PushReceiver.h"

namespace {

std::string B64(const char* text) {
  std::string bytes;
  EXPECT_TRUE(Base64UrlDecode(text, bytes)) << text;
  return bytes;
}

// RFC 8291's worked example, with its salt and sender key.
TEST(WebPushTest, PublishedExampleIsReproduced) {
  CPushKey sender = CPushKey::FromPrivateScalar(B64("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw"));
  ASSERT_TRUE(sender);
  EXPECT_EQ(Base64UrlEncode(sender.PublicPoint()),
            "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8");
  PushMessage message;
  ASSERT_TRUE(EncryptPushMessage(
      PushEncoding::Aes128gcm,
      B64("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
      B64("BTBZMqHH6r4Tts7J_aSIgg"), "When I grow up, I want to be a watermelon", message, &sender,
      B64("DGv6ra1nlYgDCS1FRnbzlw")));
  EXPECT_EQ(Base64UrlEncode(message.body),
            "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_"
            "yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
}

TEST(WebPushTest, EndpointsAndSubscriptions) {
  PushEndpoint ep;
  ASSERT_TRUE(ParsePushEndpoint("https://push.example.net:8443/wpush/v2/abc?x=1", ep));
  EXPECT_EQ(ep.host, "push.example.net");
  EXPECT_EQ(ep.port, 8443);
  EXPECT_EQ(ep.path, "/wpush/v2/abc?x=1");
  EXPECT_EQ(ep.audience, "https://push.example.net:8443");
  ASSERT_TRUE(ParsePushEndpoint("https://[::1]:9000/p", ep));
  EXPECT_EQ(ep.host, "::1");
  EXPECT_EQ(ep.port, 9000);
  for (const char* bad : {"http://push.example.net/x", "https://push.example.net", "https://u@h/x", "https://h:0/x",
                          "https://h:70000/x", "https://h/x y", "https://h/x\r\nHost: y", "file:///etc/passwd"})
    EXPECT_FALSE(ParsePushEndpoint(bad, ep)) << bad;
  EXPECT_FALSE(ParsePushEndpoint("https://h/" + std::string(kMaxPushEndpointSize, 'a'), ep));

  PushSubscriptionInfo info;
  ASSERT_TRUE(ParsePushSubscription(R"({"endpoint":"https://h/x","keys":{"p256dh":"AA","auth":5}})", info));
  EXPECT_EQ(info.endpoint, "https://h/x");
  EXPECT_EQ(info.p256dh, "AA");
  EXPECT_EQ(info.auth, "");
  EXPECT_FALSE(ParsePushSubscription("not json", info));
}

// Both forms reach a loopback receiver that decrypts them with the subscription's private key
// and verifies the token with the key the request names.
TEST(WebPushTest, DeliveryDecryptsAndCarriesAValidToken) {
  PushReceiver receiver(2);
  CPushKey ua = CPushKey::Generate(), vapid = CPushKey::Generate();
  const std::string auth = "0123456789abcdef";
  PushSubscriptionInfo sub{"https://127.0.0.1:" + std::to_string(receiver.port()) + "/push/one",
                           Base64UrlEncode(ua.PublicPoint()), Base64UrlEncode(auth)};
  const std::string text = "Printer \xc3\xa9 is out of paper";
  const time_t now = time(nullptr);
  for (PushEncoding e : {PushEncoding::Aes128gcm, PushEncoding::Aesgcm}) {
    PushOptions options;
    options.encoding = e;
    options.subject = "mailto:admin@example.test";
    options.caFile = receiver.CaFile();
    EXPECT_EQ(SendWebPush(sub, text, vapid, options, now), 201);
  }
  const auto& got = receiver.Received();
  ASSERT_EQ(got.size(), 2u);
  const std::string claims = "{\"aud\":\"https://127.0.0.1:" + std::to_string(receiver.port()) +
                             "\",\"exp\":" + std::to_string(now + 43200) + ",\"sub\":\"mailto:admin@example.test\"}";
  {
    const auto& r = got[0];
    EXPECT_EQ(r.requestLine, "POST /push/one HTTP/1.1");
    EXPECT_EQ(r.headers.at("content-encoding"), "aes128gcm");
    EXPECT_EQ(r.headers.at("ttl"), "86400");
    std::string plain;
    ASSERT_TRUE(push_test::DecryptAes128gcm(ua, auth, r.body, plain));
    EXPECT_EQ(plain, text);
    const std::string& a = r.headers.at("authorization");
    ASSERT_EQ(a.substr(0, 8), "vapid t=");
    size_t k = a.find(", k=");
    ASSERT_NE(k, std::string::npos);
    std::string point, got;
    ASSERT_TRUE(Base64UrlDecode(a.substr(k + 4), point));
    EXPECT_EQ(point, vapid.PublicPoint());
    ASSERT_TRUE(push_test::VerifyToken(a.substr(8, k - 8), point, got));
    EXPECT_EQ(got, claims);
  }
  {
    const auto& r = got[1];
    EXPECT_EQ(r.headers.at("content-encoding"), "aesgcm");
    std::string salt, dh, point, got;
    ASSERT_EQ(r.headers.at("encryption").substr(0, 5), "salt=");
    ASSERT_TRUE(Base64UrlDecode(r.headers.at("encryption").substr(5), salt));
    const std::string& ck = r.headers.at("crypto-key");
    size_t semi = ck.find(";p256ecdsa=");
    ASSERT_EQ(ck.substr(0, 3), "dh=");
    ASSERT_NE(semi, std::string::npos);
    ASSERT_TRUE(Base64UrlDecode(ck.substr(3, semi - 3), dh));
    ASSERT_TRUE(Base64UrlDecode(ck.substr(semi + 11), point));
    std::string plain;
    ASSERT_TRUE(push_test::DecryptAesgcm(ua, auth, salt, dh, r.body, plain));
    EXPECT_EQ(plain, text);
    const std::string& a = r.headers.at("authorization");
    ASSERT_EQ(a.substr(0, 8), "WebPush ");
    ASSERT_TRUE(push_test::VerifyToken(a.substr(8), point, got));
    EXPECT_EQ(got, claims);
  }
}

TEST(WebPushTest, UnverifiedReceiverGetsNothing) {
  PushReceiver receiver(1);
  CPushKey ua = CPushKey::Generate(), vapid = CPushKey::Generate();
  PushSubscriptionInfo sub{"https://127.0.0.1:" + std::to_string(receiver.port()) + "/p",
                           Base64UrlEncode(ua.PublicPoint()), Base64UrlEncode("0123456789abcdef")};
  PushOptions options;  // the system's CAs do not know the receiver's certificate
  options.timeoutMs = 3000;
  EXPECT_EQ(SendWebPush(sub, "x", vapid, options, time(nullptr)), -1);
  PushSubscriptionInfo bad = sub;
  bad.p256dh = "AAAA";
  options.caFile = receiver.CaFile();
  EXPECT_EQ(SendWebPush(bad, "x", vapid, options, time(nullptr)), -1);
  // The receiver saw one handshake that failed and no request.
  for (const auto& r : receiver.Received()) EXPECT_TRUE(r.body.empty());
}

}  // namespace
