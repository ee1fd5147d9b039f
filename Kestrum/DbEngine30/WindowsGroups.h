// The Windows group look-ups of group auto-discovery, answered from the group database
// (platform/names/GroupSource.h). Stateless; every call asks afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Groups with a smaller id are the system's own and are left out of the look-ups below.
inline constexpr uint32_t kDefaultGroupMinimumId = 1000;

// The computer's domain as the server name of the look-ups, or "." when it is in none.
std::u16string GetDomainControllerName();
// Appends every account group not yet listed (exact text) except "None" (any case of A-Z); empties
// the list first when asked. The server name is kept for callers; the group database holds
// the directory's groups and the local ones alike. Returns true.
bool EnumWindowsGroups(std::u16string server, std::vector<std::u16string>& groups, bool emptyFirst);
// The first group, in list order, that has the account as a member; empty when none.
std::u16string FindWindowsGroupOfAccount(const std::u16string& account);
// Whether two account or computer names name one account: equal ignoring the case of A-Z, or
// the longer ends in the shorter right after a backslash or a dot ("CORP\alice", "alice").
bool SameAccountName(const std::u16string& a, const std::u16string& b);
