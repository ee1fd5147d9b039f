// Where the computer's own names and the account lists come from: the host name, the resolver
// and NSS. Behind an interface so that tests (and programs that must pretend to be another
// machine) can supply names of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One account of the passwd database.
struct AccountEntry {
  std::string name;  // UTF-8
  uint32_t uid = 0;
  bool local = false;  // held in the local passwd file, not by a directory service
};

// The uid range of ordinary user accounts (UID_MIN..UID_MAX of /etc/login.defs).
struct UidRange {
  uint32_t min = 1000;
  uint32_t max = 60000;
};

class NameSource {
 public:
  virtual ~NameSource() = default;

  // The host name as gethostname gives it; false when it cannot be read.
  virtual bool HostName(std::string& name) = 0;
  // The canonical (fully qualified) name of a host; false when the resolver knows none.
  virtual bool CanonicalName(const std::string& host, std::string& canonical) = 0;
  // The host name of a dotted IPv4 address (reverse look-up); false when there is none.
  virtual bool ReverseLookupIPv4(const std::string& address, std::string& host) = 0;
  // The dotted IPv4 addresses a host name resolves to; false when there are none. A source
  // that can't look names up forward answers false, so nothing is confirmed through it.
  virtual bool ForwardLookupIPv4(const std::string& host, std::vector<std::string>& addresses) {
    (void)host;
    (void)addresses;
    return false;
  }
  // Every account NSS enumerates, in its order.
  virtual std::vector<AccountEntry> Accounts() = 0;
  virtual UidRange UserUidRange() = 0;
};

// The source in use: the system's unless a test installed another.
NameSource& CurrentNameSource();

// Installs a source for the lifetime of the object (not thread-safe against callers that are
// running at that moment: install before starting them).
class ScopedNameSource {
 public:
  explicit ScopedNameSource(NameSource& source);
  ~ScopedNameSource();
  ScopedNameSource(const ScopedNameSource&) = delete;
  ScopedNameSource& operator=(const ScopedNameSource&) = delete;

 private:
  NameSource* previous_;
};

// UID_MIN and UID_MAX of a login.defs text; the defaults where a value is missing or bad.
UidRange ParseLoginDefsUidRange(std::string_view text);
