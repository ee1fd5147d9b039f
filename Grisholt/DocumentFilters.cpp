// The count's filter run. cupsfilter names the filters a document needs but hands them no
// TMPDIR (they would write into the system's temporary folder), so it is asked only for that
// list; the filters themselves run here as one pipeline, each started with the run's limits,
// in one process group, their TMPDIR and current folder the run's own folder.
//
// Confinement, besides the unit's: every filter runs under setrlimit limits (address space
// twice the memory bound, file size the disk budget, no core files, 256 descriptors, processor
// time the run's time bound); a filter whose limits cannot be set never runs. While they run,
// the run's folder is measured for the disk bound and the resident memory of every process the
// filters started (their descendants included) for the memory bound.
#include "Grisholt/DocumentFilters.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "common/DebugTrace.h"
#include "platform/process/ExecChild.h"
#include "platform/text/CharsetConvert.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCupsFilter = "/usr/sbin/cupsfilter";
constexpr const char* kFilterFolder = "/usr/lib/cups/filter/";
constexpr const char* kLaidOutPdf = "application/vnd.cups-pdf";
constexpr const char* kRunFolderPrefix = "count-";
// A run folder older than this was left by a connector that ended during its run.
constexpr int64_t kStaleRunSeconds = 3600;
// How often the run's files and memory are measured.
constexpr auto kMeasureEvery = std::chrono::milliseconds(100);
constexpr auto kLookEvery = std::chrono::milliseconds(20);
// What the list of filters may take.
constexpr int kListSeconds = 30;

const std::string* OptionOf(const JobFilterSetup& setup, std::string_view name) {
  for (const auto& [key, value] : setup.options)
    if (key == name) return &value;
  return nullptr;
}

// A value as CUPS's option parser reads it back whole: quoted when it holds a blank, a quote or
// a backslash.
std::string QuotedOption(const std::string& name, const std::string& value) {
  if (value.find_first_of(" \t\"'\\") == std::string::npos) return name + "=" + value;
  std::string quoted = name + "=\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The runs going now, of every job.
std::mutex g_slotsLock;
std::condition_variable g_slotsFreed;
int g_running = 0;

// One turn among the runs at once; false when stop said so first.
bool TakeTurn(const std::function<bool()>& stop) {
  std::unique_lock lock(g_slotsLock);
  for (;;) {
    if (g_running < std::max(1, CurrentCountFilterBounds().runsAtOnce)) {
      ++g_running;
      return true;
    }
    if (stop && stop()) return false;
    g_slotsFreed.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void GiveTurnBack() {
  {
    std::lock_guard lock(g_slotsLock);
    --g_running;
  }
  g_slotsFreed.notify_one();
}

// The run's own folder, removed with everything in it when the run ends.
class RunFolder {
 public:
  RunFolder() {
    const std::string temp = WideToUtf8OrEmpty(GetTempDirectory());
    if (temp.empty()) return;
    RemoveStale(temp);
    std::string pattern = temp + "/" + kRunFolderPrefix + "XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  static void RemoveStale(const std::string& temp) {
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kRunFolderPrefix, 0) != 0 || !entry.is_directory(ec)) continue;
      const auto changed = entry.last_write_time(ec);
      if (!ec && now - changed > std::chrono::seconds(kStaleRunSeconds)) std::filesystem::remove_all(entry.path(), ec);
    }
  }
  std::string path_;
};

// The space the files under the folder take (allocated blocks, links not followed); largest,
// when given, is raised to the length of the longest file.
uint64_t FolderUsage(const std::string& folder, uint64_t* largest = nullptr) {
  uint64_t used = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    used += static_cast<uint64_t>(st.st_blocks) * 512;
    if (largest && S_ISREG(st.st_mode)) *largest = std::max(*largest, static_cast<uint64_t>(st.st_size));
  }
  return used;
}

