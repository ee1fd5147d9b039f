// Where the account groups come from: NSS (getgrent, getpwent, getgrouplist), through which
// the local files and the directory services (sssd, winbind) answer. Behind an interface so
// that tests can supply groups of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One group of the group database with its members: those it lists and the accounts whose
// primary group it is.
struct GroupEntry {
  std::string name;  // UTF-8
  uint32_t gid = 0;
  std::vector<std::string> members;
};

class GroupSource {
 public:
  virtual ~GroupSource() = default;
  // Every group NSS enumerates, in its order.
  virtual std::vector<GroupEntry> Groups() = 0;
};

// The source in use: NSS unless a test installed another.
GroupSource& CurrentGroupSource();

class ScopedGroupSource {
 public:
  explicit ScopedGroupSource(GroupSource& source);
  ~ScopedGroupSource();
  ScopedGroupSource(const ScopedGroupSource&) = delete;
  ScopedGroupSource& operator=(const ScopedGroupSource&) = delete;

 private:
  GroupSource* previous_;
};
