// Data compiled into the program: files of the source tree embedded at build time, found by
// type and identifier as the system names them (the translation table is type "File", 102).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr int32_t kTranslationResourceId = 102;

// The bytes of the resource, valid for the life of the process; nullopt when the program holds
// no resource of that type (compared exactly) and identifier.
std::optional<std::string_view> FindProgramResource(std::u16string_view type, int32_t id);
