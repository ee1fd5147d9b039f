// The kind of caller of one request, as the login check decides it.
#pragma once

#include <cstdint>

inline constexpr int32_t kAccessNone = -1;
inline constexpr int32_t kAccessWebUser = 0;
inline constexpr int32_t kAccessAdministrator = 1;
inline constexpr int32_t kAccessConnector = 2;
inline constexpr int32_t kAccessClientWindowsUser = 3;
inline constexpr int32_t kAccessClientUser = 4;
inline constexpr int32_t kAccessClientComputer = 5;
