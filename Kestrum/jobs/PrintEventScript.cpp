#include "Kestrum/jobs/PrintEventScript.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Format.h"

static constexpr size_t kErrorTextRoom = 1023;

// Globals of Windows JScript that this engine does not have. A script written for it that
// touches one fails with a ReferenceError; the text then names the cause.
static const char16_t* const kJScriptOnlyNames[] = {
    u"ActiveXObject", u"WScript", u"Enumerator", u"VBArray", u"GetObject", u"ScriptEngine",
    u"ScriptEngineMajorVersion", u"ScriptEngineMinorVersion", u"ScriptEngineBuildVersion", u"CollectGarbage",
    u"Debug"};

// The line'th line (1-based) of the script, without its line end.
static std::u16string ScriptLine(std::u16string_view script, int32_t line) {
  if (line < 1) return {};
  size_t start = 0;
  for (int32_t i = 1; i < line; ++i) {
    size_t lf = script.find(u'\n', start);
    if (lf == std::u16string_view::npos) return {};
    start = lf + 1;
  }
  size_t end = script.find(u'\n', start);
  std::u16string_view text = script.substr(start, end == std::u16string_view::npos ? end : end - start);
  if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
  return std::u16string(text);
}

static std::u16string Describe(const ScriptError& error) {
  if (error.kind == ScriptErrorKind::Limit) return error.message;
  std::u16string message = error.message;
  // The compiler appends the position to its message; the error text has a line field.
  if (error.kind == ScriptErrorKind::Compile) {
    size_t at = message.rfind(u" (line ");
    if (at != std::u16string::npos && message.back() == u')') message.erase(at);
  }
  if (error.name == u"ReferenceError") {
    for (const char16_t* name : kJScriptOnlyNames) {
      if (message == u"identifier '" + std::u16string(name) + u"' undefined")
        return Format(u"%s is a Windows JScript object; print-event scripts run without Windows objects", name);
    }
  }
  return error.name.empty() ? message : error.name + u": " + message;
}

void TestScriptCode::OnScriptError(const ScriptError& error, std::u16string_view script) {
  if (error.kind == ScriptErrorKind::None) return;
  const char16_t* source = error.kind == ScriptErrorKind::Compile   ? u"JavaScript compilation error"
                           : error.kind == ScriptErrorKind::Runtime ? u"JavaScript runtime error"
                                                                    : u"Script limit";
  // The text counts lines from 0, as the console's script check shows them; the engine from 1.
  const int32_t line = error.line > 0 ? error.line - 1 : 0;
  errorText_ = Format(u"Error on line %ld column %ld\r\nLine: %s\r\nDescription: %s\r\nSource: %s\r\nHelp: %s\r\n",
                      line, 0, ScriptLine(script, error.line), Describe(error), source, u"");
  if (errorText_.size() > kErrorTextRoom) errorText_.resize(kErrorTextRoom);
}

int32_t TestScriptCode::ParseScript(std::u16string_view script, const ScriptLimits& limits) {
  try {
    ScriptRunResult run = RunScriptIsolated(script, true, {}, limits);
    OnScriptError(run.error, script);
    return run.status;
  } catch (...) {
    return kScriptFailed;
  }
}

// Which of the event functions a script text defines once its top-level code ran. The script
// has no input before its functions are called, so its top-level code leaves the same globals
// at every run; a script that defines a function only by chance (a random number, the clock)
// is taken as its first run found it.
struct ScriptFunctions {
  bool printSubst = true;
  bool onPrint = true;
  bool quotaNotice = true;
};

static ScriptFunctions ScriptDefines(const std::u16string& script, const ScriptLimits& limits) {
  // The texts last seen: a site has one script, changed now and then.
  static std::mutex mutex;
  static std::deque<std::pair<std::u16string, ScriptFunctions>> known;
  constexpr size_t kKnownTexts = 4;
  {
    std::lock_guard lock(mutex);
    for (const auto& [text, functions] : known)
      if (text == script) return functions;
  }
  // Top-level code that did not complete is run at every call, as before: its outcome is
  // the run's to give.
  ScriptFunctions functions;
  const std::vector<bool> found =
      FindScriptFunctions(script, {"PrintSubst", "OnPrint", "OnNotifyUserExceededQuota"}, limits);
  if (found.size() == 3) functions = {found[0], found[1], found[2]};
  std::lock_guard lock(mutex);
  known.emplace_front(script, functions);
  if (known.size() > kKnownTexts) known.pop_back();
  return functions;
}

