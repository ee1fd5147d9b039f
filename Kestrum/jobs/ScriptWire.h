// What the server and a script worker (the program KestrumScript) say to each other over their
// socket: one request, then one report, then the next request.
//
// A request is a 4-byte length and that many bytes; texts in it are CESU-8 (every UTF-16 unit
// on its own, so that lone surrogates survive). A report is one fixed-size ScriptReport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ScriptMode : uint8_t {
  Run = 0,          // top-level code, then each call
  CompileOnly = 1,  // compile, run nothing
  Probe = 2,        // top-level code, then tell which of the calls' names are global functions
};

struct ScriptWireArg {
  enum Kind : uint8_t { Text = 0, Signed = 1, Unsigned = 2, Number = 3 } kind = Text;
  std::string text;   // CESU-8, for Text
  double number = 0;  // for the others
};

struct ScriptWireCall {
  std::string name;
  std::vector<ScriptWireArg> args;
};

struct ScriptRequest {
  ScriptMode mode = ScriptMode::Run;
  uint32_t timeLimitMs = 0;     // the worker's own backstop; the server's clock decides
  uint64_t memoryLimit = 0;     // most engine memory mapped at once
  std::string script;           // CESU-8
  std::vector<ScriptWireCall> calls;
};

// Largest request a worker accepts; a bigger script cannot be run.
inline constexpr size_t kMaxScriptRequestBytes = size_t{64} << 20;
inline constexpr size_t kMaxScriptCalls = 16;
inline constexpr size_t kScriptNameRoom = 128;
inline constexpr size_t kScriptMessageRoom = 4096;
inline constexpr uint32_t kScriptReportMagic = 0x56534352;  // "RCSV"

// Every field fixed-size; the texts are counted, not zero-terminated.
struct ScriptReport {
  uint32_t magic;
  int32_t status;
  int32_t errorKind;   // a ScriptErrorKind
  int32_t line;
  uint32_t callCount;
  int32_t callStatus[kMaxScriptCalls];
  int32_t callIsBoolean[kMaxScriptCalls];
  int32_t callValue[kMaxScriptCalls];
  uint32_t nameLength;
  uint32_t messageLength;
  uint32_t workerEnds;  // the worker leaves after this report (its engine failed beyond repair)
  char name[kScriptNameRoom];
  char message[kScriptMessageRoom];
};

// The request with its length in front, ready to be written.
std::string EncodeScriptRequest(const ScriptRequest& request);
// Reads a request's bytes (without the length); false when they do not form one.
bool DecodeScriptRequest(std::string_view bytes, ScriptRequest& request);

std::string ToCesu8(std::u16string_view text);
// Reads CESU-8 and plain UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::u16string FromCesu8(std::string_view bytes);
