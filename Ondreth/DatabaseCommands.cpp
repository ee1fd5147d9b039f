#include "Ondreth/DatabaseCommands.h"

#include "Ondreth/Ondreth.h"
#include "Ondreth/PipeCommands.h"
#include "Ondreth/ServiceGroups.h"
#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/ListNameEscape.h"
#include "common/Md5.h"

namespace {

// The version test every database command makes first; empty when the database may be used.
std::u16string VersionError(const std::u16string& version) {
  if (version.empty()) return u"Error=Velmora does not exist";
  if (version.compare(0, 2, u"4.") != 0) return u"Error=Velmora v. 4.x does not exist";
  return {};
}

using ListOperation = bool (CCentralDatabase::*)(std::u16string&, UserList&);

std::u16string ListReply(ListOperation operation) {
  CCentralDatabase handle = OpenCentralDatabase();
  std::u16string error = VersionError(GetProductVersionText());
  if (!error.empty()) return error;
  UserList list;
  std::u16string text;
  if (!(handle.*operation)(text, list)) return u"Error=" + text;
  return ListReplyText(list);
}

}  // namespace

std::u16string ListReplyText(const UserList& list) {
  std::u16string reply;
  for (size_t i = 0; i < list.names.size(); ++i)
    reply += Utf8ToWide(std::to_string(list.ids[i])) + u"=" + EncodeListName(list.names[i]) + u";";
  if (reply.size() > kMaxPipeReplyUnits)
    return Utf8ToWide("Error=The list of " + std::to_string(list.names.size()) + " entries does not fit one reply");
  return reply;
}

std::u16string GetUsersList(COndreth&) {
  InstalledProducts products = ReadInstalledProducts();
  if (products.connector || products.cloud) return {};
  return ListReply(&CCentralDatabase::GetUsers);
}

std::u16string GetPrintServersList(COndreth&) {
  InstalledProducts products = ReadInstalledProducts();
  if (products.connector || products.cloud) return u"1=" + EncodeListName(GetComputerNameUpper()) + u";";
  return ListReply(&CCentralDatabase::GetPrintServers);
}

std::u16string ChangeAccessPassword(COndreth& service, const std::u16string& user, const std::u16string& password) {
  CCentralDatabase handle = OpenCentralDatabase();
  std::u16string error = VersionError(GetProductVersionText());
  if (!error.empty()) return error;
  UserList list;
  std::u16string text;
  if (!handle.GetUsers(text, list)) return u"Error=" + text;
  int32_t id = -1;
  bool found = false;
  for (size_t i = 0; i < list.names.size() && !found; ++i) {
    if (list.names[i] != user) continue;
    found = true;
    id = list.ids[i];
  }
  if (!found || id == -1) return u"Error=User is unknown";

  // The stop, the write and the start are one change: no other service command comes between.
  std::lock_guard lock(service.serviceChanges);
  const std::u16string stopped = StopServerServices(service);
  bool written = handle.SetAccessUserPass(text, PasswordMd5Hex(password), id);
  const std::u16string started = StartServerServices(service);
  if (!written) return u"Error=" + (text.empty() ? std::u16string(u"Could not write the password") : text);
  // The server reads the passwords when it starts: one that was not stopped and started again
  // still takes the old password, and the caller must hear so.
  for (const std::u16string* step : {&stopped, &started}) {
    if (*step == u"OK") continue;
    const std::u16string detail = step->rfind(u"Error=", 0) == 0 ? step->substr(6) : *step;
    return u"Error=The password is stored, but the server did not restart: " + detail;
  }
  return u"OK";
}
