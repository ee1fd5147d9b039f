// Console access accounts: "/updateuseraccess", "/queryuseraccess", "/querycurrentuser".
#include "Kestrum/DbWeb30/DbWeb30.h"

std::u16string CDbWeb30::UpdateUserAccess(const ApiParamMap&) { return std::u16string(kEmptyEnvelope); }
std::u16string CDbWeb30::QueryUserAccess(const ApiParamMap&) { return std::u16string(kEmptyEnvelope); }
std::u16string CDbWeb30::QueryCurrentUser(const ApiParamMap&, bool) { return std::u16string(kEmptyEnvelope); }
