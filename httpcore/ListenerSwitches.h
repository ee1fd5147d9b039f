// The per-port switches that the settings can change while the server runs: the no-login flag
// and the custom logo. A connection copies its port's set when it starts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct ListenerSwitches {
  bool noLogin = false;        // DisableLogin is 1
  int32_t logoUse = 0;         // CustomLogoUse
  std::u16string logoLink;     // CustomLogoLink
  std::u16string logoFile;     // CustomLogoFileSource
};

// One port's set; read by every new connection, written by the settings update.
class CListenerSwitchSet {
 public:
  ListenerSwitches Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Set(const ListenerSwitches& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
  }
  void SetNoLogin(bool noLogin) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.noLogin = noLogin;
  }
  void SetLogo(int32_t use, const std::u16string& link, const std::u16string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.logoUse = use;
    value_.logoLink = link;
    value_.logoFile = file;
  }

 private:
  mutable std::mutex mutex_;
  ListenerSwitches value_;
};
