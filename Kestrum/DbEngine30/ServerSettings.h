// The server's settings record, as far as the engine core reads it. The settings store adds
// the other keys, their defaults and their persistence.
#pragma once

#include <atomic>
#include <cstdint>

struct ServerSettings {
  int32_t Loaded = 0;                   // 1 once the settings were read
  std::atomic<int32_t> ReportExtError{0};  // 1: the engine's error reports take the long form
  int32_t PrsMode = 0;                  // print-release mode: a job that would print is held
};
