#include "common/GlobalMutexLock.h"

#include "common/ProgramIdentity.h"
#include "platform/mutex/NamedMutex.h"

CGlobalMutexLock::CGlobalMutexLock(std::u16string suffix)
    : mutex_(std::make_unique<NamedMutex>(std::u16string(CurrentProgram().mutexPrefix) + suffix)) {
  mutex_->Lock();
}

CGlobalMutexLock::~CGlobalMutexLock() { mutex_->Unlock(); }

CProcessMutexLock::CProcessMutexLock(std::u16string suffix)
    : mutex_(std::make_unique<NamedMutex>(std::u16string(CurrentProgram().mutexPrefix) + suffix,
                                          NamedMutex::Scope::Process)) {
  mutex_->Lock();
}

CProcessMutexLock::~CProcessMutexLock() { mutex_->Unlock(); }
