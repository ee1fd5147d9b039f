// The helper service's pipe protocol: which requests exist, who may send them, and the reply to
// each. A request is a command word matched exactly (case and every character count), or one of
// the prefixes "GetServiceStatus|" and "ChangePassword|" followed by its arguments.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class COndreth;

// The longest reply, in UTF-16 units; a longer one is cut.
inline constexpr size_t kMaxPipeReplyUnits = 32767;

// Runs one request and answers its reply, at most kMaxPipeReplyUnits units. A request that is
// no command is refused with "Error=Unknown command".
std::u16string ProcessPipeCommand(COndreth& service, std::u16string_view request);

// Who is on the other side of a connection, as the kernel saw it at connect time.
struct PipePeer {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups
};

// Who may send what: root and the members of the administrators' group every command, the
// central server's account only "Update".
struct PipeAccess {
  std::optional<gid_t> administrators;  // none when the group does not exist
  std::optional<uid_t> serverAccount;   // none when not set or unknown

  // From the product key: "WindowsAdminGroup" (default "velmora-admins", the console's
  // administrators) and "ServerAccount" (the central server's account when it is not root).
  static PipeAccess Load();

  bool MayRun(const PipePeer& peer, std::u16string_view request) const;
};
