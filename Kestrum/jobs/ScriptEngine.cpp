#include "Kestrum/jobs/ScriptEngine.h"

#include <algorithm>
#include <chrono>

#include "Kestrum/jobs/ScriptWire.h"
#include "Kestrum/jobs/ScriptWorkerPool.h"

static ScriptWireCall WireCall(const ScriptCall& call) {
  ScriptWireCall wire{call.function, {}};
  for (const ScriptValue& v : call.arguments) {
    if (auto* s = std::get_if<std::u16string>(&v))
      wire.args.push_back({ScriptWireArg::Text, ToCesu8(*s), 0});
    else if (auto* n = std::get_if<int32_t>(&v))
      wire.args.push_back({ScriptWireArg::Signed, {}, static_cast<double>(*n)});
    else if (auto* u = std::get_if<uint32_t>(&v))
      wire.args.push_back({ScriptWireArg::Unsigned, {}, static_cast<double>(*u)});
    else
      wire.args.push_back({ScriptWireArg::Number, {}, std::get<double>(v)});
  }
  return wire;
}

// One request to a worker; the report's fields as a run's result, its calls unread.
static ScriptRunResult Exchange(const ScriptRequest& request, const ScriptLimits& limits, ScriptReport& report) {
  ScriptRunResult result;
  const auto waitDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limits.workerWaitMs, 0));
  const std::string encoded = EncodeScriptRequest(request);
  if (encoded.size() - 4 > kMaxScriptRequestBytes) {
    result.error = {ScriptErrorKind::Limit, 0, {}, u"The script is too large to be run"};
    return result;
  }
  report = {};
  const ScriptWorkerPool::Outcome outcome = (limits.workers ? *limits.workers : ScriptWorkerPool::Shared()).Run(encoded, report, std::chrono::milliseconds(limits.timeLimitMs), waitDeadline, limits.running);
  if (outcome != ScriptWorkerPool::Outcome::Reported) report.magic = 0;  // a part may have come
  switch (outcome) {
    case ScriptWorkerPool::Outcome::Reported:
      result.reported = true;
      break;
    case ScriptWorkerPool::Outcome::TimedOut:
      result.status = kScriptTimedOut;
      result.overran = true;
      result.error = {ScriptErrorKind::Limit, 0, {}, u"The script did not finish within the time limit and was stopped"};
      return result;
    case ScriptWorkerPool::Outcome::WaitedOut:
      result.status = kScriptTimedOut;
      result.error = {ScriptErrorKind::Limit, 0, {}, u"No script worker was free in time"};
      return result;
    case ScriptWorkerPool::Outcome::Lost:
      result.error = {ScriptErrorKind::Limit, 0, {}, u"The script engine ended without a result"};
      return result;
    case ScriptWorkerPool::Outcome::NotStarted:
      result.error = {ScriptErrorKind::Limit, 0, {}, u"The script could not be started"};
      return result;
  }
  result.status = report.status;
  result.error.kind = static_cast<ScriptErrorKind>(report.errorKind);
  result.error.line = report.line;
  result.error.name = FromCesu8({report.name, std::min<size_t>(report.nameLength, kScriptNameRoom)});
  result.error.message = FromCesu8({report.message, std::min<size_t>(report.messageLength, kScriptMessageRoom)});
  return result;
}

static ScriptRequest RequestFor(std::u16string_view script, ScriptMode mode, const ScriptLimits& limits) {
  ScriptRequest request;
  request.mode = mode;
  request.timeLimitMs = static_cast<uint32_t>(std::max(limits.timeLimitMs, 0));
  request.memoryLimit = limits.memoryLimitBytes;
  request.script = ToCesu8(script);
  return request;
}

ScriptRunResult RunScriptIsolated(std::u16string_view script, bool compileOnly, const std::vector<ScriptCall>& calls,
                                  const ScriptLimits& limits) {
  ScriptRequest request = RequestFor(script, compileOnly ? ScriptMode::CompileOnly : ScriptMode::Run, limits);
  for (size_t i = 0; i < calls.size() && i < kMaxScriptCalls; ++i) request.calls.push_back(WireCall(calls[i]));
  ScriptReport report;
  ScriptRunResult result = Exchange(request, limits, report);
  if (report.magic != kScriptReportMagic) return result;

  bool outOfMemory = report.status == kScriptOutOfMemory;
  for (uint32_t i = 0; i < report.callCount && i < kMaxScriptCalls; ++i) {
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

std::vector<bool> FindScriptFunctions(std::u16string_view script, const std::vector<std::string>& names,
                                      const ScriptLimits& limits, bool* settled) {
  ScriptRequest request = RequestFor(script, ScriptMode::Probe, limits);
  for (size_t i = 0; i < names.size() && i < kMaxScriptCalls; ++i) request.calls.push_back({names[i], {}});
  ScriptReport report;
  const ScriptRunResult result = Exchange(request, limits, report);
  // A top-level code that runs past the limit does so at every run: that, too, is the script's.
  if (settled) *settled = report.magic == kScriptReportMagic || result.overran;
  if (report.magic != kScriptReportMagic || report.status != kScriptOk || report.errorKind != 0) return {};
  std::vector<bool> found;
  for (uint32_t i = 0; i < report.callCount && i < kMaxScriptCalls; ++i) found.push_back(report.callStatus[i] == kScriptOk);
  return found;
}
