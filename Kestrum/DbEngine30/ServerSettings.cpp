#include "Kestrum/DbEngine30/ServerSettings.h"

#include "Kestrum/DbEngine30/SettingsKeys.h"
#include "common/Translation.h"

namespace {

struct LoadedTable {
  std::shared_ptr<const CINIFile> table;
  bool loaded = false;
};

// The table is read from the program once; every record shares it.
const LoadedTable& ProcessTranslationTable() {
  static const LoadedTable instance = [] {
    auto table = std::make_shared<CINIFile>();
    LoadedTable result;
    result.loaded = LoadTranslationTable(*table);
    result.table = std::move(table);
    return result;
  }();
  return instance;
}

}  // namespace

// The sample print-event script, its line breaks written as the escapes \r\n.
const std::u16string_view kScriptCodeTemplate =
    u"/// Scripting Code\\r\\n"
    u"// Warning: Do not modify function names and parameters\\r\\n"
    u"\\r\\n"
    u"// Calls when processing print job\\r\\n"
    u"// return: true - allow print job, false - reject print job\\r\\n"
    u"/*\\r\\n"
    u"function PrintSubst(UserName,     // string\\r\\n"
    u"                    PrinterName,  // string\\r\\n"
    u"                    PrintServer,  // string\\r\\n"
    u"                    ComputerName, // string\\r\\n"
    u"                    Document,     // string\\r\\n"
    u"                    Paper,        // string\\r\\n"
    u"                    TotalPages,   // integer\\r\\n"
    u"                    JobSize,      // integer\\r\\n"
    u"                    IsColor,      // boolean\\r\\n"
    u"                    IsDuplex)     // boolean\\r\\n"
    u"{\\r\\n"
    u"    return true;\\r\\n"
    u"}\\r\\n"
    u"*/\\r\\n"
    u"\\r\\n"
    u"// Calls on processing print job\\r\\n"
    u"// return: none\\r\\n"
    u"function OnPrint(UserName,     // string\\r\\n"
    u"                 PrinterName,  // string\\r\\n"
    u"                 PrintServer,  // string\\r\\n"
    u"                 ComputerName, // string\\r\\n"
    u"                 Document,     // string\\r\\n"
    u"                 Paper,        // string\\r\\n"
    u"                 TotalPages,   // integer\\r\\n"
    u"                 JobSize,      // integer\\r\\n"
    u"                 IsColor,      // boolean\\r\\n"
    u"                 IsDuplex,     // boolean\\r\\n"
    u"                 Cost,         // float\\r\\n"
    u"                 IsAllow,      // boolean\\r\\n"
    u"                 Reason)       // string\\r\\n"
    u"{\\r\\n"
    u"    // var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\\r\\n"
    u"    // var file = fso.OpenTextFile(\"print_users.txt\", 8, true);\\r\\n"
    u"    // file.WriteLine(UserName);\\r\\n"
    u"    // file.Close();\\r\\n"
    u"}\\r\\n"
    u"\\r\\n"
    u"// Calls when quota exceeded\\r\\n"
    u"// return: none\\r\\n"
    u"function OnNotifyUserExceededQuota(UserName,     // string\\r\\n"
    u"                                   PrinterName,  // string\\r\\n"
    u"                                   PrintServer,  // string\\r\\n"
    u"                                   ComputerName, // string\\r\\n"
    u"                                   Document,     // string\\r\\n"
    u"                                   Paper,        // string\\r\\n"
    u"                                   TotalPages,   // integer\\r\\n"
    u"                                   JobSize,      // integer\\r\\n"
    u"                                   IsColor,      // boolean\\r\\n"
    u"                                   IsDuplex,     // boolean\\r\\n"
    u"                                   Reason)       // string\\r\\n"
    u"{\\r\\n"
    u"    // var msg = new ActiveXObject(\"CDO.Message\");\\r\\n"
    u"    // msg.Subject = \"Quota exceeded\";\\r\\n"
    u"    // msg.From = \"printing@example.com\";\\r\\n"
    u"    // msg.To = UserName + \"@example.com\";\\r\\n"
    u"    // msg.TextBody = \"Your print job was not printed: \" + Reason;\\r\\n"
    u"    // var schema = \"http://schemas.microsoft.com/cdo/configuration/\";\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"sendusing\") = 2;\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"smtpserver\") = \"smtp.example.com\";\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"smtpserverport\") = 25;\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"smtpauthenticate\") = 1;\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"smtpusessl\") = false;\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"sendusername\") = \"user\";\\r\\n"
    u"    // msg.Configuration.Fields.Item(schema + \"sendpassword\") = \"password\";\\r\\n"
    u"    // msg.Configuration.Fields.Update();\\r\\n"
    u"    // msg.Send();\\r\\n"
    u"}\\r\\n";

const std::u16string_view kNewsTemplate =
    u"<Infos><Info date='today' link='https://www.brannoch.example/velmora'>Welcome to Velmora, print accounting "
    u"and control.</Info><Info date='today' link='https://www.brannoch.example/velmora/videos'>Video library. View "
    u"how to quickly and easily use Velmora</Info><Info date='today' "
    u"link='https://www.brannoch.example/velmora/faq'>Velmora questions and answers</Info></Infos>";

SharedTranslationTable::SharedTranslationTable() {
  const LoadedTable& shared = ProcessTranslationTable();
  table_ = shared.table;
  loaded_ = shared.loaded;
}

ServerSettings::ServerSettings() {
  Lang = u"en";
  ProductVersion = u"4.4.2401";
  UserCookieAuth = 1;
  MonitoringPeriod = 10;
  TranslationTableLoaded = TranslationTable.loaded();
  ScriptCodeTemplate = kScriptCodeTemplate;
  NewsTemplate = kNewsTemplate;
  ApplyBuiltInSettings(*this);
}
