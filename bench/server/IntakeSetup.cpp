// Readies a copy of the generated print log for the real server's intake benchmark, through the
// data engine as the server itself would write it (bench/server_bench.sh runs it):
//
//   IntakeSetup [--scripting=off|default|template|empty|endless|subst|oneuser] <data folder> <print servers> <password file>
//               [connection file]
//
// The registry and runtime folders come from VELMORA_REGISTRY_DIR and VELMORA_RUN_DIR, which
// the server started afterwards shares. Writes the product key (SQLite in <data folder>, or the
// PostgreSQL or MariaDB database whose ODBC connection string is the first line of the
// connection file, kept out of the command line as it holds a password; a string naming a
// MariaDB or MySQL driver is MariaDB), turns
// off what would reach outside the machine or run on a timer of its own (printer discovery on
// the subnets, scheduled backups, mail notifications), and adds print servers
// BENCHSRV01..NN, each with a connector account whose password is the first line of the
// password file and one printer "BenchLaser" with a limited quota no run can use up, and the
// console administrator "benchadmin" with the same password. The users and computers the jobs
// name come from the generator, each with a limited quota of its own.
//
// Scripting: "default" (the default) leaves AllowScripting and ScriptCode as the wizard made
// them (scripting on, the built-in template, which is one line of text with its line breaks
// written as escapes: it defines no function, so no script runs); "off" turns scripting off;
// "template" turns it on with the template's line escapes made line breaks, as a site that saved
// the template in the older stored form has it: its OnPrint then runs for every job; "empty" runs
// an OnPrint that does nothing for every job, "endless" one that never returns; "subst" a
// PrintSubst that never returns (each job's answer waits for it until the server finds it
// failing and decides jobs without it); "oneuser" a PrintSubst that never returns for the
// generator's first user (user001) and admits every other job. With 0 print
// servers only the settings are written, to a site made before.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/Md5.h"
#include "common/Registry.h"

namespace {

// Far above what any run spends: a job costs a few hundred units.
constexpr int64_t kQuotaAccount = 2000000000;

int Usage() {
  std::fprintf(stderr,
               "usage: IntakeSetup [--scripting=off|default|template|empty|endless|subst|oneuser] <data folder> <print servers> "
               "<password file> "
               "[connection file]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scripting = "default";
  if (argc > 1 && std::string(argv[1]).starts_with("--scripting=")) {
    scripting = std::string(argv[1]).substr(12);
    ++argv;
    --argc;
    if (scripting != "off" && scripting != "default" && scripting != "template" && scripting != "empty" &&
        scripting != "endless" && scripting != "subst" && scripting != "oneuser")
      return Usage();
  }
  if ((argc != 4 && argc != 5) || !std::getenv("VELMORA_REGISTRY_DIR") || !std::getenv("VELMORA_RUN_DIR"))
    return Usage();
  const std::string data = argv[1];
  const int servers = std::atoi(argv[2]);
  if (servers < 0 || servers > 250) return Usage();
  std::string password;
  {
    std::ifstream in(argv[3]);
    std::getline(in, password);
  }
  if (password.empty()) {
    std::fprintf(stderr, "IntakeSetup: no password in %s\n", argv[3]);
    return 1;
  }

  std::string connection;
  if (argc == 5) {
    std::ifstream in(argv[4]);
    std::getline(in, connection);
    if (connection.empty()) {
      std::fprintf(stderr, "IntakeSetup: no connection string in %s\n", argv[4]);
      return 1;
    }
  }

  RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
  std::string lower = connection;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool mariadb = lower.find("mariadb") != std::string::npos || lower.find("mysql") != std::string::npos;
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType",
               connection.empty() ? u"sqlite" : mariadb ? u"mysql" : u"postgresql");
  if (!connection.empty()) RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBConnString", Utf8ToWide(connection));
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(data + "/"));

  CDbEngine db;
  db.LoadSettings();
  const bool saved = db.UpdateSettings([&scripting](ServerSettings& s) {
    s.NetworkPrinterAutoDiscovery = 0;
    s.BackupEnable = 0;
    if (scripting == "off") s.AllowScripting = 0;
    if (scripting == "template") {
      s.AllowScripting = 1;
      s.ScriptCode = s.ScriptCodeTemplate;
      for (const std::u16string_view escape : {u"\\r", u"\\n"})
        for (size_t at; (at = s.ScriptCode.find(escape)) != std::u16string::npos;)
          s.ScriptCode.replace(at, 2, escape == u"\\r" ? u"\r" : u"\n");
    }
    if (scripting == "empty") {
      s.AllowScripting = 1;
      s.ScriptCode = u"function OnPrint(UserName, PrinterName, PrintServer, ComputerName, Document, Paper, Pages,\r\n"
                     u"                 Size, Color, Duplex, Cost, Printed, Reason) {\r\n}\r\n";
    }
    if (scripting == "endless") {
      s.AllowScripting = 1;
      s.ScriptCode = u"function OnPrint() {\r\n  for (;;) {}\r\n}\r\n";
    }
    if (scripting == "subst") {
      s.AllowScripting = 1;
      s.ScriptCode = u"function PrintSubst() {\r\n  for (;;) {}\r\n}\r\n";
    }
    if (scripting == "oneuser") {
      s.AllowScripting = 1;
      s.ScriptCode = u"function PrintSubst(UserName) {\r\n  if (UserName == 'user001') for (;;) {}\r\n  return true;\r\n}\r\n";
    }
    s.EnableClientsPlus = 0;
    s.DefNotifyOnExceeded = 0;
    s.DefNotifySendOnLow = 0;
    s.PrsMode = 0;
  });
  if (!saved) {
    std::fprintf(stderr, "IntakeSetup: the settings could not be saved in %s\n", data.c_str());
    return 1;
  }
  // 0 print servers: a site made before, whose scripting setting alone changes.
  if (servers == 0) return 0;
  const std::u16string digest = PasswordMd5Hex(Utf8ToWide(password));
  for (int i = 1; i <= servers; ++i) {
    const std::u16string name = Format(u"\\\\BENCHSRV%02d", i);
    const uint32_t serverId = db.AddNewComputer(0, 0, 0, name, 1);
    const uint32_t quota = db.AddNewQuota(CAmount{kQuotaAccount}, 1, 0, 0, CAmount{}, 0);
    if (serverId == 0 || quota == 0 || !db.AddNewAccessServers(serverId, digest, 1, 2) ||
        db.AddNewPrinter(0, serverId, quota, 0, u"BenchLaser", 1, 0, 0, u"BenchLaser", 0, CAmount{8}, CAmount{20}, 25,
                         CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1) == 0) {
      std::fprintf(stderr, "IntakeSetup: print server %d could not be added\n", i);
      return 1;
    }
  }
  const uint32_t admin = db.AddNewUser(0, 0, 0, u"benchadmin", 1);
  if (admin == 0 || !db.AddNewAccessUsers(admin, digest, 1, 1, std::u16string(kDefaultAccessInfo))) {
    std::fprintf(stderr, "IntakeSetup: the console administrator could not be added\n");
    return 1;
  }
  std::printf("IntakeSetup: %d print servers with a connector account and a printer each, an administrator\n",
              servers);
  return 0;
}
