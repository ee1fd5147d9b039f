// The print-event script: the administrator's script text (setting ScriptCode) whose global
// functions the job pipeline calls while AllowScripting is on.
//
//   PrintSubst(user, printer, printServer, computer, document, paperType, pages, bytes, color, duplex)
//     returns true to let the job go on, false to refuse it;
//   OnPrint(the same ten, cost, printed, reasonName) once the job's fate is settled;
//   OnNotifyUserExceededQuota(the same ten, reasonName) after OnPrint when the job is not printed.
//
// Every call runs the script anew in a heap of its own (RunScriptIsolated): its top-level code
// runs before each function and nothing is kept between calls. A call whose functions the
// script does not define is not run at all: its outcome, a failed look-up, is known. Which
// functions a script text defines is found once, by running its top-level code alone, and kept
// (see ScriptDefines in the .cpp). The language is JavaScript;
// the Windows-only objects of JScript (ActiveXObject, WScript, Enumerator...) do not exist,
// and a script that uses them fails with a text that says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrum/jobs/ScriptEngine.h"

// The script check's error holder: the text of the last script error, shown by the settings
// page's script check.
class TestScriptCode {
 public:
  TestScriptCode() : errorText_(u"Script with no error") {}

  // Compiles the script without running any of it; a syntax error replaces the error text.
  // A script that compiles but uses names only Windows JScript has (WindowsOnlyNamesUsed)
  // would fail at every run: each such name is told as an error in the text.
  // Returns kScriptOk, kScriptErrorReported for a syntax error or such a name, or a limit's status.
  int32_t ParseScript(std::u16string_view script, const ScriptLimits& limits = {});

  // Replaces the error text with the description of error, script being the text it came from:
  // "Error on line L column C\r\nLine: ...\r\nDescription: ...\r\nSource: ...\r\nHelp: ...\r\n",
  // L counted from 0, C always 0 (the engine gives no column); cut after 1023 characters. An
  // error of kind None leaves the text alone.
  void OnScriptError(const ScriptError& error, std::u16string_view script);

  const std::u16string& ErrorText() const { return errorText_; }

 private:
  std::u16string errorText_;  // at most 1023 UTF-16 units
};

// The names of Windows JScript's own objects and functions (ActiveXObject, WScript, ...) that
// the script uses and does not define itself, each with the place of its first use (line and
// column, counted from 0), in the order of first use. Comments, strings and property names
// (after a ".") are not uses.
struct ScriptNameUse {
  std::u16string name;
  int32_t line = 0;
  int32_t column = 0;
};
std::vector<ScriptNameUse> WindowsOnlyNamesUsed(std::u16string_view script);

// One line on the run's first error: "ReferenceError: ..." or the limit that stopped it; a
// Windows-only name says so. Empty when the run had no error.
std::u16string ScriptErrorText(const ScriptError& error);

// True only when the script text is known, from an earlier run, to define no PrintSubst:
// a PrintSubst run of it ends at once. Runs nothing.
bool PrintSubstKnownAbsent(const std::u16string& script);

// Calls PrintSubst. Returns the status (0 or above: success); on success answer is nonzero
// for true and 0 for false. A missing function, a result other than true or false, any
// script error or a limit gives a failure status and leaves answer as it was.
int32_t RunPrintSubstScript(std::u16string scriptCode, std::u16string userName, std::u16string printerName,
                            std::u16string printServerName, std::u16string computerName,
                            std::u16string documentName, std::u16string paperTypeName, uint32_t pages,
                            uint32_t size, int32_t color, int32_t duplex, int32_t& answer,
                            const ScriptLimits& limits = {}, ScriptRunResult* outcome = nullptr);
// outcome, when given, gets the run's result: one call result, not defined when the script has
// no PrintSubst (then nothing ran).

// Calls OnPrint and then, when notPrinted is set, OnNotifyUserExceededQuota (also when OnPrint
// failed). Failures are not reported.
void RunOnPrintScript(std::u16string scriptCode, std::u16string userName, std::u16string printerName,
                      std::u16string printServerName, std::u16string computerName, std::u16string documentName,
                      std::u16string paperTypeName, uint32_t pages, uint32_t size, int32_t color, int32_t duplex,
                      float cost, int32_t printed, std::u16string reasonName, int32_t notPrinted,
                      const ScriptLimits& limits = {});

// RunOnPrintScript with the run's outcome given back, one call result per function asked for
// (OnPrint, then the notice when notPrinted); a function the script lacks is not called and its
// result says it is not defined.
ScriptRunResult RunOnPrintScriptWithResult(std::u16string scriptCode, std::u16string userName,
                                           std::u16string printerName, std::u16string printServerName,
                                           std::u16string computerName, std::u16string documentName,
                                           std::u16string paperTypeName, uint32_t pages, uint32_t size,
                                           int32_t color, int32_t duplex, float cost, int32_t printed,
                                           std::u16string reasonName, int32_t notPrinted,
                                           const ScriptLimits& limits = {});
