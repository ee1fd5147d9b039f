#include "Kestrum/jobs/PrintEventScript.h"

#include <algorithm>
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

static std::u16string WindowsOnlyText(std::u16string_view name) {
  return Format(u"%s is a Windows JScript object; print-event scripts run without Windows objects",
                std::u16string(name));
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
      if (message == u"identifier '" + std::u16string(name) + u"' undefined") return WindowsOnlyText(name);
    }
  }
  return error.name.empty() ? message : error.name + u": " + message;
}

std::u16string ScriptErrorText(const ScriptError& error) {
  if (error.kind == ScriptErrorKind::None) return {};
  std::u16string text = Describe(error);
  if (error.line > 0) text += Format(u" (line %d)", error.line);
  return text;
}

namespace {

bool IdentifierStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$'; }
bool IdentifierPart(char16_t c) { return IdentifierStart(c) || (c >= u'0' && c <= u'9'); }

// After this token a "/" starts a regular expression, not a division.
bool RegexMayFollow(std::u16string_view previous) {
  if (previous.empty()) return true;
  const char16_t last = previous.back();
  if (IdentifierPart(last)) {
    for (std::u16string_view word : {u"return", u"typeof", u"instanceof", u"in", u"of", u"new", u"delete",
                                     u"void", u"throw", u"case", u"do", u"else"})
      if (previous == word) return true;
    return false;
  }
  return last != u')' && last != u']' && last != u'}';
}

}  // namespace

std::vector<ScriptNameUse> WindowsOnlyNamesUsed(std::u16string_view script) {
  std::vector<ScriptNameUse> uses;
  std::vector<std::u16string> declared;
  std::u16string_view previous;  // the last token, for the "." and declaration tests
  int32_t line = 0;
  size_t lineStart = 0;
  const size_t n = script.size();
  auto newLine = [&](size_t at) {
    ++line;
    lineStart = at + 1;
  };
  size_t i = 0;
  while (i < n) {
    const char16_t c = script[i];
    if (c == u'\n') {
      newLine(i);
      ++i;
      continue;
    }
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v') {
      ++i;
      continue;
    }
    if (c == u'/' && i + 1 < n && script[i + 1] == u'/') {
      while (i < n && script[i] != u'\n') ++i;
      continue;
    }
    if (c == u'/' && i + 1 < n && script[i + 1] == u'*') {
      i += 2;
      while (i < n && !(script[i] == u'*' && i + 1 < n && script[i + 1] == u'/')) {
        if (script[i] == u'\n') newLine(i);
        ++i;
      }
      i = std::min(n, i + 2);
      continue;
    }
    if (c == u'\'' || c == u'"' || c == u'`' || (c == u'/' && RegexMayFollow(previous))) {
      // A string or a regular expression: skipped to its closing mark, escapes included.
      const char16_t close = c;
      bool inClass = false;
      ++i;
      while (i < n) {
        const char16_t d = script[i];
        if (d == u'\\') {
          i += 2;
          continue;
        }
        if (d == u'\n') {
          if (close != u'`') break;  // an unclosed string ends at its line
          newLine(i);
        }
        if (close == u'/' && d == u'[') inClass = true;
        if (close == u'/' && d == u']') inClass = false;
        ++i;
        if (d == close && !inClass) break;
      }
      previous = u"\"";
      continue;
    }
    if (IdentifierStart(c)) {
      const size_t start = i;
      while (i < n && IdentifierPart(script[i])) ++i;
      const std::u16string_view word = script.substr(start, i - start);
      const bool property = previous == u".";
      const bool declaration = previous == u"var" || previous == u"let" || previous == u"const" || previous == u"function";
      if (declaration) declared.emplace_back(word);
      if (!property && !declaration) {
        for (const char16_t* name : kJScriptOnlyNames) {
          if (word != name) continue;
          const bool seen = std::any_of(uses.begin(), uses.end(), [&](const ScriptNameUse& u) { return u.name == word; });
          if (!seen) uses.push_back({std::u16string(word), line, static_cast<int32_t>(start - lineStart)});
        }
      }
      previous = word;
      continue;
    }
    previous = script.substr(i, 1);
    ++i;
  }
  // A script that defines a name itself uses its own.
  std::erase_if(uses, [&](const ScriptNameUse& use) {
    return std::find(declared.begin(), declared.end(), use.name) != declared.end();
  });
  return uses;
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
    if (run.status != kScriptOk) return run.status;
    // It compiles, but each of these names fails every run that reaches it.
    const std::vector<ScriptNameUse> uses = WindowsOnlyNamesUsed(script);
    if (uses.empty()) return run.status;
    errorText_.clear();
    for (const ScriptNameUse& use : uses)
      errorText_ += Format(u"Error on line %ld column %ld\r\nLine: %s\r\nDescription: %s\r\nSource: %s\r\nHelp: %s\r\n",
                           use.line, use.column, ScriptLine(script, use.line + 1), WindowsOnlyText(use.name),
                           u"Name the script engine lacks", u"");
    if (errorText_.size() > kErrorTextRoom) errorText_.resize(kErrorTextRoom);
    return kScriptErrorReported;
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

