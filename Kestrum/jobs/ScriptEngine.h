// Runs a script text on a JavaScript engine (duktape) outside the server's process.
//
// Each run goes to one of the server's script workers (ScriptWorkerPool: processes started
// once and kept), which builds a fresh engine heap, compiles the script (or loads the form it
// compiled at an earlier run of the same text), runs its top-level code and calls the
// asked-for global functions, reports back over its socket and throws the heap away. The run is bounded in memory (every engine allocation comes from a ScriptArena
// with a byte budget) and in time (the server kills the worker at the deadline and starts
// another), so a script that never returns, allocates without end or brings its engine down
// cannot hold the caller or the server. The script sees only the language's own objects:
// there are no host objects, no file, process or network access, and nothing survives the run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Statuses of a run in the COM result form the pipeline tests: 0 or above is a success.
inline constexpr int32_t kScriptOk = 0;
inline constexpr int32_t kScriptFailed = static_cast<int32_t>(0x80004005u);         // E_FAIL
inline constexpr int32_t kScriptOutOfMemory = static_cast<int32_t>(0x8007000Eu);    // E_OUTOFMEMORY
inline constexpr int32_t kScriptErrorReported = static_cast<int32_t>(0x80020101u);  // the script's own error
inline constexpr int32_t kScriptTimedOut = static_cast<int32_t>(0x800705B4u);       // time limit reached

class ScriptWorkerPool;

struct ScriptLimits {
  // The script's own running time, from the moment its worker has the request: the wait for a
  // free worker, or for one to start, is not part of it.
  int32_t timeLimitMs = 5000;
  // Longest wait for a free worker before the run is given up (then not the script's fault).
  int32_t workerWaitMs = 20000;
  size_t memoryLimitBytes = size_t{64} << 20;      // most engine memory mapped at once
  ScriptWorkerPool* workers = nullptr;             // the workers that run it; null: the shared ones
  // When given: the id of the worker while it runs this request, -1 otherwise (see
  // ScriptWorkerPool::EndRun).
  std::atomic<pid_t>* running = nullptr;
};

// An argument handed to a script function: a string, a 32-bit integer (signed or unsigned)
// or a floating number.
using ScriptValue = std::variant<std::u16string, int32_t, uint32_t, double>;

struct ScriptCall {
  std::string function;                 // name of a global function of the script (ASCII)
  std::vector<ScriptValue> arguments;   // in the order the function receives them
};

struct ScriptCallResult {
  int32_t status = kScriptFailed;  // kScriptOk when the function was found and returned
  bool returnedBoolean = false;    // its result was true or false
  bool booleanValue = false;       // that result
  bool defined = true;             // false: the script has no such function and it was not called
};

enum class ScriptErrorKind { None, Compile, Runtime, Limit };

// The first error of a run, as the engine described it.
struct ScriptError {
  ScriptErrorKind kind = ScriptErrorKind::None;
  int32_t line = 0;        // 1-based line of the script, 0 when unknown
  std::u16string name;     // "SyntaxError", "ReferenceError"...; empty for a thrown non-error
  std::u16string message;  // the engine's message, or the limit that stopped the run
};

struct ScriptRunResult {
  int32_t status = kScriptFailed;        // compile and top-level code; kScriptOk when both passed
  // kScriptTimedOut only: the script itself ran to the limit (not a wait for a free worker).
  bool overran = false;
  // The worker ran the script and reported, whatever the script did: its run ended in time.
  bool reported = false;
  std::vector<ScriptCallResult> calls;   // one per asked-for call when status is kScriptOk
  ScriptError error;
};

// Compiles the script; unless compileOnly, runs its top-level code and then each call in
// order (a failed call does not stop the next). The calls see the globals the top-level code
// left. A failed function look-up or a thrown error fails that call with kScriptFailed; a
// syntax error or an error thrown by the top-level code gives kScriptErrorReported; when the
// memory budget was reached the failure is kScriptOutOfMemory; at the time limit the whole
// run is kScriptTimedOut with no call results.
ScriptRunResult RunScriptIsolated(std::u16string_view script, bool compileOnly, const std::vector<ScriptCall>& calls,
                                  const ScriptLimits& limits);

// Runs the script's top-level code and tells, for each name, whether a global function of that
// name exists afterwards. Empty when the top-level code did not complete (a syntax error, a
// throw, a limit): then every run of the script fails before any function is called.
// settled, when given, tells whether the answer is the script's own (its top-level code ran,
// failed, or ran past the limit); false when no worker was free or the worker was lost.
std::vector<bool> FindScriptFunctions(std::u16string_view script, const std::vector<std::string>& names,
                                      const ScriptLimits& limits, bool* settled = nullptr);
