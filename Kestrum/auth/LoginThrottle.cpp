#include "Kestrum/auth/LoginThrottle.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Account names come from outside: only a bounded, case-folded prefix becomes a key.
constexpr size_t kMaxKeyUnits = 128;
constexpr size_t kMaxAddressBytes = 64;

std::string AccountKey(std::u16string_view account) {
  std::string key;
  size_t n = account.size() < kMaxKeyUnits ? account.size() : kMaxKeyUnits;
  key.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = account[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    key.push_back(static_cast<char>(c >> 8));
    key.push_back(static_cast<char>(c & 0xFF));
  }
  return key;
}

std::string AddressKey(std::string_view address) { return std::string(address.substr(0, kMaxAddressBytes)); }

}  // namespace

CLoginThrottle::CLoginThrottle(LoginThrottleSettings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {}

int64_t CLoginThrottle::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool CLoginThrottle::Locked(const std::string& key, int64_t now) {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.lockedUntilMs > now;
}

bool CLoginThrottle::Allowed(std::u16string_view account, std::string_view address) {
  std::string a = AccountKey(account);
  std::string h = AddressKey(address);
  int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  return !Locked("h:" + h, now) && !Locked("p:" + h + ":" + a, now) && !Locked("a:" + a, now);
}

bool CLoginThrottle::Fail(const std::string& key, int threshold, int64_t lockMs, int64_t maxLockMs, int64_t now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    MakeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.failures > 0 && now - entry.lastFailureMs >= settings_.forgetMs && entry.lockedUntilMs <= now)
    entry = Entry{};
  bool wasLocked = entry.lockedUntilMs > now;
  ++entry.failures;
  entry.lastFailureMs = now;
  if (entry.failures < threshold) return false;
  int64_t lock = lockMs;
  for (int extra = entry.failures - threshold; extra > 0 && lock < maxLockMs; --extra) lock *= 2;
  if (lock > maxLockMs) lock = maxLockMs;
  entry.lockedUntilMs = now + lock;
  return !wasLocked;
}

bool CLoginThrottle::RecordFailure(std::u16string_view account, std::string_view address) {
  std::string a = AccountKey(account);
  std::string h = AddressKey(address);
  int64_t now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  bool locked = Fail("p:" + h + ":" + a, settings_.pairFailures, settings_.pairLockMs, settings_.maxPairLockMs, now);
  locked |= Fail("h:" + h, settings_.addressFailures, settings_.addressLockMs, settings_.maxAddressLockMs, now);
  locked |= Fail("a:" + a, settings_.accountFailures, settings_.accountLockMs, settings_.maxAccountLockMs, now);
  return locked;
}

void CLoginThrottle::RecordSuccess(std::u16string_view account, std::string_view address) {
  std::string a = AccountKey(account);
  std::string h = AddressKey(address);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase("p:" + h + ":" + a);
  entries_.erase("a:" + a);
}

size_t CLoginThrottle::KeyCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void CLoginThrottle::MakeRoom(int64_t now) {
  if (entries_.size() < settings_.maxKeys) return;
  // Forgotten and unlocked keys go first; if every key still counts, the quietest half goes.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.lockedUntilMs <= now && now - it->second.lastFailureMs >= settings_.forgetMs)
      it = entries_.erase(it);
    else
      ++it;
  }
  if (entries_.size() < settings_.maxKeys) return;
  std::vector<int64_t> times;
  times.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) times.push_back(entry.lastFailureMs);
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  int64_t median = times[times.size() / 2];
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.lastFailureMs <= median && it->second.lockedUntilMs <= now)
      it = entries_.erase(it);
    else
      ++it;
  }
}
