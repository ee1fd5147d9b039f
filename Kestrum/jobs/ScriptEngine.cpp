#include "Kestrum/jobs/ScriptEngine.h"

#include <duktape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Kestrum/jobs/ScriptArena.h"

// ---------------------------------------------------------------------------------------
// Text at the engine boundary. The engine's strings are CESU-8: every UTF-16 unit, lone
// surrogates included, as its own 1-3 byte sequence, so that script strings count UTF-16
// units as the script language expects.

static std::string ToCesu8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Reads CESU-8 and plain UTF-8 (four-byte forms become surrogate pairs); a byte that starts
// no valid sequence becomes U+FFFD.
static std::u16string FromCesu8(std::string_view bytes) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < bytes.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The child's side. Everything it reads was prepared before the fork; it allocates only
// from its arena and reports through one fixed buffer.

namespace {

struct PreparedArg {
  enum Kind { Text, Signed, Unsigned, Number } kind;
  std::string text;  // CESU-8
  double number;
};

struct PreparedCall {
  std::string name;
  std::vector<PreparedArg> args;
};

struct Plan {
  std::string script;  // CESU-8
  bool compileOnly;
  std::vector<PreparedCall> calls;
  size_t memoryLimit;
};

constexpr size_t kMaxCalls = 16;
constexpr size_t kNameRoom = 128;
constexpr size_t kMessageRoom = 4096;

// The report, written as one block. Every field is fixed-size; the texts are not
// zero-terminated but counted.
struct Report {
  uint32_t magic;
  int32_t status;
  int32_t errorKind;
  int32_t line;
  uint32_t callCount;
  int32_t callStatus[kMaxCalls];
  int32_t callIsBoolean[kMaxCalls];
  int32_t callValue[kMaxCalls];
  uint32_t nameLength;
  uint32_t messageLength;
  char name[kNameRoom];
  char message[kMessageRoom];
};

constexpr uint32_t kReportMagic = 0x56534352;  // "RCSV"

struct Child {
  ScriptArena* arena;
  int fd;
  Report report;
};

void CopyText(char* to, uint32_t& length, size_t room, const char* from, size_t fromLength) {
  size_t n = fromLength < room ? fromLength : room;
  // Never end inside a multi-byte sequence.
  while (n > 0 && n < fromLength && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, from, n);
  length = static_cast<uint32_t>(n);
}

[[noreturn]] void SendAndExit(Child& child) {
  const char* p = reinterpret_cast<const char*>(&child.report);
  size_t left = sizeof(Report);
  while (left > 0) {
    ssize_t n = write(child.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  _exit(0);
}

void* ArenaAlloc(void* udata, duk_size_t size) { return static_cast<Child*>(udata)->arena->Allocate(size); }
void* ArenaRealloc(void* udata, void* ptr, duk_size_t size) {
  return static_cast<Child*>(udata)->arena->Reallocate(ptr, size);
}
void ArenaFree(void* udata, void* ptr) { static_cast<Child*>(udata)->arena->Free(ptr); }

// An error the engine cannot recover from, almost always memory running out outside any
// protected call: the heap is unusable, so the child reports and leaves.
void Fatal(void* udata, const char* message) {
  Child& child = *static_cast<Child*>(udata);
  Report& r = child.report;
  r.status = child.arena->BudgetExceeded() ? kScriptOutOfMemory : kScriptFailed;
  if (r.errorKind == static_cast<int32_t>(ScriptErrorKind::None)) {
    r.errorKind = static_cast<int32_t>(ScriptErrorKind::Runtime);
    CopyText(r.message, r.messageLength, kMessageRoom, message, std::strlen(message));
  }
  for (uint32_t i = 0; i < r.callCount; ++i)
    if (r.callStatus[i] == kScriptOk && r.status != kScriptOk) r.callStatus[i] = r.status;
  SendAndExit(child);
}

// [ error ] -> [ ]; fills the report's error fields. Runs protected: reading the fields may
// run script code (getters, toString) that throws in turn.
duk_ret_t ReadError(duk_context* ctx, void* udata) {
  Report& r = *static_cast<Report*>(udata);
  duk_size_t len = 0;
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "name");
    const char* name = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.name, r.nameLength, kNameRoom, name, len);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "message");
    const char* message = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.message, r.messageLength, kMessageRoom, message, len);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "lineNumber");
    if (duk_is_number(ctx, -1)) r.line = duk_get_int(ctx, -1);
    duk_pop(ctx);
  } else {
    const char* message = duk_safe_to_lstring(ctx, -1, &len);
    CopyText(r.message, r.messageLength, kMessageRoom, message, len);
  }
  return 0;
}

