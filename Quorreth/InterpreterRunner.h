// Running one interpreter (a console program of the Ghostscript family) for a job step: the
// one place where the converter starts a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CWaitableEvent;

// Result codes besides the child's own exit code.
constexpr int kRunNotStarted = -1;  // no pipe, or the program could not be started
// The time ran out, or a stop was asked: the child was killed. Not a value an exit code can
// have, so a child that exits with 123 is not taken for one that ran out of time.
constexpr int kRunTerminated = -2;
// The child wrote more to its output than the limit allows: it was killed.
constexpr int kRunOutputLimit = -3;
// The child went over its file size limit (a file it wrote reached the limit).
constexpr int kRunFileSizeLimit = -4;
// The child used up its processor time.
constexpr int kRunCpuLimit = -5;
// The folder watched for the run held more than its disk budget: the child was killed.
constexpr int kRunDiskLimit = -6;

// The words an event line uses for a result code that is not the child's own; null for an
// exit code.
const char* RunLimitText(int code);

// What one child may use. A child over a limit is ended by the system (file size, processor
// time; memory shows as the interpreter's own failure) or by the runner (output).
struct InterpreterLimits {
  uint64_t fileSizeBytes = 512ull << 20;       // largest file it may write
  uint64_t addressSpaceBytes = 1024ull << 20;  // its address space
  uint64_t cpuSeconds = 0;                     // processor time; 0: the run's wait + 2 s
  uint64_t openFiles = 128;                    // open descriptors
  uint64_t outputBytes = 4ull << 20;           // standard output and error kept at most
};

// The processor time a run's child has used, for a reader that bounds the run by the work it
// does rather than by the clock (a busy machine slows a run, it does not make it work more).
// Read from any thread while the run goes on.
class CRunCpuClock {
 public:
  CRunCpuClock() = default;
  CRunCpuClock(const CRunCpuClock&) = delete;
  CRunCpuClock& operator=(const CRunCpuClock&) = delete;

  // Seconds of processor time of the child and of the children it has waited for: 0 before it
  // has started, its last reading once it has ended. Read anew at most every kCpuLookMs (a
  // reader asks at every piece of output it takes).
  double Seconds() const;
  // Seconds the child has waited for a processor while it could run (the run queue), read with
  // Seconds(): what a busy machine, not the document, made it wait. 0 where the system does
  // not tell.
  double QueuedSeconds() const;
  static constexpr int kCpuLookMs = 20;
  // Told by the runner: the child runs as `pid`; it has ended (called before it is reaped, so
  // the number is never read once another process may have it).
  void Started(pid_t pid);
  void Ended();
  // Sets the child (and its process group, and the scheduler's group of its session where
  // there is one) to the niceness given, a lower priority than its own: lowering needs no
  // privilege. False when no child runs or the system refused (to be tried again).
  bool Lower(int niceness) const;

 private:
  // Reads the child's processor and queue times anew; lock_ held, pid_ set.
  void Look() const;

  mutable std::mutex lock_;
  pid_t pid_ = 0;
  mutable double last_ = 0;
  mutable double queued_ = 0;
  // The child's time on a processor at the last look, and since when it has been waiting to
  // run with none added: a wait is in the system's figure only once it has ended.
  mutable uint64_t ranNs_ = 0;
  mutable std::optional<std::chrono::steady_clock::time_point> waitingSince_;
  mutable std::chrono::steady_clock::time_point nextLook_{};
};

// Processor seconds of a live (or not yet reaped) process and its waited-for children, from
// /proc; -1 when it can't be read. `state`, when given, takes the process's state letter.
double ProcessCpuSeconds(pid_t pid, char* state = nullptr);
// A live process's main thread's time on a processor and its finished waits on a run queue,
// in nanoseconds, from /proc/<pid>/schedstat; false when it can't be read.
bool ProcessScheduling(pid_t pid, uint64_t& ranNs, uint64_t& queuedNs);

