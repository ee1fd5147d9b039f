// One logged-in desktop client, as the web back end keeps it and the job pipeline reads it.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "Kestrum/DbEngine30/RowRecords.h"

struct ClientSession {
  int32_t accessType = -1;  // 3 Windows user's client, 4 user's client, 5 computer's client
  int32_t id = -1;          // the user's ID (3, 4) or the computer's (5)
  std::u16string windowsAccount;
  std::u16string peerHost;
  std::u16string clientKey = u"Unknown";  // upper case; identifies the entry
  AccessAccountRecord account;
  time_t lastSeen = 0;
};

// In insertion order; guarded by the named lock "ClientLogin".
using ClientSessionList = std::list<ClientSession>;