void RecordError(duk_context* ctx, Report& r, ScriptErrorKind kind) {
  if (r.errorKind != static_cast<int32_t>(ScriptErrorKind::None)) {
    duk_pop(ctx);
    return;
  }
  r.errorKind = static_cast<int32_t>(kind);
  if (duk_safe_call(ctx, ReadError, &r, 1, 1) != DUK_EXEC_SUCCESS) {
    r.nameLength = 0;
    CopyText(r.message, r.messageLength, kMessageRoom, "unreadable error", 16);
  }
  duk_pop(ctx);
}

struct CallStep {
  const PreparedCall* call;
  Report* report;
  uint32_t index;
};

// [ ] -> [ result ]: looks the function up and calls it; throws when either fails.
duk_ret_t CallFunction(duk_context* ctx, void* udata) {
  const CallStep& step = *static_cast<CallStep*>(udata);
  duk_get_global_lstring(ctx, step.call->name.data(), step.call->name.size());
  if (!duk_is_function(ctx, -1)) {
    // A missing function is no script error: nothing is reported, as for a failed look-up.
    step.report->callStatus[step.index] = kScriptFailed;
    duk_push_undefined(ctx);
    return 1;
  }
  for (const PreparedArg& a : step.call->args) {
    switch (a.kind) {
      case PreparedArg::Text: duk_push_lstring(ctx, a.text.data(), a.text.size()); break;
      case PreparedArg::Signed: duk_push_int(ctx, static_cast<duk_int_t>(a.number)); break;
      case PreparedArg::Unsigned: duk_push_uint(ctx, static_cast<duk_uint_t>(a.number)); break;
      case PreparedArg::Number: duk_push_number(ctx, a.number); break;
    }
  }
  duk_call(ctx, static_cast<duk_idx_t>(step.call->args.size()));
  step.report->callStatus[step.index] = kScriptOk;
  return 1;
}

