#include "Quorreth/ConverterService.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <tuple>
#include <vector>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/FolderWatcher.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/crash/ThreadCrashGuard.h"


namespace {

// Makes the folder when missing, of the program folder's group, or brings an existing one of
// ours to the mode, keeping the group the installation gave it. False when the path is not a
// folder of this user (a link, a file, another owner's folder), or its group or mode could not
// be set: the connector would not reach it.
bool PrepareFolder(const std::string& path, mode_t mode, gid_t group) {
  struct stat st;
  bool made = false;
  if (lstat(path.c_str(), &st) != 0) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
    made = true;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if (made && st.st_gid != group && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) return false;
  if ((st.st_mode & 07777) == mode) return true;
  // A set-group-ID bit the kernel would not set (not of the folder's group) shows in the result.
  return chmod(path.c_str(), mode) == 0 && lstat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == mode;
}

// Page images: work no printer waits for.
bool IsBackgroundJob(const std::string& path) { return CConvertJob::IsConversionName(GetFileNamePart(path)); }

// A file's identity as the text of its answered record.
std::string IdentityText(const struct stat& st) {
  char text[96];
  std::snprintf(text, sizeof text, "%llu %llu %lld %lld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_size));
  return text;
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
                                     ConverterTiming timing, int interpreters)
    : programFolder_(std::move(programFolder)), steps_(steps), runner_(runner), timing_(timing) {
  if (interpreters <= 0) interpreters = UsableProcessors();
  workFree_ = interpreters;
  // Every interpreter running beside a print server's filters slows them, even at the lowest
  // priority: page images, which no printer waits for, take one permit in eight at most (one below
  // sixteen processors).
  backgroundMost_ = std::max(1, interpreters / 8);
  slots_.resize(static_cast<size_t>(std::max(kJobSlotCount, interpreters)));
}

CConverterService::~CConverterService() { Stop(); }

bool CConverterService::Start() {
  struct stat folder;
  gid_t group = stat(programFolder_.c_str(), &folder) == 0 ? folder.st_gid : getegid();
  inFolderSafe_ = PrepareFolder(programFolder_ + "/in", 02770, group);
  if (!inFolderSafe_)
    std::fprintf(stderr, "Quorreth: %s/in is not a folder of the service's own, mode 2770; no job will run.\n",
                 programFolder_.c_str());
  // The connector takes the results from "out" through its group.
  bool ready = inFolderSafe_;
  struct Folder {
    const char* name;
    mode_t mode;
    gid_t group;
  };
  for (const Folder& folder :
       {Folder{"out", 02770, group}, Folder{"temp", 0700, getegid()}, Folder{kStateFolder, 0700, getegid()}}) {
    if (PrepareFolder(programFolder_ + "/" + folder.name, folder.mode, folder.group)) continue;
    std::fprintf(stderr, "Quorreth: %s/%s is not a folder of the service's own, mode %o.\n", programFolder_.c_str(),
                 folder.name, static_cast<unsigned>(folder.mode));
    ready = false;
  }

  queueStop_.Reset();
  cleanupStop_.Reset();
  if (!queueThread_.joinable()) {
    RemoveStaleWorkFolders();
    LoadAnswered();
    // Watched before the listing, so that no file falls between the two.
    watcher_ = std::make_unique<CFolderWatcher>(timing_.queueCapacity);
    watching_ = inFolderSafe_ && watcher_->AddFolder(programFolder_ + "/in");
  }
  try {
    if (!queueThread_.joinable()) queueThread_ = std::thread([this] { QueueThreadProc(); });
    if (!cleanupThread_.joinable()) cleanupThread_ = std::thread([this] { CleanupThreadProc(); });
  } catch (const std::system_error&) {
    return false;
  }
  return ready;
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
  // Files dropped while the service was down, and jobs a stop cut short, are jobs now.
  if (watching_) ListIn();
  int wait = watching_ ? DispatchPending() : -1;
  for (;;) {
    pollfd p[3] = {{queueStop_.Fd(), POLLIN, 0},
                   {watching_ ? watcher.GetWaitHandle() : -1, POLLIN, 0},
                   {slotEnded_.Fd(), POLLIN, 0}};
    const int beat = static_cast<int>(Beat().count());
    wait = wait < 0 ? beat : std::min(wait, beat);
    poll(p, 3, queueStop_.Fd() >= 0 ? wait : std::min(wait, 100));
    if (queueStop_.IsSet()) break;
    // Every waiting record is taken at once, so the watcher's queue rarely fills; when it did
    // (or the kernel's did), the folder is listed instead.
    uint32_t action;
    std::string path;
    // The watcher reports files closed after writing or moved in, complete ones, and files
    // that left.
    while (watcher.Pop(action, path)) {
      if (action == kFileRemoved) Withdraw(path);
      else NoteFile(path, true);
    }
    if (watcher.TakeRescan()) RescanIn();
    slotEnded_.Reset();
    wait = DispatchPending();
    // A record that could not be written is tried again until it is.
    if (RetryRecords()) wait = wait < 0 ? static_cast<int>(timing_.slotRetry.count())
                                        : std::min(wait, static_cast<int>(timing_.slotRetry.count()));
    // A job past its time is ended whether or not a file waits for its slot: looked at every
    // retry time while any job runs.
    if (EndOverruns()) wait = wait < 0 ? static_cast<int>(timing_.slotRetry.count())
                                       : std::min(wait, static_cast<int>(timing_.slotRetry.count()));
  }

  // Every job is told to end; a job's interpreter is killed with its whole process group.
  for (JobSlot& slot : slots_)
    if (slot.thread.joinable()) slot.abort.Set();
  for (JobSlot& slot : slots_)
    if (slot.thread.joinable()) ReleaseSlot(slot);
  RetryRecords();
  watcher.Terminate();
}

void CConverterService::NoteFile(const std::string& path, bool complete) {
  std::string name = GetFileNamePart(path);
  // The job's INI file and its watermark text arrive first and start nothing.
  if (!IsJobFileNameShape(name) || IsCompanionFileName(name)) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  FileIdentity identity{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        st.st_size};
  auto known = processed_.find(path);
  if (known != processed_.end() && known->second == identity) return;
  auto [it, added] = pending_.try_emplace(path);
  Pending& entry = it->second;
  if (added) entry.order = nextOrder_++;
  if (added || entry.state.st_ino != st.st_ino || entry.state.st_size != st.st_size ||
      entry.state.st_mtim.tv_sec != st.st_mtim.tv_sec || entry.state.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    entry.state = st;
    entry.since = std::chrono::steady_clock::now();
    entry.complete = complete;
  } else if (complete) {
    entry.complete = true;
  }
}

void CConverterService::RescanIn() {
  ++rescans_;
  ListIn();
  for (JobSlot& slot : slots_) {
    struct stat st;
    if (slot.thread.joinable() && !slot.ended.load() && lstat(slot.fileName.c_str(), &st) != 0 && errno == ENOENT)
      Withdraw(slot.fileName);
  }
}

void CConverterService::Withdraw(const std::string& path) {
  pending_.erase(path);
  for (JobSlot& slot : slots_) {
    if (!slot.thread.joinable() || slot.ended.load() || slot.fileName != path || slot.abort.IsSet()) continue;
    ++withdrawn_;
    slot.abort.Set();
  }
}

std::chrono::milliseconds CConverterService::Beat() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextBeat_) return std::chrono::ceil<std::chrono::milliseconds>(nextBeat_ - now);
  nextBeat_ = now + timing_.beat;
  const std::string path = programFolder_ + "/" + kBeatFile;
  // Its time is the beat; it is made again when the clean-up took it.
  if (utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) close(fd);
  }
  return timing_.beat;
}