// The texts last seen: a site has one script, changed now and then.
static std::mutex knownMutex;
static std::deque<std::pair<std::u16string, ScriptFunctions>> knownTexts;

bool PrintSubstKnownAbsent(const std::u16string& script) {
  std::lock_guard lock(knownMutex);
  for (const auto& [text, functions] : knownTexts)
    if (text == script) return !functions.printSubst;
  return false;
}

static ScriptFunctions ScriptDefines(const std::u16string& script, const ScriptLimits& limits) {
  std::mutex& mutex = knownMutex;
  auto& known = knownTexts;
  constexpr size_t kKnownTexts = 4;
  {
    std::lock_guard lock(mutex);
    for (const auto& [text, functions] : known)
      if (text == script) return functions;
  }
  // Top-level code that did not complete is run at every call, as before: its outcome is
  // the run's to give.
  ScriptFunctions functions;
  bool settled = false;
  const std::vector<bool> found =
      FindScriptFunctions(script, {"PrintSubst", "OnPrint", "OnNotifyUserExceededQuota"}, limits, &settled);
  if (found.size() == 3) functions = {found[0], found[1], found[2]};
  // A look stopped from outside (no free worker, a limit, a worker ended) says nothing of the
  // text: it is looked at again with the next run.
  if (!settled) return functions;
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
                            const ScriptLimits& limits, ScriptRunResult* outcome) {
  ScriptRunResult local;
  ScriptRunResult& run = outcome ? *outcome : local;
  try {
    if (!ScriptDefines(scriptCode, limits).printSubst) {
      // The look-up fails; nothing runs.
      run = {};
      run.status = kScriptOk;
      run.reported = true;
      run.calls.push_back({kScriptFailed, false, false, false});
      return kScriptFailed;
    }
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
  // A function the script lacks is not called: its look-up would fail, and that is all.
  const bool callOnPrint = defined.onPrint;
  const bool callNotice = notPrinted && defined.quotaNotice;
  ScriptRunResult none;
  none.status = kScriptOk;
  none.calls.assign(notPrinted ? 2 : 1, ScriptCallResult{kScriptFailed, false, false, false});
  if (!callOnPrint && !callNotice) return none;
  std::vector<ScriptValue> job = JobArguments(userName, printerName, printServerName, computerName, documentName,
                                              paperTypeName, pages, size, color, duplex);
  std::vector<ScriptCall> calls;
  if (callOnPrint) {
    calls.push_back({"OnPrint", job});
    calls.back().arguments.emplace_back(static_cast<double>(cost));
    calls.back().arguments.emplace_back(int32_t{printed});
    calls.back().arguments.emplace_back(reasonName);
  }
  if (callNotice) {
    calls.push_back({"OnNotifyUserExceededQuota", std::move(job)});
    calls.back().arguments.emplace_back(std::move(reasonName));
  }
  ScriptRunResult run = RunScriptIsolated(scriptCode, false, calls, limits);
  if (run.status != kScriptOk) return run;
  // Back in the asked-for order, the calls not made marked so.
  size_t next = 0;
  if (callOnPrint && next < run.calls.size()) none.calls[0] = run.calls[next++];
  if (callNotice && next < run.calls.size()) none.calls[1] = run.calls[next++];
  run.calls = std::move(none.calls);
  return run;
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