// What a process and every process it started hold, as /proc tells it: their resident memory,
// and the space of files of the run's folder they keep open after removing them (a filter's
// temporary file is often made so), which no look at the folder finds.
struct TreeUse {
  uint64_t resident = 0;
  uint64_t removedFiles = 0;
  uint64_t largestFile = 0;   // the longest removed file kept open
  uint64_t addressSpace = 0;  // the largest address space of one process
  std::set<std::pair<dev_t, ino_t>> counted;
};

void MeasureTree(pid_t pid, const std::string& folder, TreeUse& use, int depth = 0) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const std::string proc = "/proc/" + std::to_string(pid);
  uint64_t size = 0, resident = 0;
  std::ifstream statm(proc + "/statm");
  if (!(statm >> size >> resident)) return;
  use.resident += resident * page;
  use.addressSpace = std::max(use.addressSpace, size * page);
  // Stepped with an error code: a process reaped during the look makes the next read fail,
  // which the range form would throw.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    if (linkError || target.compare(0, folder.size() + 1, folder + "/") != 0 || !target.ends_with(" (deleted)")) continue;
    struct stat st;
    if (stat(it->path().c_str(), &st) == 0 && use.counted.insert({st.st_dev, st.st_ino}).second) {
      use.removedFiles += static_cast<uint64_t>(st.st_blocks) * 512;
      use.largestFile = std::max(use.largestFile, static_cast<uint64_t>(st.st_size));
    }
  }
  if (depth > 16) return;
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) MeasureTree(child, folder, use, depth + 1);
}

// What a filter is started with, made before the fork: after it, in a process with threads,
// the child may only make system calls.
struct FilterPlan {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  int input = -1, output = -1;
};

struct Limits {
  uint64_t addressSpace, fileSize, cpuSeconds;
};

[[noreturn]] void StartFilter(const FilterPlan& plan, char* const* envp, const char* folder, int devNull, pid_t group,
                              const Limits& limits) {
  setpgid(0, group);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGXFSZ, SIGXCPU, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit addressSpace{limits.addressSpace, limits.addressSpace};
  const rlimit fileSize{limits.fileSize, limits.fileSize};
  const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
  const rlimit noCore{0, 0};
  const rlimit files{256, 256};
  // Unconfined it does not run.
  if (setrlimit(RLIMIT_AS, &addressSpace) != 0 || setrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
      setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0)
    _exit(126);
  if (dup2(plan.input >= 0 ? plan.input : devNull, 0) < 0 || dup2(plan.output, 1) < 0 || dup2(devNull, 2) < 0)
    _exit(126);
  if (chdir(folder) != 0) _exit(126);
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    for (int fd = 3; fd < 256; ++fd) close(fd);
  execve(plan.program.c_str(), plan.argv.data(), envp);
  _exit(127);
}

struct FilterStart {
  const FilterPlan& plan;
  char* const* envp;
  const char* folder;
  int devNull;
  pid_t group;
  const Limits& limits;
};

