// Messages from the job pipeline to the person who printed: the desktop client's requests on
// TCP port 1564 of the user's computer ("askclientprint", "clientinfoprint", "clientnotify"),
// found through the client sessions of the web back end, and the messenger fallback.
//
// The CDbEngine operations that decide when to send (AskClientPrint, SendClientInfoPrint,
// SendClientNotify, SendSessionMessage) are built on these.
#pragma once

#include "Kestrum/DbEngine30/ClientSession.h"
#include "Kestrum/DbEngine30/RowRecords.h"
#include "common/Amount.h"

#include <cstdint>
#include <ctime>
#include <string>

// The way a message reaches a desktop client: one request, one reply. Tests put a double in.
class ClientMessageChannel {
 public:
  virtual ~ClientMessageChannel() = default;
  // Sends the message as the command to the host, with credentials "user:password". Gives the
  // reply as read (status line and headers included) or the error document of MakeErrorXml;
  // never throws.
  virtual std::u16string Query(const std::string& host, const std::string& credentials, const std::string& command,
                               const std::u16string& message) = 0;
};

// The real channel: one CTCPQuery (TLS, HTTP/1.0 POST) per message. The client's certificate
// must chain to certificateFile (the system's CAs when empty) and name the host.
class TlsClientMessageChannel : public ClientMessageChannel {
 public:
  static constexpr int32_t kClientPort = 1564;
  static constexpr size_t kClientReplyLimit = 64 * 1024;

  int32_t port = kClientPort;
  std::string certificateFile;  // PEM
  bool verifyHostName = true;
  int32_t receiveTimeoutMs = 20000;  // the user's time to answer "askclientprint"

  std::u16string Query(const std::string& host, const std::string& credentials, const std::string& command,
                       const std::u16string& message) override;
};

// Sessions not seen for more than this long are dropped before a search.
constexpr time_t kClientSessionMaxIdle = 60 * 60;

// Finds the desktop client of a job's user: drops the stale sessions (under the lock
// "ClientLogin"), then, under the lock again, takes the last session in list order on the job's
// computer (backslashes and case ignored) that is the job's user's (access type 4 by id, 3 by
// Windows account name, case ignored) or a computer's client (any other type). False when none.
bool FindUserClient(ClientSessionList& clients, const std::u16string& userName, const std::u16string& computerName,
                    int32_t userId, time_t now, ClientSession& found);

// The host to send to (the session's computer without backslashes) and the Basic credentials
// (the session key, ":", the session key), both ANSI.
std::string ClientHostName(const ClientSession& session);
std::string ClientCredentials(const ClientSession& session);

// The name and the amount charged to its quota, for one of the six objects of a job.
struct ChargedObject {
  std::u16string name;
  CAmount amount;
};

// The "askclientprint" document. Names and the document are XML-escaped; plain names give the
// text unchanged. objects: user, computer, printer, user group, computer group, printer group.
std::u16string ComposeAskClientPrint(const EntryRecord& entry, const std::u16string& paperName,
                                     const ChargedObject (&objects)[6]);
// The "clientinfoprint" document.
std::u16string ComposeClientInfoPrint(const EntryRecord& entry, const std::u16string& printerName,
                                      const std::u16string& paperName);

// Reads the client's answer to "askclientprint": true when the reply holds a well-formed
// document whose root velmo30 has an askclientprint child, with allowed set when its result
// attribute is exactly "yes". False (no answer) for anything else, error documents included.
bool ReadAskClientPrintAnswer(const std::u16string& reply, bool& allowed);

// The messenger fallback: the text (cut to 259 characters) to the computer name without its
// two leading backslashes. True when the messenger accepted it (never, here).
bool SendNetMessage(std::u16string computerName, std::u16string text);
// The name SendNetMessage sends to: "\\PC-07" gives "PC-07"; a name of two characters or
// fewer is kept.
std::u16string NetMessageTarget(const std::u16string& computerName);
