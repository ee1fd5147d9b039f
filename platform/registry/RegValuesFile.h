// The text form of one registry key's values, in the REGEDIT4 value syntax:
//
//   REGEDIT4
//
//   "LogPrintDirectory"="/var/lib/velmora"
//   "LogEnable"=dword:00000001
//   "Data"=hex:01,02,ff
//   "Path"=hex(2):25,00,54,00,00,00
//   @="the key's default value"
//
// The file is UTF-8. Every value keeps its type number and its bytes exactly as written: a
// REG_SZ is shown as "text" only when its bytes are well-formed UTF-16LE ending in one NUL
// (and hold no line break), a REG_DWORD as dword: only when it has exactly 4 bytes; anything
// else is written as hex(N): so it reads back unchanged. Lines may continue with a trailing
// backslash; lines starting with ";" and key header lines "[...]" are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Value types, by their registry numbers (the N of hex(N)).
enum RegValueType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

struct RegValue {
  std::u16string name;        // empty: the key's default value ("@")
  uint32_t type = REG_NONE;   // one of RegValueType, or any other number
  std::vector<uint8_t> data;  // the raw bytes
};

// Reads a values file. False (and `values` empty) when the text is not in the form above; a
// later value of the same name (compared without regard to ASCII case) replaces an earlier one.
bool ParseRegValues(std::string_view text, std::vector<RegValue>& values);

// Writes the values in order. False when a name cannot be written (a line break, a NUL or an
// unpaired surrogate in it).
bool FormatRegValues(const std::vector<RegValue>& values, std::string& text);

// Registry names compare without regard to ASCII case.
bool RegNamesEqual(std::u16string_view a, std::u16string_view b);
