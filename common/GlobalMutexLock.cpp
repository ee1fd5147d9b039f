#include "common/GlobalMutexLock.h"

#include "platform/mutex/NamedMutex.h"

static constexpr std::u16string_view kMutexPrefix = u"Global\\VelmoraDesktopOnDemandMutex";

CGlobalMutexLock::CGlobalMutexLock(std::u16string suffix)
    : mutex_(std::make_unique<NamedMutex>(std::u16string(kMutexPrefix) + suffix)) {
  mutex_->Lock();
}

CGlobalMutexLock::~CGlobalMutexLock() { mutex_->Unlock(); }
