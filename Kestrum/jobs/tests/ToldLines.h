// The event lines a ledger or a gate tells, collected for a test (their sinks run on other
// threads too).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ToldLines {
 public:
  std::function<void(const std::u16string&)> Sink() {
    return [this](const std::u16string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::u16string> Get() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> lines_;
};