[[noreturn]] void ChildMain(const Plan& plan, int fd, pid_t parent, int32_t timeLimitMs) {
  // Die with the thread that waits for us, and never outlive the limit by much even then.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  rlim_t seconds = static_cast<rlim_t>(timeLimitMs / 1000 + 2);
  struct rlimit cpu = {seconds, seconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  signal(SIGPIPE, SIG_IGN);
  // The server's sockets and files are no business of the script.
  if (fd > 3) close_range(3, static_cast<unsigned>(fd - 1), 0);
  close_range(static_cast<unsigned>(fd + 1), ~0u, 0);

  ScriptArena arena(plan.memoryLimit);
  Child child{&arena, fd, {}};
  Report& r = child.report;
  r.magic = kReportMagic;
  r.status = kScriptOk;
  r.callCount = static_cast<uint32_t>(plan.compileOnly ? 0 : plan.calls.size());

  duk_context* ctx = duk_create_heap(ArenaAlloc, ArenaRealloc, ArenaFree, &child, Fatal);
  if (!ctx) {
    r.status = kScriptOutOfMemory;
    r.errorKind = static_cast<int32_t>(ScriptErrorKind::Limit);
    SendAndExit(child);
  }
  duk_push_lstring(ctx, plan.script.data(), plan.script.size());
  duk_push_string(ctx, "script");
  if (duk_pcompile(ctx, 0) != 0) {
    r.status = kScriptErrorReported;
    RecordError(ctx, r, ScriptErrorKind::Compile);
  } else if (!plan.compileOnly) {
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
      r.status = kScriptErrorReported;
      RecordError(ctx, r, ScriptErrorKind::Runtime);
    } else {
      duk_pop(ctx);
      for (uint32_t i = 0; i < r.callCount; ++i) {
        CallStep step{&plan.calls[i], &r, i};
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
  }
  if (arena.BudgetExceeded()) {
    if (r.status != kScriptOk) r.status = kScriptOutOfMemory;
    for (uint32_t i = 0; i < r.callCount; ++i)
      if (r.callStatus[i] != kScriptOk) r.callStatus[i] = kScriptOutOfMemory;
  }
  // The heap is not destroyed: the process ends now and takes it along.
  SendAndExit(child);
}

bool ReadReport(int fd, Report& report, std::chrono::steady_clock::time_point deadline) {
  char* p = reinterpret_cast<char*>(&report);
  size_t got = 0;
  while (got < sizeof(Report)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = read(fd, p + got, sizeof(Report) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return report.magic == kReportMagic;
}

}  // namespace

ScriptRunResult RunScriptIsolated(std::u16string_view script, bool compileOnly, const std::vector<ScriptCall>& calls,
                                  const ScriptLimits& limits) {
  ScriptRunResult result;
  Plan plan{ToCesu8(script), compileOnly, {}, limits.memoryLimitBytes};
  for (size_t i = 0; i < calls.size() && i < kMaxCalls; ++i) {
    PreparedCall call{calls[i].function, {}};
    for (const ScriptValue& v : calls[i].arguments) {
      if (auto* s = std::get_if<std::u16string>(&v))
        call.args.push_back({PreparedArg::Text, ToCesu8(*s), 0});
      else if (auto* n = std::get_if<int32_t>(&v))
        call.args.push_back({PreparedArg::Signed, {}, static_cast<double>(*n)});
      else if (auto* u = std::get_if<uint32_t>(&v))
        call.args.push_back({PreparedArg::Unsigned, {}, static_cast<double>(*u)});
      else
        call.args.push_back({PreparedArg::Number, {}, std::get<double>(v)});
    }
    plan.calls.push_back(std::move(call));
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeLimitMs);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = {ScriptErrorKind::Limit, 0, {}, u"The script could not be started"};
    return result;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildMain(plan, fds[1], parent, limits.timeLimitMs);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    result.error = {ScriptErrorKind::Limit, 0, {}, u"The script could not be started"};
    return result;
  }

  Report report{};
  bool complete = ReadReport(fds[0], report, deadline);
  // The child has nothing left to do once it reported; past the deadline it is stopped.
  kill(pid, SIGKILL);
  int waitStatus = 0;
  while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  close(fds[0]);

  if (!complete) {
    bool timedOut = std::chrono::steady_clock::now() >= deadline;
    result.status = timedOut ? kScriptTimedOut : kScriptFailed;
    result.error.kind = ScriptErrorKind::Limit;
    result.error.message = timedOut ? u"The script did not finish within the time limit and was stopped"
                                    : u"The script engine ended without a result";
    return result;
  }
  result.status = report.status;
  result.error.kind = static_cast<ScriptErrorKind>(report.errorKind);
  result.error.line = report.line;
  result.error.name = FromCesu8({report.name, std::min<size_t>(report.nameLength, kNameRoom)});
  result.error.message = FromCesu8({report.message, std::min<size_t>(report.messageLength, kMessageRoom)});
  bool outOfMemory = report.status == kScriptOutOfMemory;
  for (uint32_t i = 0; i < report.callCount && i < kMaxCalls; ++i) {
    outOfMemory = outOfMemory || report.callStatus[i] == kScriptOutOfMemory;
    result.calls.push_back({report.callStatus[i], report.callIsBoolean[i] != 0, report.callValue[i] != 0});
  }
  if (outOfMemory) {
    result.error.kind = ScriptErrorKind::Limit;
    result.error.name.clear();
    result.error.message = u"The script used more memory than allowed and was stopped";
  }
  if (result.status != kScriptOk) result.calls.clear();
  return result;
}