// Where and how a child runs.
struct RunConfinement {
  // A private, empty folder of the run: the child's current folder and its TMPDIR, TEMP, TMP
  // and HOME. Empty: the service's current folder, no temporary folder named.
  std::string folder;
  InterpreterLimits limits;
  // When diskBytes is not 0: the space the files under diskFolder (the job's work folder) may
  // take while the child runs, looked at every kDiskLookMs; the child is killed beyond it.
  std::string diskFolder;
  uint64_t diskBytes = 0;
  // A folder of the run's own output outside diskFolder, counted in the same budget.
  std::string outputFolder;
  // When not -1: a descriptor given to the child as its standard output (the write end of a
  // pipe whose reader takes the child's pages), `output` then keeping its standard error
  // alone. The runner takes it over: its own copy is closed once the child has started, or
  // when nothing was started.
  int standardOutput = -1;
  // When not null: told of the child, so its processor time can be read while it runs.
  CRunCpuClock* cpuClock = nullptr;
  // Work no printer waits for (page images): the child runs at the lowest priority from its
  // start, and so does its session's scheduling group (autogroup) as a whole, where the system
  // has such groups. In the service's session its niceness would count only within the
  // service's group, which weighs as much as the print server's filters while the service does
  // nothing else.
  bool background = false;
  // For a child that is not background work: the niceness of its session's scheduling group
  // (autogroup) from its start, where the system has such groups; 0 leaves it at the service's.
  // Each session weighs as much as the print server's, so runs side by side are weighed down to
  // weigh together no more than one (SharedGroupNiceness).
  int groupNiceness = 0;
};

// The niceness of background work.
constexpr int kBackgroundNiceness = 19;

// The scheduling-group niceness at which `runs` sessions side by side weigh together no more
// than one at niceness 0 (the scheduler weighs each step of niceness about 1.25 times the
// next), below kBackgroundNiceness so that a run that gives way still goes lower: 0 for one.
int SharedGroupNiceness(int runs);

// How often a run's disk budget is looked at, in milliseconds.
constexpr int kDiskLookMs = 50;

// The space the files under the folder take (allocated blocks), links not followed;
// UINT64_MAX when it holds more than 10,000 entries.
uint64_t FolderDiskUsage(const std::string& folder);

class IInterpreterRunner {
 public:
  virtual ~IInterpreterRunner() = default;

  // Runs the program (a full path; no shell) with the argument vector (arguments[0] is the
  // name the program sees as its own) and waits for it at most waitSeconds + 1 seconds,
  // appending everything it writes to standard output and standard error, interleaved as
  // written, to `output` (never cleared; at most the output limit is appended). Ends early,
  // killing the child, when `stop` (may be null) is set; starts nothing when it is set already.
  // The child gets a minimal environment and the limits of `confinement`. Answers the child's
  // exit code (-1 when a signal ended it by itself), kRunNotStarted, kRunTerminated or a limit's
  // code; callers treat 0 as success. Called from several threads at once (a job's runs may be
  // side by side).
  virtual int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments,
                                std::string& output, int waitSeconds, const CWaitableEvent* stop,
                                const RunConfinement& confinement = RunConfinement{}) = 0;
  // The length of one second of the waits (shorter in tests), for a caller that ends a run
  // earlier than its wait by itself.
  virtual std::chrono::milliseconds Second() const { return std::chrono::seconds(1); }
};

// The real runner. The child leads a process group of its own with standard input from
// /dev/null and one pipe for its output, read as the data comes (poll), so a talkative child
// never stalls; a time-out, a stop or too much output kills the whole group, anything the
// interpreter started included, and the call returns only after the child has been reaped.
// The child's environment holds PATH, LC_ALL=C, the run folder's variables and nothing of the
// service's own, but for the names listed at construction.
class CInterpreterRunner : public IInterpreterRunner {
 public:
  // `second`: the length of one of the wait's seconds (shorter in tests). `passOn`: names of
  // the service's environment handed to the child as they are (a stand-in interpreter's).
  explicit CInterpreterRunner(std::chrono::milliseconds second = std::chrono::seconds(1),
                              std::vector<std::string> passOn = {})
      : second_(second), passOn_(std::move(passOn)) {}

  int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                        int waitSeconds, const CWaitableEvent* stop,
                        const RunConfinement& confinement = RunConfinement{}) override;
  std::chrono::milliseconds Second() const override { return second_; }

 private:
  std::chrono::milliseconds second_;
  std::vector<std::string> passOn_;
};
