#include "Quorreth/ConverterService.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/FolderWatcher.h"
#include "Quorreth/InterpreterRunner.h"
#include "common/ThreadCrashGuard.h"
#include "platform/mutex/NamedMutex.h"

namespace {

// The one machine-wide lock of the converter: at most one job does its steps at a time, in
// this process or any other.
constexpr const char16_t* kConverterLockName = u"Global\\QorvixUseGhostscriptLibraryMutex";

// Makes the folder when missing, or brings an existing one of ours to the mode; the group is
// the program folder's. False when the path is not a folder of this user (a link, a file,
// another owner's folder).
bool PrepareFolder(const std::string& path, mode_t mode, gid_t group) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if (st.st_gid != group) (void)!chown(path.c_str(), static_cast<uid_t>(-1), group);
  return chmod(path.c_str(), mode) == 0 || (st.st_mode & 07777) == mode;
}

int64_t CreationTime(int dirFd, const char* name, bool& isFolder) {
  struct statx sx;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME | STATX_TYPE, &sx) != 0) return -1;
  isFolder = S_ISDIR(sx.stx_mode);
  if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
  return sx.stx_ctime.tv_sec;
}

}  // namespace

CConverterService::CConverterService(std::string programFolder, IConvertSteps& steps, IInterpreterRunner& runner,
                                     ConverterTiming timing)
    : programFolder_(std::move(programFolder)), steps_(steps), runner_(runner), timing_(timing) {}

CConverterService::~CConverterService() { Stop(); }

bool CConverterService::Start() {
  struct stat folder;
  gid_t group = stat(programFolder_.c_str(), &folder) == 0 ? folder.st_gid : getegid();
  inFolderSafe_ = PrepareFolder(programFolder_ + "/in", 02770, group);
  if (!inFolderSafe_)
    std::fprintf(stderr, "Quorreth: %s/in is not a folder of the service's own; no job will run.\n",
                 programFolder_.c_str());
  PrepareFolder(programFolder_ + "/out", 02770, group);
  PrepareFolder(programFolder_ + "/temp", 0700, getegid());

  queueStop_.Reset();
  cleanupStop_.Reset();
  if (!queueThread_.joinable()) {
    watcher_ = std::make_unique<CFolderWatcher>(kChangeQueueCapacity);
    watching_ = inFolderSafe_ && watcher_->AddFolder(programFolder_ + "/in");
  }
  try {
    if (!queueThread_.joinable()) queueThread_ = std::thread([this] { QueueThreadProc(); });
    if (!cleanupThread_.joinable()) cleanupThread_ = std::thread([this] { CleanupThreadProc(); });
  } catch (const std::system_error&) {
    return false;
  }
  return inFolderSafe_;
}

void CConverterService::Stop() {
  cleanupStop_.Set();
  if (cleanupThread_.joinable()) cleanupThread_.join();
  queueStop_.Set();
  if (queueThread_.joinable()) queueThread_.join();
}

void CConverterService::QueueThreadProc() {
  CThreadCrashGuard guard;
  CFolderWatcher& watcher = *watcher_;
  for (;;) {
    pollfd p[2] = {{queueStop_.Fd(), POLLIN, 0}, {watching_ ? watcher.GetWaitHandle() : -1, POLLIN, 0}};
    poll(p, 2, queueStop_.Fd() >= 0 ? -1 : 100);
    if (queueStop_.IsSet()) break;
    uint32_t action;
    std::string path;
    if (!watcher.Pop(action, path)) continue;
    if (!HandleRecord(path)) break;
  }

  // Every job is told to end; a job's interpreter is killed with its whole process group.
  for (JobSlot& slot : slots_)
    if (slot.thread.joinable()) slot.abort.Set();
  for (JobSlot& slot : slots_)
    if (slot.thread.joinable()) ReleaseSlot(slot);
  watcher.Terminate();
}

bool CConverterService::HandleRecord(const std::string& path) {
  std::string name = GetFileNamePart(path);
  // The job's INI file and its watermark text arrive first and start nothing.
  if (!IsJobFileNameShape(name) || IsCompanionFileName(name)) return true;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  FileIdentity identity{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        st.st_size};
  auto known = processed_.find(path);
  if (known != processed_.end() && known->second == identity) return true;

  for (;;) {
    int free = FindFreeSlot();
    if (free >= 0) {
      if (processed_.size() >= 4 * kChangeQueueCapacity) {
        // Forget files that are gone; what is left is bounded by what "in" holds.
        for (auto it = processed_.begin(); it != processed_.end();) {
          struct stat old;
          it = lstat(it->first.c_str(), &old) != 0 ? processed_.erase(it) : std::next(it);
        }
      }
      processed_[path] = identity;
      StartJob(slots_[static_cast<size_t>(free)], path);
      return true;
    }
    // Every slot is busy: look again later, but let a stop through at once.
    if (queueStop_.WaitFor(timing_.slotRetry)) return false;
  }
}

