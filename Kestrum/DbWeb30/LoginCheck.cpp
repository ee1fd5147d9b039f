// The login check of every request with credentials or a session token, and the desktop
// clients' session list.
#include "Kestrum/DbWeb30/DbWeb30.h"

bool CDbWeb30::CheckLogin(LoginCheck&) { return false; }
std::u16string CDbWeb30::GetPasswordMd5(const std::u16string&) { return {}; }
void CDbWeb30::RegisterClientSession(int32_t, const std::u16string&, const std::u16string&, const AccessAccountRecord&,
                                     int32_t, const std::u16string&) {}
size_t CDbWeb30::PasswordMd5CacheSize() { return 0; }