void CConverterService::ListIn() {
  std::string folder = programFolder_ + "/in";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  // Answered files are skipped by NoteFile (processed_); the rest, however old, are owed a job.
  for (const std::string& name : names) NoteFile(folder + "/" + name);
}

namespace {

bool ParseIdentity(const std::string& text, dev_t& device, ino_t& inode, int64_t& modifiedNs, off_t& size) {
  unsigned long long d = 0, i = 0;
  long long m = 0, z = 0;
  if (std::sscanf(text.c_str(), "%llu %llu %lld %lld", &d, &i, &m, &z) != 4) return false;
  device = static_cast<dev_t>(d);
  inode = static_cast<ino_t>(i);
  modifiedNs = m;
  size = static_cast<off_t>(z);
  return true;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[128];
  ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

}  // namespace

void CConverterService::LoadAnswered() {
  std::string in = programFolder_ + "/in/", temp = programFolder_ + "/temp/",
              state = programFolder_ + "/" + kStateFolder + "/";
  // The records of an earlier version first, each answered; then the records of the state
  // folder, answered when they say so.
  auto load = [&](const std::string& folder, const std::string& entry, const std::string& name, bool legacy) {
    struct stat st;
    FileIdentity identity{};
    std::string text = ReadSmallFile(folder + entry);
    bool answered = legacy || text.starts_with("1 ");
    if (!IsJobFileNameShape(name) || lstat((in + name).c_str(), &st) != 0 ||
        !ParseIdentity(legacy ? text : text.substr(std::min<size_t>(2, text.size())), identity.device,
                       identity.inode, identity.modifiedNs, identity.size)) {
      unlink((folder + entry).c_str());
      return;
    }
    if (answered) processed_[in + name] = identity;
  };
  for (const std::string& entry : FolderNames(temp))
    if (entry.starts_with(kAnsweredPrefix)) load(temp, entry, entry.substr(sizeof kAnsweredPrefix - 1), true);
  for (const std::string& entry : FolderNames(state)) load(state, entry, entry, false);
}

int CConverterService::ReserveRecord(const std::string& name, const std::string& identity) {
  std::string path = programFolder_ + "/" + kStateFolder + "/" + name;
  // A record of its own: an earlier job of the same name (its spool file replaced while it ran)
  // keeps the old file, unlinked, and its answer never marks this one answered.
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) break;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  std::string text = "0 " + identity;
  // Not synced: a "0" record lost at a crash means what no record means, and the answer that
  // turns it to "1" is synced.
  if (fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) return fd;
  std::fprintf(stderr, "Quorreth: job %s: its record could not be made in %s/%s (%s); it is made when answered.\n",
               name.c_str(), programFolder_.c_str(), kStateFolder, std::strerror(errno));
  if (fd >= 0) close(fd);
  return -1;
}

