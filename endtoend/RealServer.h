// The real central server for the connector's end-to-end tests and benchmarks: Kestrum run in
// this process on 127.0.0.1 (ports the kernel picks) over an SQLite database made from the
// shipped schema, with one print server, "PRINTSRV" unless told (password "secret-a"), and the
// connector's registry pointed at it (the server's own certificate as the one to trust). Needs
// the registry and runtime folders of the caller's environment, and its LogPrintDirectory set.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "testsupport/TestCert.h"
#include "Kestrum/service/Kestrum.h"
#include "testsupport/KestrumTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "common/Registry.h"
#include "dataaccess/sqlite3x.h"

class RealServer {
 public:
  // folder: the test's own; the database goes to logFolder. Empty Why() when it runs.
  // A print server named "localhost" is one the server's commands can reach: it sends them to
  // the host its name gives.
  RealServer(const std::string& folder, const std::string& logFolder, int32_t prsMode = 0,
             const std::u16string& printServer = u"PRINTSRV") {
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(logFolder));
    {
      std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema/SQLiteCreate.sql", std::ios::binary);
      std::stringstream script;
      script << in.rdbuf();
      sqlite3x::sqlite3_connection db(Utf8ToWide(logFolder + "/velmora4.s3db"));
      std::u16string message;
      if (db.executecallback(Utf8ToWide(script.str()), nullptr, nullptr, message) != SQLITE_OK) {
        why_ = "the database could not be made";
        return;
      }
    }
    program_ = folder + "/program";
    std::filesystem::create_directories(program_ + "/web");
    if (!WriteSelfSignedCert(program_ + "/host.cert", program_ + "/host.key")) {
      why_ = "no certificate";
      return;
    }
    {
      CDbEngine db;
      db.LoadSettings();
      db.UpdateSettings([prsMode](ServerSettings& s) {
        s.AllowScripting = 0;
        s.EnableClientsPlus = 0;
        s.DefNotifyOnExceeded = 0;
        s.DefNotifySendOnLow = 0;
        s.PrsMode = prsMode;
        s.UserAutoDiscovery = 1;
        s.ComputerAutoDiscovery = 1;
        s.PrinterAutoDiscovery = 1;
        // As the connector's own key says: a connector program that pulls its settings counts
        // nothing (with the count on and no converter running, it would hold every job).
        s.RecalcEnable = 0;
      });
      printServer_ = db.AddNewComputer(0, 0, 0, u"\\\\" + printServer, 1);
      db.AddNewAccessServers(printServer_, PasswordMd5Hex(u"secret-a"), 1, 2);
      restriction_ = db.AddNewRestriction(0, 10, 0, 1.0f, 0, u"", 0, 0);
    }
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, 0, 0};
    server_->Init();
    if (!server_->Start() || server_->TlsPort() == 0) {
      why_ = "the server did not start";
      return;
    }
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
    RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHost", u"127.0.0.1");
    RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPort", server_->TlsPort());
    RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostCert", Utf8ToWide(program_ + "/host.cert"));
    RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorPrintServer", printServer);
    RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"ConnectorHostPass", u"secret-a");
    RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"RecalcEnable", 0);
    const char* root = std::getenv("VELMORA_REGISTRY_DIR");
    if (root) chmod((std::string(root) + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values").c_str(), 0600);
  }
  ~RealServer() {
    if (server_) server_->Stop();
    if (heldPort_ >= 0) close(heldPort_);
  }
  // Stops the server, waits `down` (its port refuses connections meanwhile) and starts it again
  // on the same TLS port and database: true when it runs again. Nothing else may use the server
  // meanwhile.
  bool Restart(std::chrono::milliseconds down) {
    Down();
    std::this_thread::sleep_for(down);
    return Up();
  }
  // Stops the server until Up starts it again on the same TLS port.
  void Down() {
    downTls_ = server_->TlsPort();
    server_->Stop();
    server_.reset();
    // Held while down, so that no other test's connection or listener takes the port meanwhile: a
    // bound socket that does not listen refuses connections as a closed port does, and lets the
    // server listen beside it.
    heldPort_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(downTls_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (heldPort_ >= 0 && (setsockopt(heldPort_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                           bind(heldPort_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
      close(heldPort_);
      heldPort_ = -1;
    }
  }
  bool Up() {
    server_ = std::make_unique<CKestrum>();
    server_->programFolder = program_;
    server_->listen = {"127.0.0.1", 0, downTls_, 0};
    server_->Init();
    const bool up = server_->Start() && server_->TlsPort() == downTls_;
    if (heldPort_ >= 0) close(heldPort_);
    heldPort_ = -1;
    return up;
  }
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  const std::string& Why() const { return why_; }
  CKestrum& Server() { return *server_; }
  uint32_t PrintServerId() const { return printServer_; }

  // The server's commands go to the connector's endpoint on this port, and trust the connector
  // by its own certificate, pinned for the print server's host.
  bool ReachConnector(uint16_t port, const std::string& connectorCert, const std::string& host = "localhost") {
    std::error_code ec;
    std::filesystem::create_directories(program_ + "/connectors", ec);
    if (!std::filesystem::copy_file(connectorCert, program_ + "/connectors/" + host + ".cert",
                                    std::filesystem::copy_options::overwrite_existing, ec))
      return false;
    server_->Web().SetConnectorEndpoint({port, program_, 20000});
    return true;
  }
  // An administrator of the console API.
  void AddAdministrator(const std::u16string& name, const std::u16string& password) {
    CDbEngine& db = server_->Engine();
    const uint32_t user = db.AddNewUser(0, 0, 0, name, 1);
    db.AddNewAccessUsers(user, PasswordMd5Hex(password), 1, 1, std::u16string(kDefaultAccessInfo));
    CacheReloadFlags flags;
    flags.ReloadUsers = flags.ReloadAccessUsers = 1;
    server_->Web().ReloadChanged(flags);
  }

  // A user whose quota account holds `account` (thousandths); its quota's id.
  uint32_t AddUser(const std::u16string& name, int32_t account) {
    CDbEngine& db = server_->Engine();
    const uint32_t quota = db.AddNewQuota(CAmount{account}, 1, 0, 0, CAmount{}, 0);
    db.AddNewUser(0, static_cast<int32_t>(quota), static_cast<int32_t>(restriction_), name, 1);
    CacheReloadFlags flags;
    flags.ReloadUsers = flags.ReloadQuotas = 1;
    server_->Web().ReloadChanged(flags);
    return quota;
  }
  // A computer (named "\\\\NAME") whose quota account holds `account` (thousandths).
  void AddComputer(const std::u16string& name, int32_t account) {
    CDbEngine& db = server_->Engine();
    const uint32_t quota = db.AddNewQuota(CAmount{account}, 1, 0, 0, CAmount{}, 0);
    db.AddNewComputer(0, static_cast<int32_t>(quota), static_cast<int32_t>(restriction_), name, 1);
    CacheReloadFlags flags;
    flags.ReloadComputers = flags.ReloadQuotas = 1;
    server_->Web().ReloadChanged(flags);
  }
  // One console API request over TLS in a session of the user (logged in through the login
  // form first); the reply's body.
  std::string Api(const std::string& name, const std::string& password, const std::string& path,
                   const std::string& body) {
    const std::string login = Post("/login.html", "name=" + name + "&pass=" + password, "");
    const size_t at = login.find("Set-Cookie: access=");
    if (at == std::string::npos) return {};
    const size_t from = at + 19;
    const std::string token = login.substr(from, login.find_first_of(";\r", from) - from);
    const std::string reply = Post(path, body, "Cookie: access=" + token + "\r\n");
    const size_t head = reply.find("\r\n\r\n");
    return head == std::string::npos ? reply : reply.substr(head + 4);
  }
  // A printer of the print server, priced by the paper costs, or by the sheet at pagePrice.
  void AddPrinter(const std::u16string& name, CAmount pagePrice = {}) {
    const bool bySheet = pagePrice.value != 0;
    server_->Engine().AddNewPrinter(0, printServer_, 0, 0, name, 1, 0, 0, name, bySheet ? 1 : 0,
                                    bySheet ? pagePrice : CAmount{8}, bySheet ? pagePrice : CAmount{20}, 25,
                                    CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    CacheReloadFlags flags;
    flags.ReloadPrinters = 1;
    server_->Web().ReloadChanged(flags);
  }
  int64_t Scalar(const std::u16string& sql) { return server_->Engine().LeaseDbLiteRead()->executeint64(sql); }
  std::u16string Text(const std::u16string& sql) { return server_->Engine().LeaseDbLiteRead()->executestring(sql.c_str()); }
  void Execute(const std::u16string& sql) { server_->Engine().LeaseDbLiteWrite()->execute(sql.c_str()); }

 private:
  std::string Post(const std::string& path, const std::string& body, const std::string& headers) {
    return TlsExchange(server_->TlsPort(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                               headers + "Content-Type: application/x-www-form-urlencoded\r\n" +
                                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  uint16_t downTls_ = 0;  // the TLS port of a server that is down
  int heldPort_ = -1;     // that port, bound while the server is down
  std::string why_;
  std::string program_;
  uint32_t printServer_ = 0;
  uint32_t restriction_ = 0;
  std::unique_ptr<CKestrum> server_;
};
