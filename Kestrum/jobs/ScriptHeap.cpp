#include "Kestrum/jobs/ScriptHeap.h"

#include <duktape.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Kestrum/jobs/ScriptArena.h"
#include "Kestrum/jobs/ScriptEngine.h"

namespace {

struct Run {
  ScriptArena* arena;
  int fd;
  ScriptReport report;
};

void CopyText(char* to, uint32_t& length, size_t room, const char* from, size_t fromLength) {
  size_t n = fromLength < room ? fromLength : room;
  // Never end inside a multi-byte sequence.
  while (n > 0 && n < fromLength && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, from, n);
  length = static_cast<uint32_t>(n);
}

void* ArenaAlloc(void* udata, duk_size_t size) { return static_cast<Run*>(udata)->arena->Allocate(size); }
void* ArenaRealloc(void* udata, void* ptr, duk_size_t size) {
  return static_cast<Run*>(udata)->arena->Reallocate(ptr, size);
}
void ArenaFree(void* udata, void* ptr) { static_cast<Run*>(udata)->arena->Free(ptr); }

// An error the engine cannot recover from, almost always memory running out outside any
// protected call: the heap is unusable, so the worker reports and leaves; the server starts
// another.
void Fatal(void* udata, const char* message) {
  Run& run = *static_cast<Run*>(udata);
  ScriptReport& r = run.report;
  r.status = run.arena->BudgetExceeded() ? kScriptOutOfMemory : kScriptFailed;
  if (r.errorKind == static_cast<int32_t>(ScriptErrorKind::None)) {
    r.errorKind = static_cast<int32_t>(ScriptErrorKind::Runtime);
    CopyText(r.message, r.messageLength, kScriptMessageRoom, message, std::strlen(message));
  }
  for (uint32_t i = 0; i < r.callCount; ++i)
    if (r.callStatus[i] == kScriptOk && r.status != kScriptOk) r.callStatus[i] = r.status;
  r.workerEnds = 1;
  WriteFully(run.fd, &r, sizeof r);
  _exit(0);
}

// [ error ] -> [ ]; fills the report's error fields. Runs protected: reading the fields may
// run script code (getters, toString) that throws in turn.
duk_ret_t ReadError(duk_context* ctx, void* udata) {
  ScriptReport& r = *static_cast<ScriptReport*>(udata);
  duk_size_t len = 0;
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "name");
    const char* name = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.name, r.nameLength, kScriptNameRoom, name, len);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "message");
    const char* message = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.message, r.messageLength, kScriptMessageRoom, message, len);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "lineNumber");
    if (duk_is_number(ctx, -1)) r.line = duk_get_int(ctx, -1);
    duk_pop(ctx);
  } else {
    const char* message = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.message, r.messageLength, kScriptMessageRoom, message, len);
  }
  return 0;
}

void RecordError(duk_context* ctx, ScriptReport& r, ScriptErrorKind kind) {
  if (r.errorKind != static_cast<int32_t>(ScriptErrorKind::None)) {
    duk_pop(ctx);
    return;
  }
  r.errorKind = static_cast<int32_t>(kind);
  if (duk_safe_call(ctx, ReadError, &r, 1, 1) != DUK_EXEC_SUCCESS) {
    r.nameLength = 0;
    CopyText(r.message, r.messageLength, kScriptMessageRoom, "unreadable error", 16);
  }
  duk_pop(ctx);
}

struct CallStep {
  const ScriptWireCall* call;
  ScriptReport* report;
  uint32_t index;
  bool probe;
};

// [ ] -> [ result ]: looks the function up and calls it; throws when either fails. A probe
// only records whether the function is there.
duk_ret_t CallFunction(duk_context* ctx, void* udata) {
  const CallStep& step = *static_cast<CallStep*>(udata);
  duk_get_global_lstring(ctx, step.call->name.data(), step.call->name.size());
  if (!duk_is_function(ctx, -1) || step.probe) {
    // A missing function is no script error: nothing is reported, as for a failed look-up.
    step.report->callStatus[step.index] = duk_is_function(ctx, -1) ? kScriptOk : kScriptFailed;
    duk_push_undefined(ctx);
    return 1;
  }
  for (const ScriptWireArg& a : step.call->args) {
    switch (a.kind) {
      case ScriptWireArg::Text: duk_push_lstring(ctx, a.text.data(), a.text.size()); break;
      case ScriptWireArg::Signed: duk_push_int(ctx, static_cast<duk_int_t>(a.number)); break;
      case ScriptWireArg::Unsigned: duk_push_uint(ctx, static_cast<duk_uint_t>(a.number)); break;
      case ScriptWireArg::Number: duk_push_number(ctx, a.number); break;
    }
  }
  duk_call(ctx, static_cast<duk_idx_t>(step.call->args.size()));
  step.report->callStatus[step.index] = kScriptOk;
  return 1;
}

