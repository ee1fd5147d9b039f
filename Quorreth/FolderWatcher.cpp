#include "Quorreth/FolderWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/crash/ThreadCrashGuard.h"

namespace {

constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr size_t kReadBufferSize = 16384;

}  // namespace

CFolderWatcher::CFolderWatcher(size_t capacity)
    : capacity_(capacity), semaphore_(eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC)) {}

CFolderWatcher::~CFolderWatcher() {
  Terminate();
  if (inotify_ >= 0) close(inotify_);
  if (semaphore_ >= 0) close(semaphore_);
}

bool CFolderWatcher::AddFolder(const std::string& folder) {
  std::lock_guard lock(watchLock_);
  if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return false;
  int wd = inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
  if (wd < 0) return false;
  folders_[wd] = folder;
  if (!thread_.joinable()) {
    terminate_.Reset();
    thread_ = std::thread([this] { WatchThreadProc(); });
  }
  return true;
}

void CFolderWatcher::Push(uint32_t action, std::string path) {
  std::lock_guard lock(queueLock_);
  if (records_.size() >= capacity_) {
    ++dropped_;
    if (!rescan_) {
      rescan_ = true;
      uint64_t one = 1;
      (void)!write(semaphore_, &one, sizeof one);
    }
    return;
  }
  records_.emplace_back(action, std::move(path));
  uint64_t one = 1;
  (void)!write(semaphore_, &one, sizeof one);
}

bool CFolderWatcher::Pop(uint32_t& action, std::string& path) {
  std::lock_guard lock(queueLock_);
  uint64_t count;
  if (records_.empty()) {
    while (read(semaphore_, &count, sizeof count) > 0) {
    }
    return false;
  }
  action = records_.front().first;
  path = std::move(records_.front().second);
  records_.pop_front();
  (void)!read(semaphore_, &count, sizeof count);
  return true;
}

uint64_t CFolderWatcher::Dropped() const {
  std::lock_guard lock(queueLock_);
  return dropped_;
}

bool CFolderWatcher::TakeRescan() {
  std::lock_guard lock(queueLock_);
  bool asked = rescan_;
  rescan_ = false;
  return asked;
}

void CFolderWatcher::AskRescan() {
  std::lock_guard lock(queueLock_);
  if (rescan_) return;
  rescan_ = true;
  // Wakes the consumer; its Pop finds no record and brings the count back to 0.
  uint64_t one = 1;
  (void)!write(semaphore_, &one, sizeof one);
}

void CFolderWatcher::WatchThreadProc() {
  CThreadCrashGuard guard;
  alignas(inotify_event) char buffer[kReadBufferSize];
  for (;;) {
    pollfd p[2] = {{inotify_, POLLIN, 0}, {terminate_.Fd(), POLLIN, 0}};
    int rc = poll(p, 2, terminate_.Fd() >= 0 ? -1 : 100);
    if (terminate_.IsSet()) return;
    if (rc <= 0) continue;
    ssize_t got = read(inotify_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      // The queue is unreadable: the consumer looks at what is there now.
      AskRescan();
      continue;
    }
    if (got == 0) {
      // Nothing was delivered, yet something woke us: changes may have been lost.
      AskRescan();
      continue;
    }
    HandleEvents(buffer, static_cast<size_t>(got));
  }
}

void CFolderWatcher::HandleEvents(const char* data, size_t size) {
  bool overflow = false;
  for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= static_cast<ssize_t>(size);) {
    const auto* event = reinterpret_cast<const inotify_event*>(data + offset);
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    if (offset > static_cast<ssize_t>(size)) break;
    if (event->mask & IN_Q_OVERFLOW) {
      overflow = true;
      continue;
    }
    std::string folder;
    {
      std::lock_guard lock(watchLock_);
      auto it = folders_.find(event->wd);
      if (it == folders_.end()) continue;
      if (event->mask & IN_IGNORED) {
        folders_.erase(it);
        continue;
      }
      folder = it->second;
    }
    if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
    std::string name(event->name);  // NUL-padded to len
    if (name.empty()) continue;
    const uint32_t action = (event->mask & IN_MOVED_TO)                    ? kFileRenamedNew
                            : (event->mask & (IN_DELETE | IN_MOVED_FROM)) ? kFileRemoved
                                                                          : kFileModified;
    Push(action, folder + "/" + name);
  }
  if (overflow) AskRescan();
}

void CFolderWatcher::Terminate() {
  if (!thread_.joinable()) return;
  terminate_.Set();
  thread_.join();
  std::lock_guard lock(watchLock_);
  for (const auto& [wd, folder] : folders_) inotify_rm_watch(inotify_, wd);
  folders_.clear();
}
