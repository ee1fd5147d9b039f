#include "Kestrum/auth/LoginThrottle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class LoginThrottleTest : public ::testing::Test {
 protected:
  int64_t now = 1000000;
  CLoginThrottle throttle{LoginThrottleSettings{}, [this] { return now; }};

  void FailTimes(int n, std::u16string_view account, std::string_view address) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(throttle.Allowed(account, address)) << i;
      throttle.RecordFailure(account, address);
    }
  }
};

TEST_F(LoginThrottleTest, OneAddressGuessingOneAccountIsLockedOutWhileTheOwnerElsewhereIsNot) {
  FailTimes(4, u"admin", "10.0.0.9");
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.9"));
  EXPECT_TRUE(throttle.RecordFailure(u"ADMIN", "10.0.0.9"));  // the fifth locks, case aside
  EXPECT_FALSE(throttle.Allowed(u"admin", "10.0.0.9"));
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.1"));
  EXPECT_TRUE(throttle.Allowed(u"other", "10.0.0.9"));
  // The lock runs out, and the next failure locks for twice as long.
  now += 30000;
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.9"));
  throttle.RecordFailure(u"admin", "10.0.0.9");
  now += 59000;
  EXPECT_FALSE(throttle.Allowed(u"admin", "10.0.0.9"));
  now += 1000;
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.9"));
}

TEST_F(LoginThrottleTest, OneAddressTryingManyAccountsIsLockedOut) {
  for (int i = 0; i < 20; ++i) {
    std::u16string account = u"user" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(throttle.Allowed(account, "10.0.0.9"));
    throttle.RecordFailure(account, "10.0.0.9");
  }
  EXPECT_FALSE(throttle.Allowed(u"fresh", "10.0.0.9"));
  EXPECT_TRUE(throttle.Allowed(u"fresh", "10.0.0.10"));
}

TEST_F(LoginThrottleTest, ManyAddressesGuessingOneAccountSlowItDown) {
  for (int i = 0; i < 50; ++i) throttle.RecordFailure(u"admin", "10.1.0." + std::to_string(i));
  EXPECT_FALSE(throttle.Allowed(u"admin", "10.2.0.1"));
  now += 1000;
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.2.0.1"));
}

TEST_F(LoginThrottleTest, SuccessForgetsThePairButNotTheAddress) {
  FailTimes(4, u"admin", "10.0.0.9");
  throttle.RecordSuccess(u"admin", "10.0.0.9");
  FailTimes(4, u"admin", "10.0.0.9");
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.9"));
  for (int i = 0; i < 12; ++i) throttle.RecordFailure(u"x" + std::u16string(1, static_cast<char16_t>(u'a' + i)), "10.0.0.9");
  EXPECT_FALSE(throttle.Allowed(u"anyone", "10.0.0.9"));
}

TEST_F(LoginThrottleTest, OldFailuresAreForgottenAndKeysStayBounded) {
  FailTimes(4, u"admin", "10.0.0.9");
  now += 15 * 60 * 1000;
  FailTimes(4, u"admin", "10.0.0.9");
  EXPECT_TRUE(throttle.Allowed(u"admin", "10.0.0.9"));

  LoginThrottleSettings small;
  small.maxKeys = 100;
  CLoginThrottle bounded(small, [this] { return now; });
  for (int i = 0; i < 1000; ++i) {
    ++now;
    bounded.RecordFailure(std::u16string(1, static_cast<char16_t>(0x100 + i)) + std::u16string(5000, u'n'), "10.0.0.1");
  }
  EXPECT_LE(bounded.KeyCount(), 100u);
}

}  // namespace
