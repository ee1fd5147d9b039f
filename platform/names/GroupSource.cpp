#include "platform/names/GroupSource.h"

#include <grp.h>
#include <pwd.h>

#include <map>
#include <mutex>

namespace {

// getgrent and getpwent walk one process-wide cursor each.
std::mutex g_enumMutex;

class NssGroupSource : public GroupSource {
 public:
  std::vector<GroupEntry> Groups() override {
    std::lock_guard<std::mutex> lock(g_enumMutex);
    std::vector<GroupEntry> groups;
    std::map<uint32_t, size_t> byGid;  // first group of a gid
    setgrent();
    while (struct group* g = getgrent()) {
      GroupEntry entry;
      entry.name = g->gr_name ? g->gr_name : "";
      entry.gid = g->gr_gid;
      for (char** m = g->gr_mem; m && *m; ++m) entry.members.emplace_back(*m);
      byGid.emplace(entry.gid, groups.size());
      groups.push_back(std::move(entry));
    }
    endgrent();
    setpwent();
    while (struct passwd* p = getpwent()) {
      auto it = byGid.find(p->pw_gid);
      if (it != byGid.end() && p->pw_name) groups[it->second].members.emplace_back(p->pw_name);
    }
    endpwent();
    return groups;
  }
};

NssGroupSource g_nss;
GroupSource* g_current = &g_nss;

}  // namespace

GroupSource& CurrentGroupSource() { return *g_current; }

ScopedGroupSource::ScopedGroupSource(GroupSource& source) : previous_(g_current) { g_current = &source; }

ScopedGroupSource::~ScopedGroupSource() { g_current = previous_; }
