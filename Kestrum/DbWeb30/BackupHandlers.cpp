// The console's database backups: the list of copies, their total size, a copy now and the
// removal of one copy. The copies themselves are the data engine's (SQLite only).
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "httpcore/AccessType.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/StringUtil.h"

namespace {

constexpr std::u16string_view kHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n";

// Backups and maintenance change or reveal the whole database: administrators only, whatever
// route a request took.
bool IsAdministratorCall(const ApiParamMap& params) {
  return ApiParam(params, u"access_type") == IntToText(kAccessAdministrator);
}

std::u16string AccessDeniedReply(CDbWeb30& web) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>" +
         XmlCellText(web.Translate(u"Access_denied", u"Access denied", false)) + u"</error></velmo30>\r\n";
}

}  // namespace

std::u16string CDbWeb30::QueryBackups(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  std::vector<std::u16string> names;
  if (!DbEngine.ListBackups(names)) names.clear();
  std::u16string reply(kHead);
  reply += u"\t<backups>\r\n";
  for (const std::u16string& name : names) reply += u"\t\t<backup>" + XmlEscape(name) + u"</backup>\r\n";
  reply += u"\t</backups>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryBackupsSize(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  const int64_t total = DbEngine.GetBackupsSize();
  std::u16string reply(kHead);
  reply += u"\t<backupssize>\r\n";
  if (total != 0) reply += Format(u"%.3f", static_cast<double>(total) / 1048576.0);
  reply += u"\t</backupssize>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::MakeBackup(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  std::u16string name;
  if (!DbEngine.BackupDatabase(name)) {
    // A copy that was not made must not look made: the console shows the error.
    return std::u16string(kHead) + u"\t<backup>\r\n\t</backup>\r\n\t<error>" +
           XmlCellText(Translate(u"Backup_failed", u"The backup could not be made", false)) + u"</error>\r\n</velmo30>";
  }
  return std::u16string(kHead) + u"\t<backup>\r\n\t</backup>\r\n</velmo30>";
}

std::u16string CDbWeb30::DeleteBackup(const ApiParamMap& params) {
  if (!IsAdministratorCall(params)) return AccessDeniedReply(*this);
  std::u16string name = TrimWhitespace(ApiParam(params, u"name"));
  ReplaceAll(name, u"\\\\", u"");
  // The engine deletes only a name that its own list gives, so nothing outside the backup
  // folder and nothing but a backup can be named here.
  DbEngine.DeleteBackup(name);
  return std::u16string(kEmptyEnvelope);
}
