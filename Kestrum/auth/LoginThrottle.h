// Failed credentials throttled per account, per client address and per account from one
// address. A key locks once it has failed its threshold of times within the forget window, for a
// time that doubles with each further failure up to its cap; while locked, attempts are refused
// at once, without checking the credential, sleeping or writing anything. The pair key locks
// first, so the account's owner, elsewhere, still gets in while one address guesses; the
// account-wide key bounds guessing spread over many addresses. Memory is bounded by the number
// of keys kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct LoginThrottleSettings {
  int pairFailures = 5;        // one account from one address
  int addressFailures = 20;    // one address, any accounts
  int accountFailures = 50;    // one account, any addresses
  int64_t pairLockMs = 30000;
  int64_t addressLockMs = 30000;
  int64_t accountLockMs = 1000;
  int64_t maxPairLockMs = 15 * 60 * 1000;
  int64_t maxAddressLockMs = 15 * 60 * 1000;
  int64_t maxAccountLockMs = 60 * 1000;
  int64_t forgetMs = 15 * 60 * 1000;  // failures this old no longer count
  size_t maxKeys = 20000;
};

class CLoginThrottle {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds, monotonic

  explicit CLoginThrottle(LoginThrottleSettings settings = {}, Clock clock = {});
  CLoginThrottle(const CLoginThrottle&) = delete;
  CLoginThrottle& operator=(const CLoginThrottle&) = delete;

  // True when a credential for account (compared without regard to ASCII case) from address
  // may be checked now.
  bool Allowed(std::u16string_view account, std::string_view address);
  // Records a failed check. True when this failure locked a key that was not locked before
  // (worth one event-log line).
  bool RecordFailure(std::u16string_view account, std::string_view address);
  // A right credential forgets the failures of the account and of the pair (not the address's:
  // a guesser's own account must not clear its address).
  void RecordSuccess(std::u16string_view account, std::string_view address);
  size_t KeyCount();

 private:
  struct Entry {
    int failures = 0;
    int64_t lastFailureMs = 0;
    int64_t lockedUntilMs = 0;
  };
  int64_t Now() const;
  bool Locked(const std::string& key, int64_t now);
  // Counts a failure; true when the key became locked by it.
  bool Fail(const std::string& key, int threshold, int64_t lockMs, int64_t maxLockMs, int64_t now);
  void MakeRoom(int64_t now);

  LoginThrottleSettings settings_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};
