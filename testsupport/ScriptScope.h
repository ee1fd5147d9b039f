// The lifetime of a script or callback that a test hands to a stand-in running on a thread of
// its own (a scripted server, a fake converter). The stand-in usually outlives the test body (it
// is a fixture member), the script usually captures the body's locals by reference: the scope
// ends the script's use when the body's scope ends, and waits for a call under way. Hold it in
// a local declared after everything the script captures:
//   auto script = server_.SetScript([&](...) { ... });
#pragma once

#include <functional>
#include <utility>

class [[nodiscard]] ScriptScope {
 public:
  ScriptScope() = default;
  explicit ScriptScope(std::function<void()> end) : end_(std::move(end)) {}
  ScriptScope(ScriptScope&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  ScriptScope& operator=(ScriptScope&& other) noexcept {
    if (this != &other) {
      End();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  ScriptScope(const ScriptScope&) = delete;
  ScriptScope& operator=(const ScriptScope&) = delete;
  ~ScriptScope() { End(); }

  // Ends the script's use now: no call starts after it, and the call under way has returned.
  void End() {
    if (end_) std::exchange(end_, nullptr)();
  }

 private:
  std::function<void()> end_;
};
