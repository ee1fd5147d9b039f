#include "Kestrum/auth/WindowsLogon.h"

#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/Registry.h"
#include "common/StringUtil.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {


struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

struct Conversation {
  const std::string* user;
  const std::string* password;
};

void FreeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i)
    if (responses[i].resp) {
      explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  std::free(responses);
}

// Answers the password prompt with the password and a visible prompt with the user name;
// messages are ignored, anything else ends the conversation.
int Converse(int count, const pam_message** messages, pam_response** out, void* data) {
  if (count <= 0 || !messages || !out || !data) return PAM_CONV_ERR;
  const Conversation& conv = *static_cast<const Conversation*>(data);
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!responses) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    const std::string* answer = nullptr;
    switch (m ? m->msg_style : -1) {
      case PAM_PROMPT_ECHO_OFF: answer = conv.password; break;
      case PAM_PROMPT_ECHO_ON: answer = conv.user; break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO: continue;
      default: FreeResponses(responses, count); return PAM_CONV_ERR;
    }
    responses[i].resp = strdup(answer->c_str());
    if (!responses[i].resp) {
      FreeResponses(responses, count);
      return PAM_BUF_ERR;
    }
  }
  *out = responses;
  return PAM_SUCCESS;
}

bool ReadSetting(std::u16string_view name, std::string& value) {
  std::u16string text;
  if (!RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"")) return false;
  value = TrimWhitespaceA(WideToUtf8NoThrow(text));
  return !value.empty();
}

bool IsGuest(const WindowsLogonSettings& settings, std::string_view account) {
  for (const std::string& guest : settings.guestAccounts)
    if (EqualsAsciiNoCase(guest, account)) return true;
  return false;
}

// The user part of a "user@REALM" account, for the guest rule.
std::string_view UserPart(std::string_view account) { return account.substr(0, account.find('@')); }

}  // namespace

WindowsLogonSettings LoadWindowsLogonSettings() {
  WindowsLogonSettings settings;
  std::string value;
  if (ReadSetting(u"WindowsAdminGroup", value)) settings.administratorsGroup = value;
  if (ReadSetting(u"WindowsGuestAccounts", value)) {
    std::vector<std::string> names;
    SplitTextA(value + ";", ";", names, false);
    settings.guestAccounts.clear();
    for (const std::string& name : names)
      if (std::string trimmed = TrimWhitespaceA(name); !trimmed.empty()) settings.guestAccounts.push_back(trimmed);
  }
  if (ReadSetting(u"NegotiateRealmMap", value)) settings.realms = CRealmDomainMap::Parse(value);
  return settings;
}

bool PamAccountName(const WindowsLogonSettings& settings, std::u16string_view domain, std::u16string_view user,
                    std::string& account) {
  std::string name, domainName;
  try {
    name = WideToUtf8(std::u16string(user));
    domainName = WideToUtf8(std::u16string(domain));
  } catch (const std::exception&) {
    return false;
  }
  // Names that PAM or NSS would read differently from what was asked for.
  if (name.empty() || name.find_first_of(std::string_view("\\@/:\0", 5)) != std::string::npos ||
      domainName.find('\0') != std::string::npos)
    return false;
  if (domainName.empty() || domainName == "." ||
      EqualsAsciiNoCase(domainName, WideToUtf8NoThrow(GetLocalComputerName()))) {
    account = name;
    return true;
  }
  std::string realm;
  if (!settings.realms.RealmOfDomain(domainName, realm)) return false;
  account = name + "@" + realm;
  return true;
}

bool IsMemberOfGroup(const std::string& account, const std::string& group) {
  if (account.empty() || group.empty()) return false;
  // Not every NSS back end is safe for concurrent group look-ups (nss_wrapper is not), and a
  // missed membership here would silently withdraw an administrator's rights.
  static std::mutex nssLookups;
  std::lock_guard<std::mutex> lock(nssLookups);
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* grResult = nullptr;
  int rc;
  while ((rc = getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &grResult)) == ERANGE && buf.size() < (1u << 22))
    buf.resize(buf.size() * 2);
  if (rc != 0 || !grResult) return false;
  gid_t wanted = gr.gr_gid;

  std::vector<char> pwBuf(16384);
  passwd pw{};
  passwd* pwResult = nullptr;
  while ((rc = getpwnam_r(account.c_str(), &pw, pwBuf.data(), pwBuf.size(), &pwResult)) == ERANGE &&
         pwBuf.size() < (1u << 22))
    pwBuf.resize(pwBuf.size() * 2);
  if (rc != 0 || !pwResult) return false;
  if (pw.pw_gid == wanted) return true;

  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(account.c_str(), pw.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
    groups.resize(static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  return false;
}

bool CheckWindowsLogon(const WindowsLogonSettings& settings, std::u16string_view domain, std::u16string_view user,
                       std::u16string_view password, int32_t& isAdmin) {
  if (password.empty()) return false;
  // An embedded NUL would cut the text short on its way into PAM.
  for (std::u16string_view text : {domain, user, password})
    if (text.find(u'\0') != std::u16string_view::npos) return false;
  std::string account;
  if (!PamAccountName(settings, domain, user, account)) return false;
  if (IsGuest(settings, UserPart(account))) return false;
  Secret secret;
  try {
    secret.text = WideToUtf8(std::u16string(password));
  } catch (const std::exception&) {
    return false;
  }

  Conversation conv{&account, &secret.text};
  pam_conv handler{&Converse, &conv};
  pam_handle_t* pamh = nullptr;
  if (pam_start(settings.pamService.c_str(), account.c_str(), &handler, &pamh) != PAM_SUCCESS) {
    if (pamh) pam_end(pamh, PAM_ABORT);
    return false;
  }
  // The failure delay a module asks for would sleep in the thread of the request: the delay is
  // left to the login throttle, which makes the guesser wait, not the server.
  void (*noSleep)(int, unsigned, void*) = [](int, unsigned, void*) {};
  pam_set_item(pamh, PAM_FAIL_DELAY, reinterpret_cast<const void*>(noSleep));
  int rc = pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A module may have replaced the name: the rules apply to the account that authenticated.
  std::string authenticated;
  if (rc == PAM_SUCCESS) {
    const void* item = nullptr;
    if (pam_get_item(pamh, PAM_USER, &item) == PAM_SUCCESS && item) authenticated = static_cast<const char*>(item);
  }
  pam_end(pamh, rc);
  if (rc != PAM_SUCCESS || authenticated.empty()) return false;
  if (IsGuest(settings, UserPart(authenticated))) return false;
  if (IsMemberOfGroup(authenticated, settings.administratorsGroup)) isAdmin = 1;
  return true;
}

bool CheckWindowsLogon(std::u16string_view domain, std::u16string_view user, std::u16string_view password,
                       int32_t& isAdmin) {
  return CheckWindowsLogon(LoadWindowsLogonSettings(), domain, user, password, isAdmin);
}