// Texts whose compiled form a worker keeps, and the largest form kept.
constexpr size_t kCompiledTexts = 4;
constexpr size_t kMaxCompiledBytes = size_t{1} << 20;

struct Compiled {
  const std::string* bytecode;  // in: a kept form to load, or null; out: the form made
  std::string made;
};

// [ source name ] -> [ function ]: the kept form loaded, or the source compiled and its form
// dumped. Runs protected: both allocate under the heap's budget.
duk_ret_t LoadOrCompile(duk_context* ctx, void* udata) {
  Compiled& c = *static_cast<Compiled*>(udata);
  if (c.bytecode) {
    duk_pop_2(ctx);
    void* bytes = duk_push_fixed_buffer(ctx, c.bytecode->size());
    std::memcpy(bytes, c.bytecode->data(), c.bytecode->size());
    duk_load_function(ctx);
    return 1;
  }
  duk_compile(ctx, 0);
  duk_dup_top(ctx);
  duk_dump_function(ctx);
  duk_size_t size = 0;
  const void* bytes = duk_get_buffer(ctx, -1, &size);
  if (size <= kMaxCompiledBytes) c.made.assign(static_cast<const char*>(bytes), size);
  duk_pop(ctx);
  return 1;
}

void RunInHeap(duk_context* ctx, const ScriptRequest& request, ScriptReport& r, ScriptWorkerCache& cache) {
  auto kept = std::find_if(cache.compiled.begin(), cache.compiled.end(),
                           [&](const auto& entry) { return entry.first == request.script; });
  if (kept != cache.compiled.end() && kept != cache.compiled.begin()) {
    // Moved to the front in place: a push_front would leave kept pointing into freed memory.
    std::rotate(cache.compiled.begin(), kept, kept + 1);
    kept = cache.compiled.begin();
  }
  // A script that compiled once compiles again: its check needs no heap work.
  if (kept != cache.compiled.end() && request.mode == ScriptMode::CompileOnly) return;
  Compiled compiled{kept != cache.compiled.end() ? &kept->second : nullptr, {}};
  duk_push_lstring(ctx, request.script.data(), request.script.size());
  duk_push_string(ctx, "script");
  if (duk_safe_call(ctx, LoadOrCompile, &compiled, 2, 1) != DUK_EXEC_SUCCESS) {
    r.status = kScriptErrorReported;
    RecordError(ctx, r, ScriptErrorKind::Compile);
    return;
  }
  if (!compiled.bytecode && !compiled.made.empty()) {
    cache.compiled.emplace_front(request.script, std::move(compiled.made));
    if (cache.compiled.size() > kCompiledTexts) cache.compiled.pop_back();
  }
  if (request.mode == ScriptMode::CompileOnly) return;
  if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
    r.status = kScriptErrorReported;
    RecordError(ctx, r, ScriptErrorKind::Runtime);
    return;
  }
  duk_pop(ctx);
  for (uint32_t i = 0; i < r.callCount; ++i) {
    CallStep step{&request.calls[i], &r, i, request.mode == ScriptMode::Probe};
    r.callStatus[i] = kScriptFailed;
    if (duk_safe_call(ctx, CallFunction, &step, 0, 1) != DUK_EXEC_SUCCESS) {
      r.callStatus[i] = kScriptFailed;
      RecordError(ctx, r, ScriptErrorKind::Runtime);
      continue;
    }
    if (r.callStatus[i] == kScriptOk && duk_is_boolean(ctx, -1)) {
      r.callIsBoolean[i] = 1;
      r.callValue[i] = duk_get_boolean(ctx, -1) ? 1 : 0;
    }
    duk_pop(ctx);
  }
}

}  // namespace

bool WriteFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RunScriptRequest(const ScriptRequest& request, int replyFd, ScriptWorkerCache& cache) {
  ScriptArena arena(request.memoryLimit, &cache.chunks);
  Run run{&arena, replyFd, {}};
  ScriptReport& r = run.report;
  r.magic = kScriptReportMagic;
  r.status = kScriptOk;
  const bool calls = request.mode != ScriptMode::CompileOnly;
  r.callCount = static_cast<uint32_t>(calls ? std::min(request.calls.size(), kMaxScriptCalls) : 0);

  if (duk_context* ctx = duk_create_heap(ArenaAlloc, ArenaRealloc, ArenaFree, &run, Fatal)) {
    RunInHeap(ctx, request, r, cache);
  } else {
    r.status = kScriptOutOfMemory;
    r.errorKind = static_cast<int32_t>(ScriptErrorKind::Limit);
  }
  if (arena.BudgetExceeded()) {
    if (r.status != kScriptOk) r.status = kScriptOutOfMemory;
    for (uint32_t i = 0; i < r.callCount; ++i)
      if (r.callStatus[i] != kScriptOk) r.callStatus[i] = kScriptOutOfMemory;
  }
  // The heap is not destroyed, which could run the script's finalizers: the arena's end takes
  // all of its memory back at once (its chunks into the stock).
  return WriteFully(replyFd, &r, sizeof r);
}
