#include "Ondreth/PipeCommands.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "Ondreth/DatabaseCommands.h"
#include "Ondreth/HealthReport.h"
#include "Ondreth/Ondreth.h"
#include "Ondreth/RegistrySwitches.h"
#include "Ondreth/ServiceGroups.h"
#include "Ondreth/UpdateCheck.h"
#include "platform/text/CharsetConvert.h"
#include "common/ListNameEscape.h"
#include "common/Registry.h"
#include "common/ServiceControl.h"
#include "common/StringUtil.h"

namespace {

const char16_t kStatusPrefix[] = u"GetServiceStatus|";
const char16_t kPasswordPrefix[] = u"ChangePassword|";

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::u16string ServiceStatusReply(COndreth& service, std::u16string_view request) {
  std::u16string rest(request);
  ReplaceAll(rest, kStatusPrefix, u"");
  std::vector<std::u16string> pieces;
  if (SplitText(rest, u"=", pieces, true) != 1) return u"Error=Unknown service";
  std::u16string error;
  uint32_t state = GetServiceState(service.Services(), pieces[1], error);
  if (state == 0) return u"Error=" + error;
  return Utf8ToWide(std::to_string(state));
}

std::u16string ChangePasswordReply(COndreth& service, std::u16string_view request) {
  // Only the command's own prefix goes: a password may hold the same text and is hashed as typed.
  // The first "=" ends the name, so that a password may hold "=" too.
  std::u16string_view rest = request.substr(std::char_traits<char16_t>::length(kPasswordPrefix));
  const size_t equals = rest.find(u'=');
  if (equals == std::u16string_view::npos) return u"Error=Unknown user";
  return ChangeAccessPassword(service, DecodeListName(rest.substr(0, equals)), std::u16string(rest.substr(equals + 1)));
}

using Work = std::function<std::u16string(COndreth&)>;

struct Command {
  const char16_t* word;
  Work work;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {u"RestartVelmoraServices", RestartServerServices},
      {u"RestartGraphicService", RestartConverterService},
      {u"StartVelmoraServices", StartServerServices},
      {u"StartGraphicService", StartConverterService},
      {u"StopGraphicService", StopConverterService},
      {u"StopVelmoraServices", StopServerServices},
      {u"EnableLogging", [](COndreth&) { return SetLogSwitches(1); }},
      {u"DisableLogging", [](COndreth&) { return SetLogSwitches(0); }},
      {u"EnableLoginPasswordProtection", [](COndreth&) { return SetLoginProtection(0); }},
      {u"DisableLoginPasswordProtection", [](COndreth&) { return SetLoginProtection(1); }},
      {u"RunAssistOnStartup", [](COndreth&) { return TrayStartupNotHere(); }},
      {u"DisableAssistOnStartup", [](COndreth&) { return TrayStartupNotHere(); }},
      {u"GetUsers", GetUsersList},
      {u"GetPrintServers", GetPrintServersList},
      {u"CheckHealth", CheckHealthReport},
      {u"CheckHealthShort", CheckHealthShortReport},
      {u"Update", UpdateProgram},
      {u"ResetLanguage", ResetLanguageSetting},
      {u"EnableStartServices", [](COndreth&) { return SetStartServicesSwitch(1); }},
      {u"DisableStartServices", [](COndreth&) { return SetStartServicesSwitch(0); }},
  };
  return commands;
}

std::u16string Dispatch(COndreth& service, std::u16string_view request) {
  if (StartsWith(request, kStatusPrefix)) return ServiceStatusReply(service, request);
  if (StartsWith(request, kPasswordPrefix)) return ChangePasswordReply(service, request);
  for (const Command& command : Commands())
    if (request == command.word) return command.work(service);
  return u"Error=Unknown command";
}

}  // namespace

std::u16string ProcessPipeCommand(COndreth& service, std::u16string_view request) {
  std::u16string reply = Dispatch(service, request);
  if (reply.size() > kMaxPipeReplyUnits) reply.resize(kMaxPipeReplyUnits);
  return reply;
}

PipeAccess PipeAccess::Load() {
  PipeAccess access;
  std::u16string text;
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", text, u"");
  std::string group = TrimWhitespaceA(WideToUtf8NoThrow(text));
  if (group.empty()) group = "velmora-admins";
  // Entries of large groups need more room than the first guess.
  for (std::vector<char> buffer(4096); buffer.size() <= (1u << 22); buffer.resize(buffer.size() * 4)) {
    struct group entry, *found = nullptr;
    int code = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE) continue;
    if (code == 0 && found) access.administrators = found->gr_gid;
    break;
  }
  RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"ServerAccount", text, u"");
  std::string account = TrimWhitespaceA(WideToUtf8NoThrow(text));
  for (std::vector<char> buffer(4096); !account.empty() && buffer.size() <= (1u << 22); buffer.resize(buffer.size() * 4)) {
    struct passwd entry, *found = nullptr;
    int code = getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE) continue;
    if (code == 0 && found) access.serverAccount = found->pw_uid;
    break;
  }
  return access;
}

bool PipeAccess::MayRun(const PipePeer& peer, std::u16string_view request) const {
  if (peer.uid == 0) return true;
  // The server's own account is kept to its one command, whatever groups it is in.
  if (serverAccount && peer.uid == *serverAccount) return request == u"Update";
  if (!administrators) return false;
  return peer.gid == *administrators ||
         std::find(peer.groups.begin(), peer.groups.end(), *administrators) != peer.groups.end();
}
