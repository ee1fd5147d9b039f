// A service manager that can be called off: once Cancel has run, every connection, status read,
// start and stop fails with ECANCELED and every pause returns at once, so that a command or a
// watchdog cycle that waits on another service ends promptly when the helper service stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/service/ServiceManager.h"

class StoppableServiceManager : public ServiceManager {
 public:
  // `inner` must outlive this object. With `ownPauses` the pauses are real waits kept here (for a
  // manager on the wall clock); without, they go to `inner` (a test double's own clock).
  StoppableServiceManager(ServiceManager& inner, bool ownPauses);

  void Cancel();
  // Undoes Cancel for a new run of the service.
  void Reset();
  bool Cancelled() const { return cancelled_.load(); }

  std::unique_ptr<ServiceManagerConnection> Connect(int& error) override;
  uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(uint32_t milliseconds) override;

 private:
  class Connection;
  ServiceManager& inner_;
  const bool ownPauses_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable cancelledChanged_;
};
