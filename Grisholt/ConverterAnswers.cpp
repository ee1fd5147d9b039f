#include "Grisholt/ConverterAnswers.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "Grisholt/ThreadEvent.h"

namespace {

constexpr size_t kNamesKept = 4096;  // names told lately, per folder

// The process's watches of converter folders and the thread that reads them.
class AnswerHub {
 public:
  static AnswerHub& Instance() {
    static AnswerHub hub;
    return hub;
  }

  // Watches the folder for its user (started with the first); false when it cannot be watched.
  bool Acquire(const std::string& folder) {
    std::unique_lock lock(mutex_);
    if (users_ == 0 && !Start()) return false;
    auto it = byFolder_.find(folder);
    if (it == byFolder_.end()) {
      const int wd = inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
      if (wd < 0) {
        if (users_ == 0) Stop(lock);
        return false;
      }
      Watched added;
      added.wd = wd;
      it = byFolder_.emplace(folder, std::move(added)).first;
      folderOf_[wd] = folder;
    }
    ++it->second.users;
    ++users_;
    return true;
  }

  void Release(const std::string& folder) {
    std::unique_lock lock(mutex_);
    auto it = byFolder_.find(folder);
    if (it == byFolder_.end()) return;
    if (--it->second.users == 0) {
      inotify_rm_watch(inotify_, it->second.wd);
      folderOf_.erase(it->second.wd);
      byFolder_.erase(it);
    }
    if (--users_ == 0) Stop(lock);
  }

  // Where the folder's told names stand now.
  uint64_t Position(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = byFolder_.find(folder);
    return it == byFolder_.end() ? 0 : it->second.next;
  }

  // Waits until a name beginning with start is told after position, or until the time: the
  // name; "" on time-out. lost: names were told that it cannot see any more (the folder must
  // be listed).
  std::string WaitName(const std::string& folder, const std::string& start, uint64_t& position,
                       std::chrono::steady_clock::time_point until, bool& lost) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto it = byFolder_.find(folder);
      if (it == byFolder_.end()) {
        told_.wait_until(lock, until);
        return {};
      }
      Watched& w = it->second;
      const uint64_t first = w.next - w.names.size();
      if (position < first || w.overflowed > position) {
        lost = true;
        position = w.next;
        return {};
      }
      for (uint64_t at = position; at < w.next; ++at) {
        const std::string& name = w.names[static_cast<size_t>(at - first)];
        if (name.compare(0, start.size(), start) == 0) {
          position = at + 1;
          return name;
        }
      }
      position = w.next;
      if (told_.wait_until(lock, until) == std::cv_status::timeout) return {};
    }
  }

 private:
  struct Watched {
    int wd = -1;
    int users = 0;
    std::deque<std::string> names;  // the last kNamesKept told
    uint64_t next = 0;              // the number of the next name told
    uint64_t overflowed = 0;        // names before this one may have been lost
  };

  bool Start() {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) return false;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      close(inotify_);
      inotify_ = -1;
      return false;
    }
    reader_ = std::thread([this, inotify = inotify_, wake = wake_] { Read(inotify, wake); });
    return true;
  }

  // Ends the reader. Its descriptors go with it: a watch started meanwhile has its own.
  void Stop(std::unique_lock<std::mutex>& lock) {
    const int wake = wake_, inotify = inotify_;
    std::thread reader = std::move(reader_);
    wake_ = inotify_ = -1;
    byFolder_.clear();
    folderOf_.clear();
    lock.unlock();
    const uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
      // An eventfd write fails only when its count is full: the reader is woken already.
    }
    if (reader.joinable()) reader.join();
    close(wake);
    close(inotify);
    lock.lock();
  }

  void Read(int inotify, int wake) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      pollfd p[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      const ssize_t got = read(inotify, buffer, sizeof buffer);
      if (got <= 0) continue;
      std::lock_guard lock(mutex_);
      if (inotify != inotify_) return;  // stopped meanwhile
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          for (auto& [folder, w] : byFolder_) w.overflowed = w.next;
          continue;
        }
        auto folder = folderOf_.find(event->wd);
        if (folder == folderOf_.end() || event->len == 0) continue;
        Watched& w = byFolder_[folder->second];
        w.names.emplace_back(event->name);
        ++w.next;
        if (w.names.size() > kNamesKept) w.names.pop_front();
      }
      told_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable told_;
  int users_ = 0;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::map<std::string, Watched> byFolder_;
  std::map<int, std::string> folderOf_;
};

}  // namespace

std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& start, size_t most) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (names.size() < most) {
    const struct dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name.substr(0, start.size()) == start) names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

std::string FirstNameStartingWith(const std::string& folder, const std::string& start) {
  std::vector<std::string> names = NamesStartingWith(folder, start, 1);
  return names.empty() ? std::string() : std::move(names.front());
}

ConverterAnswerWait::ConverterAnswerWait(std::string folder) : folder_(std::move(folder)) {
  watched_ = AnswerHub::Instance().Acquire(folder_);
}

ConverterAnswerWait::~ConverterAnswerWait() {
  if (watched_) AnswerHub::Instance().Release(folder_);
}

std::string ConverterAnswerWait::Wait(const std::string& start, std::chrono::steady_clock::time_point deadline,
                                      ThreadEvent* stop, std::chrono::milliseconds recheck) {
  AnswerHub& hub = AnswerHub::Instance();
  uint64_t position = watched_ ? hub.Position(folder_) : 0;
  for (;;) {
    // Listed after the position was taken: an answer written since is either listed or told.
    std::string name = FirstNameStartingWith(folder_, start);
    if (!name.empty()) return name;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (stop && stop->IsSet())) return {};
    const auto until = std::min(deadline, now + recheck);
    if (!watched_) {
      if (stop ? stop->WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(until - now))
               : (std::this_thread::sleep_until(until), false))
        return {};
      continue;
    }
    bool lost = false;
    name = hub.WaitName(folder_, start, position, until, lost);
    // A told name may be gone again (a half-made file renamed): the listing decides.
    if (!name.empty() && access((folder_ + name).c_str(), F_OK) == 0) return name;
  }
}