static std::vector<ScriptValue> JobArguments(std::u16string& user, std::u16string& printer,
                                             std::u16string& printServer, std::u16string& computer,
                                             std::u16string& document, std::u16string& paperType, uint32_t pages,
                                             uint32_t size, int32_t color, int32_t duplex) {
  std::vector<ScriptValue> args;
  for (std::u16string* text : {&user, &printer, &printServer, &computer, &document, &paperType})
    args.emplace_back(std::move(*text));
  args.emplace_back(pages);
  args.emplace_back(size);
  args.emplace_back(int32_t{color == 1 ? 1 : 0});
  args.emplace_back(int32_t{duplex == 1 ? 1 : 0});
  return args;
}

int32_t RunPrintSubstScript(std::u16string scriptCode, std::u16string userName, std::u16string printerName,
                            std::u16string printServerName, std::u16string computerName,
                            std::u16string documentName, std::u16string paperTypeName, uint32_t pages,
                            uint32_t size, int32_t color, int32_t duplex, int32_t& answer,
                            const ScriptLimits& limits) {
  ScriptRunResult run;
  try {
    if (!ScriptDefines(scriptCode, limits).printSubst) return kScriptFailed;  // the look-up fails
    std::vector<ScriptCall> calls{{"PrintSubst", JobArguments(userName, printerName, printServerName, computerName,
                                                              documentName, paperTypeName, pages, size, color,
                                                              duplex)}};
    run = RunScriptIsolated(scriptCode, false, calls, limits);
  } catch (...) {
    return kScriptFailed;  // no memory to even prepare the run
  }
  if (run.status != kScriptOk) return run.status;
  const ScriptCallResult& call = run.calls.at(0);
  if (call.status != kScriptOk) return call.status;
  if (!call.returnedBoolean) return kScriptFailed;
  answer = call.booleanValue ? 1 : 0;
  return kScriptOk;
}

ScriptRunResult RunOnPrintScriptWithResult(std::u16string scriptCode, std::u16string userName,
                                           std::u16string printerName, std::u16string printServerName,
                                           std::u16string computerName, std::u16string documentName,
                                           std::u16string paperTypeName, uint32_t pages, uint32_t size,
                                           int32_t color, int32_t duplex, float cost, int32_t printed,
                                           std::u16string reasonName, int32_t notPrinted,
                                           const ScriptLimits& limits) {
  const ScriptFunctions defined = ScriptDefines(scriptCode, limits);
  if (!defined.onPrint && !(notPrinted && defined.quotaNotice)) {
    // Nothing to call: each look-up fails, as the run would have found.
    ScriptRunResult none;
    none.status = kScriptOk;
    none.calls.assign(notPrinted ? 2 : 1, ScriptCallResult{});
    return none;
  }
  std::vector<ScriptValue> job = JobArguments(userName, printerName, printServerName, computerName, documentName,
                                              paperTypeName, pages, size, color, duplex);
  std::vector<ScriptCall> calls{{"OnPrint", job}};
  calls[0].arguments.emplace_back(static_cast<double>(cost));
  calls[0].arguments.emplace_back(int32_t{printed});
  calls[0].arguments.emplace_back(reasonName);
  if (notPrinted) {
    calls.push_back({"OnNotifyUserExceededQuota", std::move(job)});
    calls[1].arguments.emplace_back(std::move(reasonName));
  }
  return RunScriptIsolated(scriptCode, false, calls, limits);
}

void RunOnPrintScript(std::u16string scriptCode, std::u16string userName, std::u16string printerName,
                      std::u16string printServerName, std::u16string computerName, std::u16string documentName,
                      std::u16string paperTypeName, uint32_t pages, uint32_t size, int32_t color, int32_t duplex,
                      float cost, int32_t printed, std::u16string reasonName, int32_t notPrinted,
                      const ScriptLimits& limits) {
  try {
    RunOnPrintScriptWithResult(std::move(scriptCode), std::move(userName), std::move(printerName),
                               std::move(printServerName), std::move(computerName), std::move(documentName),
                               std::move(paperTypeName), pages, size, color, duplex, cost, printed,
                               std::move(reasonName), notPrinted, limits);
  } catch (...) {
    // Its outcome is not used: a run that could not even be prepared changes nothing.
  }
}
