// A web back end for the HTTP tests: a few fixed accounts and sessions, and a dispatcher that
// records every call.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kestrum/http/HttpBackend.h"
#include "platform/text/CharsetConvert.h"

struct UploadedFile {
  uint64_t size = 0;
  std::string head;
};

struct RecordedCall {
  std::u16string path;
  ApiParamMap params;
};

class StubBackend : public CHttpBackend {
 public:
  static constexpr time_t kExpiry = 1718179509;  // Wed, 12 Jun 2024 08:05:09 GMT

  std::u16string Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({path, params});
    // A spool file handed over by the HTTP layer: its size and first bytes, as the handler finds it.
    if (auto file = params.find(kUploadFileParam); file != params.end()) {
      FILE* in = fopen(WideToUtf8NoThrow(file->second).c_str(), "rb");
      UploadedFile seen;
      if (in) {
        char head[64] = {};
        seen.head.assign(head, fread(head, 1, sizeof head, in));
        fseek(in, 0, SEEK_END);
        seen.size = static_cast<uint64_t>(ftell(in));
        fclose(in);
      }
      uploads.push_back(seen);
    }
    auto kind = params.find(u"exportype");
    if (kind != params.end() && kind->second == u"binary") {
      downloadName = u"spooler.spl";
      return u"48656c6c6F0";
    }
    if (kind != params.end() && kind->second == u"csv") {
      downloadName = u"log \"2024\".csv";
      return u"a;b\r\n1;2\r\n";
    }
    if (!reply.empty()) return reply;
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\u00e9</velmo30>";
  }

  // With exportFiles, text exports come from a file holding Query's reply.
  bool OpenExportFile(const std::u16string& path, const ApiParamMap& params, int& fd, uint64_t& size,
                      std::u16string& downloadName) override {
    if (!exportFiles) return false;
    const std::string bytes = WideToUtf8NoThrow(Query(path, params, downloadName));
    FILE* file = tmpfile();
    if (!file) return false;
    fd = dup(fileno(file));
    fclose(file);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    lseek(fd, 0, SEEK_SET);
    size = bytes.size();
    return true;
  }

  std::vector<UploadedFile> uploads;

  // Names beginning "host-" are host accounts: checked by this, when set, outside the lock.
  std::function<bool(LoginCheck&)> hostLogin;

  bool CheckLogin(LoginCheck& check) override {
    if (hostLogin && check.name.rfind(u"host-", 0) == 0) return hostLogin(check);
    std::lock_guard<std::mutex> lock(mutex);
    logins.push_back(check.name);
    loginChecks.push_back(check);
    check.printReleaseMode = prsMode;
    check.colourScheme = 2;
    if (check.name == u"admin" && check.password == u"se cret+") return Console(check, 1, kAccessAdministrator);
    if (check.name == u"webuser" && check.password == u"pw") return Console(check, 7, kAccessWebUser);
    if (check.name == u"CONNECTOR-PREFIX-X-PS01" && check.password == u"cpw") {
      check.isConnector = true;
      check.printServerId = 42;
      check.accessType = kAccessConnector;
      return true;
    }
    if (check.name == u"CLIENT_COMPUTER-PC1" && check.password == u"x") {
      check.isClient = true;
      check.clientId = 99;
      check.accessType = kAccessClientComputer;
      return true;
    }
    // A desktop client of a Windows user: known by the connection's Windows account alone.
    if (check.name.rfind(u"CLIENT_USER_WINDOWS-", 0) == 0) {
      auto known = windowsClients.find(check.windowsAccount);
      if (check.windowsAccount.empty() || known == windowsClients.end()) return false;
      check.isClient = true;
      check.clientId = known->second;
      check.accessType = kAccessClientWindowsUser;
      return true;
    }
    if (check.name.empty() && check.sessionToken == u"tok-1") return Console(check, 1, kAccessAdministrator);
    if (check.name.empty() && check.sessionToken == u"tok-7") return Console(check, 7, kAccessWebUser);
    if (check.name.empty() && check.sessionToken.size() > 7 &&
        check.sessionToken.compare(check.sessionToken.size() - 7, 7, u"_remove") == 0)
      removedTokens.push_back(check.sessionToken);
    return false;
  }

  std::u16string GetUserNameById(int32_t id) override { return id == 1 ? u"Admin \u00c5" : webUserName; }
  void AppendToEvent(const std::u16string& code, const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(code + u":" + text);
  }
  std::u16string ConnectorLoginPrefix() override { return u"CONNECTOR-PREFIX-X-"; }
  std::u16string Language() override { return u"de"; }
  std::u16string ProductVersion() override { return u"4.0.7"; }

  std::mutex mutex;
  std::vector<RecordedCall> calls;
  std::vector<std::u16string> logins;
  std::vector<LoginCheck> loginChecks;  // as they came in
  std::map<std::u16string, int32_t> windowsClients = {{u"VELMORA\\alice", 31}};  // Windows account -> user id
  std::vector<std::u16string> events;
  std::vector<std::u16string> removedTokens;
  int32_t prsMode = 0;
  std::u16string webUserName = u"Web User";
  std::u16string reply;  // what every call answers, when set
  bool exportFiles = false;

 private:
  bool Console(LoginCheck& check, int32_t userId, int32_t accessType) {
    check.userId = userId;
    check.accessType = accessType;
    check.sessionToken = userId == 1 ? u"tok-1" : u"tok-7";
    check.sessionExpiry = kExpiry;
    return true;
  }
};
