// Running one interpreter (a console program of the Ghostscript family) for a job step: the
// one place where the converter starts a child process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class CWaitableEvent;

// Result codes besides the child's own exit code.
constexpr int kRunNotStarted = -1;  // no pipe, or the program could not be started
// The time ran out, or a stop was asked: the child was killed. Not a value an exit code can
// have, so a child that exits with 123 is not taken for one that ran out of time.
constexpr int kRunTerminated = -2;

class IInterpreterRunner {
 public:
  virtual ~IInterpreterRunner() = default;

  // Runs the program (a full path; no shell) with the argument vector (arguments[0] is the
  // name the program sees as its own) and waits for it at most waitSeconds + 1 seconds,
  // appending everything it writes to standard output and standard error, interleaved as
  // written, to `output` (never cleared). Ends early, killing the child, when `stop` (may be
  // null) is set; starts nothing when it is set already. Answers the child's exit code (-1
  // when a signal ended it by itself), kRunNotStarted, or kRunTerminated; callers treat 0 as
  // success.
  virtual int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments,
                                std::string& output, int waitSeconds, const CWaitableEvent* stop) = 0;
};

// The real runner. The child leads a process group of its own with standard input from
// /dev/null and one pipe for its output, read as the data comes (poll), so a talkative child
// never stalls; a time-out or a stop kills the whole group, anything the interpreter started
// included, and the call returns only after the child has been reaped.
class CInterpreterRunner : public IInterpreterRunner {
 public:
  // `second`: the length of one of the wait's seconds (shorter in tests).
  explicit CInterpreterRunner(std::chrono::milliseconds second = std::chrono::seconds(1)) : second_(second) {}

  int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                        int waitSeconds, const CWaitableEvent* stop) override;

 private:
  std::chrono::milliseconds second_;
};