int CConverterService::FindFreeSlot() {
  auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < kJobSlotCount; ++i) {
    JobSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.thread.joinable()) return i;
    if (slot.ended.load()) {
      ReleaseSlot(slot);
      return i;
    }
    if (now - slot.startTime > timing_.overrun && !slot.overrun) {
      // Too old: its interpreter is killed and the thread ends soon; the slot is taken at a
      // later scan.
      slot.overrun = true;
      slot.abort.Set();
    }
  }
  return -1;
}

void CConverterService::ReleaseSlot(JobSlot& slot) {
  slot.thread.join();
  slot.fileName.clear();
  slot.overrun = false;
  slot.ended.store(false);
  slot.abort.Reset();
}

void CConverterService::StartJob(JobSlot& slot, const std::string& path) {
  slot.fileName = path;
  slot.startTime = std::chrono::steady_clock::now();
  slot.ended.store(false);
  slot.abort.Reset();
  {
    std::lock_guard lock(activeLock_);
    activeNames_.insert(GetFileNamePart(path));
  }
  ++runningJobs_;
  try {
    slot.thread = std::thread([this, &slot, path] { JobThreadProc(slot, path); });
  } catch (const std::system_error&) {
    std::lock_guard lock(activeLock_);
    activeNames_.erase(activeNames_.find(GetFileNamePart(path)));
    --runningJobs_;
    return;
  }
  ++jobsStarted_;
}

void CConverterService::JobThreadProc(JobSlot& slot, std::string path) {
  CThreadCrashGuard guard;
  // Jobs run at the lowest priority: the print server's own work comes first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  {
    CConvertJob job(programFolder_, path);
    ConvertJobKind kind = job.Kind();
    NamedMutex lock(kConverterLockName);
    bool locked = false;
    while (!(locked = lock.TryLock()))
      if (slot.abort.WaitFor(timing_.lockRetry)) break;
    // A job that gets its turn after the service has begun to stop does no work.
    if (locked && !slot.abort.IsSet()) {
      ConvertStepContext context{runner_, &slot.abort};
      // The spool file must still be a regular file of "in", not a link put in its place.
      int fd = job.OpenInFile();
      bool present = fd >= 0;
      if (present) close(fd);
      bool ok = present;
      switch (kind) {
        case ConvertJobKind::Transform:
          ok = ok && steps_.Transform(job, context);
          if (!slot.abort.IsSet()) job.WriteTransformMarker(ok);
          break;
        case ConvertJobKind::PreCalculation:
          if (present) {
            ok = steps_.PreCalculate(job, context) && ok;
            ok = steps_.RenderPages(job, context) && ok;
            ok = steps_.CalculateColorCoverage(job, context) && ok;
          }
          DeleteMatchingFiles(job.TempFolder(), job.Name() + "_", kRenderingSuffix);
          if (!slot.abort.IsSet()) job.WritePreMarker(ok);
          break;
        case ConvertJobKind::Conversion:
          if (present) {
            ok = steps_.PreCalculate(job, context) && ok;
            if (job.Settings().Type > 0) {
              ok = steps_.RenderPages(job, context) && ok;
              if (job.Settings().Type > 1) ok = steps_.CalculateColorCoverage(job, context) && ok;
              ok = steps_.SavePageImages(job, context) && ok;
            }
          }
          if (!slot.abort.IsSet()) job.WriteDoneMarker(ok);
          break;
        case ConvertJobKind::None:
          break;
      }
    }
    if (locked) lock.Unlock();
  }
  {
    std::lock_guard lock(activeLock_);
    auto it = activeNames_.find(GetFileNamePart(path));
    if (it != activeNames_.end()) activeNames_.erase(it);
  }
  --runningJobs_;
  slot.ended.store(true);
}

void CConverterService::CleanupThreadProc() {
  CThreadCrashGuard guard;
  // Read once: a changed DeleteSeconds counts from the next start.
  int64_t seconds = CConvertJob(programFolder_).Settings().DeleteSeconds;
  for (;;) {
    CleanupFolder(programFolder_ + "/in", seconds);
    CleanupFolder(programFolder_ + "/out", seconds);
    CleanupFolder(programFolder_ + "/temp", seconds);
    for (int i = 0; i < timing_.cleanupTicks; ++i)
      if (cleanupStop_.WaitFor(timing_.cleanupTick)) return;
  }
}

bool CConverterService::IsActiveJobFile(const std::string& name) {
  std::lock_guard lock(activeLock_);
  for (const std::string& job : activeNames_) {
    // A job's files are its name, or its name followed by "." or "_" and more (the INI file,
    // the watermark text, renderings, results); job names themselves hold no "_".
    if (name.starts_with(job) && (name.size() == job.size() || name[job.size()] == '.' || name[job.size()] == '_'))
      return true;
  }
  return false;
}

void CConverterService::CleanupFolder(const std::string& folder, int64_t seconds) {
  int64_t now = ::time(nullptr);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool isFolder = false;
    int64_t created = CreationTime(dirfd(dir), entry->d_name, isFolder);
    if (created < 0 || isFolder || now - created <= seconds) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : names)
    if (!IsActiveJobFile(name)) unlink((folder + "/" + name).c_str());
}
