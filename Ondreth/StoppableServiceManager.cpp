#include "Ondreth/StoppableServiceManager.h"

#include <cerrno>
#include <chrono>
#include <utility>

class StoppableServiceManager::Connection : public ServiceManagerConnection {
 public:
  Connection(StoppableServiceManager& owner, std::unique_ptr<ServiceManagerConnection> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  int OpenService(const std::string& name) override {
    return owner_.Cancelled() ? ECANCELED : inner_->OpenService(name);
  }
  int QueryStatus(const std::string& name, ServiceStatus& status) override {
    return owner_.Cancelled() ? ECANCELED : inner_->QueryStatus(name, status);
  }
  int StartService(const std::string& name) override {
    return owner_.Cancelled() ? ECANCELED : inner_->StartService(name);
  }
  int StopService(const std::string& name) override {
    return owner_.Cancelled() ? ECANCELED : inner_->StopService(name);
  }

 private:
  StoppableServiceManager& owner_;
  std::unique_ptr<ServiceManagerConnection> inner_;
};

StoppableServiceManager::StoppableServiceManager(ServiceManager& inner, bool ownPauses)
    : inner_(inner), ownPauses_(ownPauses) {}

void StoppableServiceManager::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cancelledChanged_.notify_all();
}

void StoppableServiceManager::Reset() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

std::unique_ptr<ServiceManagerConnection> StoppableServiceManager::Connect(int& error) {
  if (Cancelled()) {
    error = ECANCELED;
    return nullptr;
  }
  std::unique_ptr<ServiceManagerConnection> inner = inner_.Connect(error);
  if (!inner) return nullptr;
  return std::make_unique<Connection>(*this, std::move(inner));
}

void StoppableServiceManager::Sleep(uint32_t milliseconds) {
  if (Cancelled()) return;
  if (!ownPauses_) {
    inner_.Sleep(milliseconds);
    return;
  }
  std::unique_lock lock(mutex_);
  cancelledChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return cancelled_.load(); });
}