namespace {

// Writes the answered record whole (a new file renamed over the old), synced.
bool WriteAnsweredRecord(const std::string& folder, const std::string& name, const std::string& identity) {
  return WriteFileAtomicallyWith(folder, name, [&](int fd) {
    std::string text = "1 " + identity;
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fdatasync(fd) == 0;
  });
}

}  // namespace

void CConverterService::RecordAnswered(const std::string& name, const std::string& identity, int fd) {
  bool ok = false;
  if (fd >= 0) {
    // Over the reserved byte: no new space is needed.
    ok = pwrite(fd, "1", 1, 0) == 1 && fdatasync(fd) == 0;
    close(fd);
  }
  if (!ok) ok = WriteAnsweredRecord(programFolder_ + "/" + kStateFolder, name, identity);
  if (ok) return;
  std::fprintf(stderr,
               "Quorreth: job %s: the record that it was answered could not be written (%s); it is tried again.\n",
               name.c_str(), std::strerror(errno));
  std::lock_guard lock(recordLock_);
  unrecorded_.emplace_back(name, identity);
}

bool CConverterService::RetryRecords() {
  std::vector<std::pair<std::string, std::string>> owed;
  {
    std::lock_guard lock(recordLock_);
    owed.swap(unrecorded_);
  }
  if (owed.empty()) return false;
  std::vector<std::pair<std::string, std::string>> left;
  for (auto& record : owed) {
    if (WriteAnsweredRecord(programFolder_ + "/" + kStateFolder, record.first, record.second)) {
      std::fprintf(stderr, "Quorreth: job %s: the record that it was answered is written now.\n",
                   record.first.c_str());
      continue;
    }
    left.push_back(std::move(record));
  }
  std::lock_guard lock(recordLock_);
  unrecorded_.insert(unrecorded_.end(), left.begin(), left.end());
  return !unrecorded_.empty();
}

