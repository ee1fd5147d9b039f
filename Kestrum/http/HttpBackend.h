// What the HTTP layer asks of the web back end: the API dispatcher, the login check, user
// names, the server event log, translations and a few settings. The web back end implements
// it; tests use a double.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "httpcore/AccessType.h"

// The parameters of one API call: form fields, names as sent and values URL-decoded, both as
// wide text, with the caller's access type and ids set by the server.
using ApiParamMap = std::map<std::u16string, std::u16string>;

// Set by the HTTP layer for a connector's document read as it arrived: the decoded document
// (in place of the escaped field) and the file holding the decoded content of its Spooler
// element. A caller's own values of these names never reach the back end.
inline constexpr char16_t kUploadDocumentParam[] = u"upload_document";
inline constexpr char16_t kUploadFileParam[] = u"upload_file";

// The value of a parameter; empty when it is missing.
inline const std::u16string& ApiParam(const ApiParamMap& params, const std::u16string& name) {
  static const std::u16string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

// One login check: a name and password, or (both empty) the session token.
struct LoginCheck {
  // In.
  std::u16string name;
  std::u16string password;
  std::u16string windowsAccount;  // Negotiate port only
  std::u16string peerHostName;    // Negotiate port only
  int32_t remember = 0;
  // In and out: the session token; a token ending "_remove" asks to end that session.
  std::u16string sessionToken;
  // Out, whatever the result.
  int32_t printReleaseMode = 0;
  int32_t colourScheme = 0;
  // Out on success.
  time_t sessionExpiry = 0;
  bool isConnector = false;
  int32_t printServerId = -1;
  bool isClient = false;
  int32_t clientId = -1;
  int32_t accessType = kAccessNone;  // of the connector's, client's or console account
  int32_t userId = -1;               // console accounts
  // Out: the password could not be checked now (the host's password checks are all busy):
  // the caller is refused as the login throttle refuses, and nothing counts as a failure.
  bool busy = false;
};

class CHttpBackend {
 public:
  virtual ~CHttpBackend() = default;

  // The reply of one API path (compared exactly), an XML document in the velmo30 envelope.
  // Export handlers set downloadName.
  virtual std::u16string Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) = 0;
  // A binary download sent straight from a file instead of a reply text: true with the file
  // open for reading (the caller closes it), its size and the name it goes under; false when
  // the path sends no file (the reply of Query is sent instead).
  virtual bool OpenDownloadFile(const std::u16string& /*path*/, const ApiParamMap& /*params*/, int& /*fd*/,
                                uint64_t& /*size*/, std::u16string& /*downloadName*/) {
    return false;
  }
  // A CSV or HTML export written into a file instead of a reply text, so that a long one is
  // sent piece by piece: true with the file open at its start (unnamed, the caller closes it),
  // its size (the bytes of Query's reply in UTF-8) and the download name; false when the path
  // has no such export or the file could not be made (Query answers it then).
  virtual bool OpenExportFile(const std::u16string& /*path*/, const ApiParamMap& /*params*/, int& /*fd*/,
                              uint64_t& /*size*/, std::u16string& /*downloadName*/) {
    return false;
  }
  // True when the caller is authorised. A console login by a Windows account's password goes
  // through CheckWindowsLogon (Kestrum/auth/WindowsLogon.h) with an empty domain; a Windows
  // user's desktop client is known by check.windowsAccount alone.
  virtual bool CheckLogin(LoginCheck& check) = 0;
  // The user's name, or the translation of "Unknown".
  virtual std::u16string GetUserNameById(int32_t id) = 0;
  // Appends a server event with its code.
  virtual void AppendToEvent(const std::u16string& code, const std::u16string& text) = 0;

  // The login-name prefix of connectors (18 characters with its hyphen).
  virtual std::u16string ConnectorLoginPrefix() { return {}; }
  // The account a login name stands for, as the throttle counts failures: every spelling and
  // prefix that reaches one user or one print server gives the same text. The name itself
  // (case is ignored by the throttle) when nothing resolves it.
  virtual std::u16string LoginThrottleAccount(const std::u16string& name) { return name; }
  // A user-visible text in the configured language; the defaults serve an empty table.
  virtual std::u16string Translate(const std::u16string& key, const std::u16string& defaultText, bool wrapApostrophe);
  // The page with every "#!#key#!#" marker translated, UTF-8 with the byte-order mark.
  virtual std::string TranslatePage(const std::string& page);
  // The setting Lang.
  virtual std::u16string Language() { return u"en"; }
  virtual std::u16string ProductVersion() { return u"4.0"; }
  virtual std::u16string ProductDateBuild() { return {}; }
};
