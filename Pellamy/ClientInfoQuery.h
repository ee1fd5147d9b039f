// The client of the server's endpoints for desktop clients: "/clientinfo", "/clientinfoperiod",
// "/clientinfolog" and "/clientinfoactivatepaidcard". Each request opens its own connection, runs
// TLS (the server's certificate verified, host name included), sends one HTTP/1.0 form POST and
// reads the whole answer. Clients known by their Windows logon or their computer (login types 1
// and 3) go to the server's port for desktop clients (1563) and run the Negotiate exchange
// before TLS; a client that logs in by name and password (type 2) goes to the HTTPS port (1562).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CIniFile;

// What the tray's frame lends a query: its translation file and the saved credentials.
struct ClientQueryOwner {
  const CIniFile* translationFile = nullptr;
  std::u16string savedUserName;
  std::u16string savedPassword;
};

class CClientInfoQuery {
 public:
  // owner must outlive the query; without one the requests use the English texts and the
  // current user's name.
  explicit CClientInfoQuery(const ClientQueryOwner* owner);

  CClientInfoQuery(const CClientInfoQuery&) = delete;
  CClientInfoQuery& operator=(const CClientInfoQuery&) = delete;

  // Reads user, server, login type and the server's certificate from the registry; the port
  // (ConnectorHostPort, else by login type) and the receive time-out (ConnectorWait, 30 s) are
  // read again by every request.
  void LoadSettings();

  // On success the answer is the body of the server's answer; on failure what the transport
  // gave, with the error fields telling what failed.
  bool GetClientInfo(std::u16string& answer);
  bool GetClientInfoPeriod(int32_t periodId, time_t from, time_t to, std::u16string& answer);
  bool GetClientInfoLog(int32_t periodId, time_t from, time_t to, std::u16string& answer);
  bool ActivatePaidCard(const std::u16string& cardCode, std::u16string& answer);

  // Judges an answer (head and body, or an error document) and fills the error fields.
  bool CheckAnswer(const std::u16string& answer);

  // The "user:password" text of Basic authorization for the login type (UTF-8).
  std::string MakeCredentials() const;
  // The form fields of the period requests.
  static std::string PeriodFields(int32_t periodId, time_t from, time_t to);

  int32_t loginType = 1;          // 2: user and password; 3: the computer; any other: the Windows user
  std::u16string userName;        // account of login type 2
  std::u16string password;        // its password
  std::string serverHost = "localhost";
  std::string certificateFile;    // what the server's certificate must chain to; empty: the system's CAs
  std::u16string errorId;
  std::u16string errorExplain;
  std::u16string errorDetails;

 private:
  bool Request(const std::string& path, const std::string& formFields, const std::u16string& xml,
               std::u16string& answer);
  std::u16string Text(const char16_t* key, const char16_t* defaultText) const;

  const ClientQueryOwner* owner_;
};