void CConverterService::RemoveStaleWorkFolders() {
  std::string temp = programFolder_ + "/temp";
  for (const std::string& name : FolderNames(temp)) {
    struct stat st;
    // A job's work folder is "<name>.XXXXXX"; no job runs before the queue thread starts.
    if (lstat((temp + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RemoveFolderTree(temp + "/" + name);
  }
}

int CConverterService::DispatchPending() {
  if (pending_.empty()) return -1;
  auto now = std::chrono::steady_clock::now();
  // Counts and transforms first (a job waits at its printer for them), page images after.
  std::vector<std::tuple<bool, uint64_t, std::string>> due;
  auto next = std::chrono::milliseconds::max();
  for (const auto& [path, entry] : pending_) {
    auto settle = entry.state.st_size == 0 ? timing_.emptySettle
                  : entry.complete              ? std::chrono::milliseconds(0)
                                                : timing_.settle;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(entry.since + settle - now);
    if (left.count() <= 0)
      due.emplace_back(IsBackgroundJob(path), entry.order, path);
    else
      next = std::min(next, left);
  }
  std::sort(due.begin(), due.end());
  int background = 0;
  for (const JobSlot& slot : slots_)
    if (slot.thread.joinable() && !slot.ended.load() && slot.background) ++background;
  // Page images that waited long get one more permit for every patience the oldest waited: the
  // connector waits for them only so long.
  int backgroundAllowed = backgroundMost_;
  for (const auto& [isBackground, order, path] : due) {
    if (!isBackground) continue;
    const auto waited = now - pending_[path].since;
    backgroundAllowed = timing_.backgroundPatience.count() <= 0
                            ? INT_MAX
                            : backgroundMost_ + static_cast<int>(std::min<int64_t>(waited / timing_.backgroundPatience, 1000));
    break;
  }
  for (const auto& [isBackground, order, path] : due) {
    // The end of a page-image job wakes the queue thread for the next.
    if (isBackground && background >= backgroundAllowed) {
      next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(timing_.slotRetry));
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      pending_.erase(path);
      continue;
    }
    Pending& entry = pending_[path];
    if (st.st_ino != entry.state.st_ino || st.st_size != entry.state.st_size ||
        st.st_mtim.tv_sec != entry.state.st_mtim.tv_sec || st.st_mtim.tv_nsec != entry.state.st_mtim.tv_nsec) {
      NoteFile(path);  // changed after all: its time starts again
      next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(timing_.settle));
      continue;
    }
    int free = FindFreeSlot();
    if (free < 0) {
      // Every slot is busy: a job's end wakes the queue thread, the scan for overruns runs
      // again after the retry time at the latest.
      next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(timing_.slotRetry));
      break;
    }
    if (processed_.size() >= 4 * timing_.queueCapacity) {
      // Forget files that are gone; what is left is bounded by what "in" holds.
      for (auto it = processed_.begin(); it != processed_.end();) {
        struct stat old;
        it = lstat(it->first.c_str(), &old) != 0 ? processed_.erase(it) : std::next(it);
      }
    }
    processed_[path] = FileIdentity{st.st_dev, st.st_ino,
                                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                    st.st_size};
    pending_.erase(path);
    StartJob(slots_[static_cast<size_t>(free)], path, IdentityText(st));
    if (isBackground) ++background;
  }
  if (pending_.empty()) return -1;
  return static_cast<int>(std::max<int64_t>(next == std::chrono::milliseconds::max() ? 10 : next.count(), 10));
}

