// The check of a Windows account's password for the console login. On this system the accounts
// are the host's (local, or a directory's through sssd or winbind) and the check runs through
// PAM, service "velmora" (packaging/pam.d/velmora): authentication and the account check only,
// no session is opened.
//
// The rules of the built-in accounts become settings: members of the administrators group are
// the administrators, and the guest account names never log in (an unknown name must not end
// up as a guest). Every check that can't be completed answers false.
#pragma once

#include "Kestrum/auth/RealmDomainMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WindowsLogonSettings {
  std::string pamService = "velmora";
  // Members (primary or supplementary) are reported as administrators. A group that does not
  // exist makes no one an administrator.
  std::string administratorsGroup = "velmora-admins";
  // Account names refused whatever PAM says, compared without regard to ASCII case.
  std::vector<std::string> guestAccounts = {"guest", "nobody"};
  // A domain other than the local computer's must be mapped to its realm: its accounts are
  // then asked for as "user@REALM".
  CRealmDomainMap realms;
};

// The settings from the product key: "WindowsAdminGroup", "WindowsGuestAccounts" (names
// separated by ";") and "NegotiateRealmMap" ("REALM=DOMAIN;..."), each keeping its default
// above when missing or empty.
WindowsLogonSettings LoadWindowsLogonSettings();

// True when the password is valid for domain\user and the account may log in. isAdmin is set
// to 1 only on success and only for a member of the administrators group; it is never cleared,
// so the caller sets it to 0 first. An empty password never authenticates. The domain may be
// empty, "." or the local computer's name for a local account. Thread-safe.
bool CheckWindowsLogon(const WindowsLogonSettings& settings, std::u16string_view domain, std::u16string_view user,
                       std::u16string_view password, int32_t& isAdmin);

// The same with LoadWindowsLogonSettings().
bool CheckWindowsLogon(std::u16string_view domain, std::u16string_view user, std::u16string_view password,
                       int32_t& isAdmin);

// The PAM account name of domain\user under the settings; false when the domain is neither
// local nor mapped, or a name is not valid text.
bool PamAccountName(const WindowsLogonSettings& settings, std::u16string_view domain, std::u16string_view user,
                    std::string& account);

// True when the account is a member of the group (by primary or supplementary group).
bool IsMemberOfGroup(const std::string& account, const std::string& group);
