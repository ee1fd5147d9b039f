#include "platform/event/WaitableEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

CWaitableEvent::CWaitableEvent(bool signalled) : signalled_(false), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (signalled) Set();
}

CWaitableEvent::~CWaitableEvent() {
  if (fd_ >= 0) close(fd_);
}

void CWaitableEvent::Set() {
  std::lock_guard lock(mutex_);
  if (signalled_) return;
  signalled_ = true;
  uint64_t one = 1;
  if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
}

void CWaitableEvent::Reset() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return;
  signalled_ = false;
  uint64_t value;
  if (fd_ >= 0) (void)!read(fd_, &value, sizeof value);
}

bool CWaitableEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool CWaitableEvent::WaitFor(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (IsSet()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (fd_ < 0) {
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left.count(), 20)));
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000 * 60)));
    if (rc < 0 && errno != EINTR) return IsSet();
  }
}