int CConverterService::FindFreeSlot() {
  EndOverruns();
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    JobSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.thread.joinable()) return i;
    if (slot.ended.load()) {
      ReleaseSlot(slot);
      return i;
    }
  }
  return -1;
}

bool CConverterService::EndOverruns() {
  auto now = std::chrono::steady_clock::now();
  bool running = false;
  for (JobSlot& slot : slots_) {
    if (!slot.thread.joinable() || slot.ended.load()) continue;
    running = true;
    // A job waiting for its turn has not begun its time.
    int64_t started = slot.workStart.load();
    if (started == 0) continue;
    if (now - std::chrono::steady_clock::time_point(std::chrono::nanoseconds(started)) > timing_.overrun &&
        !slot.overrun.load()) {
      // Too old: its interpreter is killed and the thread ends soon with its failure marker;
      // the slot is taken at a later scan.
      slot.overrun.store(true);
      slot.abort.Set();
    }
  }
  return running;
}

void CConverterService::ReleaseSlot(JobSlot& slot) {
  slot.thread.join();
  slot.fileName.clear();
  slot.overrun.store(false);
  slot.ended.store(false);
  slot.workStart.store(0);
  slot.abort.Reset();
}

void CConverterService::StartJob(JobSlot& slot, const std::string& path, const std::string& identity) {
  slot.fileName = path;
  slot.background = IsBackgroundJob(path);
  slot.startTime = std::chrono::steady_clock::now();
  slot.workStart.store(0);
  slot.ticket = nextTicket_++;
  {
    std::lock_guard lock(workLock_);
    workLine_.insert(slot.ticket);
  }
  slot.ended.store(false);
  slot.abort.Reset();
  {
    std::lock_guard lock(activeLock_);
    activeNames_.insert(GetFileNamePart(path));
  }
  ++runningJobs_;
  try {
    slot.thread = std::thread([this, &slot, path, identity] { JobThreadProc(slot, path, identity); });
  } catch (const std::system_error&) {
    LeaveLine(slot);
    std::lock_guard lock(activeLock_);
    activeNames_.erase(activeNames_.find(GetFileNamePart(path)));
    --runningJobs_;
    return;
  }
  ++jobsStarted_;
}

bool CConverterService::EnterWork(JobSlot& slot) {
  std::unique_lock lock(workLock_);
  for (;;) {
    if (slot.abort.IsSet()) {
      workLine_.erase(slot.ticket);
      workFreed_.notify_all();
      return false;
    }
    if (workFree_ > 0 && !workLine_.empty() && *workLine_.begin() == slot.ticket) break;
    workFreed_.wait_for(lock, timing_.lockRetry);
  }
  workLine_.erase(workLine_.begin());
  --workFree_;
  // Its time counts from here: the overrun limit is for the work, not for the wait.
  slot.workStart.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count() |
                       1);
  workFreed_.notify_all();
  return true;
}

void CConverterService::LeaveLine(const JobSlot& slot) {
  {
    std::lock_guard lock(workLock_);
    if (workLine_.erase(slot.ticket) == 0) return;
  }
  workFreed_.notify_all();
}

void CConverterService::LeaveWork() {
  {
    std::lock_guard lock(workLock_);
    ++workFree_;
  }
  workFreed_.notify_all();
}

namespace {

// What a job wrote to "out" before it was stopped: without its marker the connector never
// reads it.
void RemoveResults(const CConvertJob& job) {
  for (const char* suffix : {"_pagescount.txt", "_papersize.txt", "_colorcoverage.txt", ".transformed"})
    unlink((job.OutFolder() + "/" + job.Name() + suffix).c_str());
  DIR* dir = opendir(job.OutFolder().c_str());
  if (!dir) return;
  std::vector<std::string> pictures;
  std::string start = job.Name() + "_";
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!name.starts_with(start)) continue;
    std::string_view rest = name.substr(start.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0 && digits < rest.size() && rest[digits] == '.') pictures.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : pictures) unlink((job.OutFolder() + "/" + name).c_str());
}

}  // namespace

