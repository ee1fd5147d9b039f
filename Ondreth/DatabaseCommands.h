// The pipe commands that read or write the central database: the console access accounts, the
// print servers, and the console password change.
#pragma once

#include <string>
#include <string_view>

#include "Ondreth/CentralDatabase.h"

class COndreth;

// "GetUsers": "ID=Name;" for each console access account, by name. Where the connector or the
// cloud product is installed the answer is empty.
std::u16string GetUsersList(COndreth& service);

// "GetPrintServers": "ID=Name;" for each computer with printers. Where the connector or the cloud
// product is installed, this machine alone ("1=" and its name).
std::u16string GetPrintServersList(COndreth& service);

// The reply text of a list: each entry's ID, "=", its name and ";". In names "%", "=" and ";"
// are written as %25, %3D and %3B, so that every entry can be split off again. A list that does
// not fit one pipe reply is refused with an error, never cut.
std::u16string ListReplyText(const UserList& list);

// "ChangePassword|": sets the console password of the user, with the server services stopped
// around the write. Gives "OK" or an "Error=" reply.
std::u16string ChangeAccessPassword(COndreth& service, const std::u16string& user, const std::u16string& password);
