// What names the running tray program: the one-per-session guard and the instance identifier
// that the desktop-client requests carry.
#pragma once

#include <string>

// Holds the session's instance lock: a lock file named "PELLAMYQUITMESSAGE" in the user's
// runtime folder ($XDG_RUNTIME_DIR, else /tmp with the user id in the name). Released when the
// object goes, or when the process ends however it ends.
class TrayInstanceLock {
 public:
  TrayInstanceLock() = default;
  ~TrayInstanceLock();
  TrayInstanceLock(const TrayInstanceLock&) = delete;
  TrayInstanceLock& operator=(const TrayInstanceLock&) = delete;

  // False when another process of the session holds the lock (or it cannot be made).
  bool Acquire();

 private:
  int fd_ = -1;  // the locked file
};

// The instance identifier (at most 127 units; empty until SetInstanceIdentifier).
std::u16string InstanceIdentifier();
// Replaces the identifier, cut to 127 units.
void SetInstanceIdentifier(const std::u16string& id);