void CConverterService::JobThreadProc(JobSlot& slot, std::string path, std::string identity) {
  CThreadCrashGuard guard;
  // Jobs start at the service's own priority, the print path's: a job waits at its printer's
  // door for its count, so starving the count behind the print server's filters only holds the
  // job longer. A job's interpreter that works past its first wait gives way (kLongRunNiceness).
  {
    // Out of the line however the job goes on: one that wants no permit holds up no other.
    struct LineLeaver {
      CConverterService& service;
      const JobSlot& slot;
      ~LineLeaver() { service.LeaveLine(slot); }
    } leaver{*this, slot};
    CConvertJob job(programFolder_, path);
    ConvertJobKind kind = job.Kind();
    int record = kind != ConvertJobKind::None ? ReserveRecord(job.Name(), identity) : -1;
    bool working = kind != ConvertJobKind::None && EnterWork(slot);
    if (!working) LeaveLine(slot);
    bool ok = false;
    if (working) {
      ConvertStepContext context{runner_, &slot.abort};
      // The spool file must still be a regular file of "in", not a link put in its place.
      int fd = job.OpenInFile();
      bool present = fd >= 0;
      if (present) close(fd);
      ok = present && job.MakeWorkFolder();
      switch (kind) {
        case ConvertJobKind::Transform:
          ok = ok && steps_.Transform(job, context);
          break;
        case ConvertJobKind::PreCalculation:
          if (ok) {
            ok = steps_.PreCalculate(job, context) && ok;
            ok = steps_.Pages(job, context, true, false) && ok;
          }
          break;
        case ConvertJobKind::Conversion:
          if (ok) {
            ok = steps_.PreCalculate(job, context) && ok;
            if (job.Settings().Type > 0) ok = steps_.Pages(job, context, job.Settings().Type > 1, true) && ok;
          }
          break;
        case ConvertJobKind::None:
          break;
      }
      job.RemoveWorkFolder();
      LeaveWork();
    }
    // A stopping service leaves a job without its marker (and without its results): the next
    // start runs it again. Every other job gets one, a job ended for running too long the
    // failure marker; a failed job's marker stands alone.
    bool stopped = slot.abort.IsSet() && !slot.overrun.load();
    if (kind != ConvertJobKind::None) {
      ok = ok && !slot.abort.IsSet();
      if (stopped || !ok) RemoveResults(job);
    }
    if (kind != ConvertJobKind::None && !stopped) {
      bool marked = false;
      if (kind == ConvertJobKind::Transform) marked = job.WriteTransformMarker(ok);
      if (kind == ConvertJobKind::PreCalculation) {
        // Why it failed goes with the answer: the connector's event line says it.
        if (!ok) {
          if (slot.overrun.load()) job.NoteFailure("ended at the converter's limit for one job");
          job.WriteFailure();
        }
        marked = job.WritePreMarker(ok);
      }
      if (kind == ConvertJobKind::Conversion) marked = job.WriteDoneMarker(ok);
      if (marked) {
        RecordAnswered(job.Name(), identity, record);
        record = -1;
      }
    }
    if (record >= 0) close(record);
  }
  {
    std::lock_guard lock(activeLock_);
    auto it = activeNames_.find(GetFileNamePart(path));
    if (it != activeNames_.end()) activeNames_.erase(it);
  }
  --runningJobs_;
  slot.ended.store(true);
  slotEnded_.Set();
}

void CConverterService::CleanupThreadProc() {
  CThreadCrashGuard guard;
  // Read once: a changed DeleteSeconds counts from the next start.
  int64_t seconds = CConvertJob(programFolder_).Settings().DeleteSeconds;
  for (;;) {
    CleanupFolder(programFolder_ + "/in", seconds);
    CleanupFolder(programFolder_ + "/out", seconds);
    CleanupFolder(programFolder_ + "/temp", seconds);
    CleanupFolder(programFolder_ + "/" + kStateFolder, seconds);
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
    if (!IsActiveJobFile(name) && folder + "/" + name != programFolder_ + "/" + kBeatFile)
      unlink((folder + "/" + name).c_str());
}