// One pipeline of filters in a process group of its own, measured and ended as a whole.
class Pipeline {
 public:
  Pipeline(std::string folder, uint64_t diskBudget, uint64_t memoryBound, int seconds)
      : folder_(std::move(folder)), diskBudget_(diskBudget), memoryBound_(memoryBound), seconds_(seconds) {}
  ~Pipeline() { End(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the programs, each reading what the one before wrote, the last writing into output
  // (a file of the run's folder): false when one could not be started.
  bool Start(std::vector<FilterPlan>& plans, const std::vector<std::string>& environment, int output) {
    std::vector<char*> envp;
    std::vector<std::string> env = environment;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return false;
    const Limits limits{AddressSpaceLimit(), FileSizeLimit(), static_cast<uint64_t>(seconds_)};
    bool ok = true;
    int previous = -1;
    for (size_t i = 0; i < plans.size() && ok; ++i) {
      FilterPlan& plan = plans[i];
      int next[2] = {-1, -1};
      if (i + 1 < plans.size() && pipe2(next, O_CLOEXEC) != 0) {
        ok = false;
        break;
      }
      plan.input = previous;
      plan.output = i + 1 < plans.size() ? next[1] : output;
      plan.argv.clear();
      for (std::string& a : plan.arguments) plan.argv.push_back(a.data());
      plan.argv.push_back(nullptr);
      const FilterStart start{plan, envp.data(), folder_.c_str(), devNull, group_, limits};
      const pid_t pid = StartExecChild(
          [](const void* p) {
            const FilterStart& s = *static_cast<const FilterStart*>(p);
            StartFilter(s.plan, s.envp, s.folder, s.devNull, s.group, s.limits);
          },
          &start);
      if (pid < 0) {
        ok = false;
      } else {
        if (group_ == 0) group_ = pid;
        setpgid(pid, group_);  // as the child does: whichever comes first
        pids_.push_back(pid);
        exited_.push_back(false);
        reaped_.push_back(false);
        status_.push_back(0);
      }
      if (previous >= 0) close(previous);
      if (next[1] >= 0) close(next[1]);
      previous = next[0];
    }
    if (previous >= 0) close(previous);
    close(devNull);
    return ok;
  }

  // Waits for every program to end, measuring the run, until a bound, the time or the stop.
  FilterEnd Wait(const std::function<bool()>& stop, FilterRun& seen) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
    auto nextMeasure = Clock::now();
    for (;;) {
      bool running = false;
      for (size_t i = 0; i < pids_.size(); ++i) {
        if (exited_[i]) continue;
        if (i == 0) {
          // The group's leader is reaped last, so the group's id stays its own until then.
          siginfo_t info{};
          exited_[i] = waitid(P_PID, static_cast<id_t>(pids_[i]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == pids_[i];
        } else if (waitpid(pids_[i], &status_[i], WNOHANG) == pids_[i]) {
          exited_[i] = reaped_[i] = true;
        }
        running = running || !exited_[i];
      }
      if (!running) break;
      if (Clock::now() >= nextMeasure) {
        nextMeasure = Clock::now() + kMeasureEvery;
        TreeUse use;
        for (size_t i = 0; i < pids_.size(); ++i)
          if (!exited_[i]) MeasureTree(pids_[i], folder_, use);
        const uint64_t disk = FolderUsage(folder_, &largestFile_) + use.removedFiles;
        const uint64_t memory = use.resident;
        largestFile_ = std::max(largestFile_, use.largestFile);
        largestSpace_ = std::max(largestSpace_, use.addressSpace);
        seen.diskBytes = std::max(seen.diskBytes, disk);
        seen.memoryBytes = std::max(seen.memoryBytes, memory);
        if (disk > diskBudget_) return End(), FilterEnd::kDiskBound;
        if (memory > memoryBound_) return End(), FilterEnd::kMemoryBound;
      }
      if (stop && stop()) return End(), FilterEnd::kStopped;
      if (Clock::now() >= deadline) return End(), FilterEnd::kTimeBound;
      std::this_thread::sleep_for(kLookEvery);
    }
    End();
    seen.diskBytes = std::max(seen.diskBytes, FolderUsage(folder_, &largestFile_));
    // A filter ended by a limit says why the others failed (the one before it loses its reader).
    seen.atLimit = true;
    for (int status : status_) {
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return FilterEnd::kDiskBound;
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return FilterEnd::kTimeBound;
    }
    bool failed = false;
    for (int status : status_) failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    // A write the file-size limit cut short leaves its file at the limit, without the limit's
    // signal when the filter gives up at once; an allocation the address-space limit refused
    // shows as a filter grown near the limit. Either is the bound's end, not the document's.
    if (failed && largestFile_ >= FileSizeLimit()) return FilterEnd::kDiskBound;
    if (failed && largestSpace_ >= AddressSpaceLimit() / 4 * 3) return FilterEnd::kMemoryBound;
    seen.atLimit = false;
    return failed ? FilterEnd::kFailed : FilterEnd::kDone;
  }

 private:
  // Ends the whole group (a program a filter started included) and reaps what is left.
  void End() {
    if (group_ > 0) kill(-group_, SIGKILL);
    for (size_t i = 0; i < pids_.size(); ++i) {
      if (reaped_[i]) continue;
      while (waitpid(pids_[i], &status_[i], 0) < 0 && errno == EINTR) {
      }
      exited_[i] = reaped_[i] = true;
    }
  }

  std::string folder_;
  uint64_t diskBudget_, memoryBound_;
  int seconds_;
  pid_t group_ = 0;
  std::vector<pid_t> pids_;
  std::vector<bool> exited_, reaped_;
  std::vector<int> status_;
  uint64_t largestFile_ = 0;   // the longest file of the run seen
  uint64_t largestSpace_ = 0;  // the largest address space of one of its processes seen

  uint64_t AddressSpaceLimit() const { return 2 * memoryBound_; }
  // Past the budget, so that the run's own measure, which sees every file, ends it first.
  uint64_t FileSizeLimit() const { return 2 * std::max<uint64_t>(diskBudget_, 1); }
};

// The environment of the filters, as the scheduler gives it, with the run's folder for their
// temporary files.
std::vector<std::string> FilterEnvironment(const std::string& format, const JobFilterSetup& setup,
                                           const std::string& folder) {
  return {"CONTENT_TYPE=" + format,
          std::string("FINAL_CONTENT_TYPE=") + kLaidOutPdf,
          "PPD=" + setup.ppd,
          "CHARSET=utf-8",
          "LANG=C.UTF-8",
          "PATH=/usr/lib/cups/filter:/usr/bin:/usr/sbin:/bin",
          "CUPS_DATADIR=/usr/share/cups",
          "CUPS_SERVERBIN=/usr/lib/cups",
          "CUPS_SERVERROOT=/etc/cups",
          "PRINTER=velmora-count",
          "USER=velmora",
          "TMPDIR=" + folder,
          "HOME=" + folder};
}

// A file of the run's folder for a program's output.
int CreateIn(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

// The filters cupsfilter would run, by name; empty when it cannot say.
std::vector<std::string> ListFilters(const std::string& document, const std::string& format, const JobFilterSetup& setup,
                                     const std::string& folder, const std::function<bool()>& stop, FilterRun& seen,
                                     FilterEnd& end) {
  std::vector<FilterPlan> plans(1);
  plans[0].program = kCupsFilter;
  plans[0].arguments = {"cupsfilter", "--list-filters", "-p", setup.ppd, "-i", format, "-m", kLaidOutPdf};
  for (const auto& [name, value] : setup.options) {
    plans[0].arguments.push_back("-o");
    plans[0].arguments.push_back(QuotedOption(name, value));
  }
  plans[0].arguments.push_back(document);
  const std::string listPath = folder + "/filters.txt";
  const int out = CreateIn(listPath);
  if (out < 0) return {};
  Pipeline run(folder, 1 << 20, CurrentCountFilterBounds().memoryBytes, kListSeconds);
  const bool started = run.Start(plans, FilterEnvironment(format, setup, folder), out);
  close(out);
  end = started ? run.Wait(stop, seen) : FilterEnd::kFailed;
  std::vector<std::string> names;
  if (end != FilterEnd::kDone) return names;
  std::ifstream in(listPath);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // A filter of CUPS's filter folder, by its plain name.
    if (line.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") != std::string::npos ||
        line[0] == '.')
      return {};
    names.push_back(line);
  }
  unlink(listPath.c_str());
  return names;
}

}  // namespace

CountFilterBounds& CurrentCountFilterBounds() {
  static CountFilterBounds bounds;
  return bounds;
}

std::u16string FilterEndText(FilterEnd end) {
  switch (end) {
    case FilterEnd::kFailed: return u"the filters could not lay the document out";
    case FilterEnd::kDiskBound: return u"the count's filters met their disk bound";
    case FilterEnd::kMemoryBound: return u"the count's filters met their memory bound";
    case FilterEnd::kTimeBound: return u"the count's filters met their time bound";
    default: return {};
  }
}

bool NeedsFilters(const std::string& format, const JobFilterSetup& setup) {
  if (setup.ppd.empty() || format == "application/vnd.cups-raw") return false;
  if (format != "application/pdf" && format != "application/postscript") return true;
  // Page ranges alone only pick pages: the count cuts them from the document as it is, which
  // keeps the document's own paper (the filters would put each page on the queue's).
  const std::string* set = OptionOf(setup, "page-set");
  const std::string* up = OptionOf(setup, "number-up");
  return (set && *set != "all") || (up && *up != "1");
}

FilterRun FilterToPdf(const std::u16string& document, const std::string& format, const JobFilterSetup& setup,
                      uint64_t diskBudget, const std::function<bool()>& stop) {
  FilterRun result;
  if (!TakeTurn(stop)) {
    result.end = FilterEnd::kStopped;
    return result;
  }
  struct Turn {
    ~Turn() { GiveTurnBack(); }
  } turn;
  const CountFilterBounds bounds = CurrentCountFilterBounds();
  RunFolder folder;
  if (folder.path().empty()) return result;
  const std::string source = WideToUtf8OrEmpty(document);

  const std::vector<std::string> names = ListFilters(source, format, setup, folder.path(), stop, result, result.end);
  if (result.end != FilterEnd::kDone || names.empty()) {
    if (result.end == FilterEnd::kDone) result.end = FilterEnd::kFailed;
    WriteDebugTraceShort(u"Filters for the count not known ", Utf8ToWideOrEmpty(format));
    return result;
  }
  std::string options;
  for (const auto& [name, value] : setup.options) options += (options.empty() ? "" : " ") + QuotedOption(name, value);
  std::vector<FilterPlan> plans;
  for (const std::string& name : names) {
    FilterPlan plan;
    plan.program = kFilterFolder + name;
    // printer, job, user, title, copies, options and, for the first, the file.
    plan.arguments = {"velmora-count", "1", "velmora", "count", "1", options};
    if (plans.empty()) plan.arguments.push_back(source);
    plans.push_back(std::move(plan));
  }
  const std::string laidOut = folder.path() + "/laid-out.pdf";
  const int out = CreateIn(laidOut);
  if (out < 0) return result;
  Pipeline run(folder.path(), diskBudget, bounds.memoryBytes, bounds.seconds);
  const bool started = run.Start(plans, FilterEnvironment(format, setup, folder.path()), out);
  close(out);
  result.end = started ? run.Wait(stop, result) : FilterEnd::kFailed;
  if (result.end == FilterEnd::kDone && GetFileSizeByName(Utf8ToWideOrEmpty(laidOut)) == 0) result.end = FilterEnd::kFailed;
  if (result.end != FilterEnd::kDone) {
    WriteDebugTraceShort(u"Filters could not make the document into PDF ", FilterEndText(result.end));
    return result;
  }
  // Out of the run's folder, which goes with the run, under a name of the recount's kind.
  int fd = -1;
  std::u16string pdf = MakeTempFile(u"PRE", fd);
  if (fd >= 0) close(fd);
  if (pdf.empty() || rename(laidOut.c_str(), WideToUtf8OrEmpty(pdf).c_str()) != 0) {
    if (!pdf.empty()) unlink(WideToUtf8OrEmpty(pdf).c_str());
    result.end = FilterEnd::kFailed;
    return result;
  }
  result.pdf = std::move(pdf);
  return result;
}
