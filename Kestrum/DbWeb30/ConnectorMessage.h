// One message waiting to be posted to a print server's connector.
#pragma once

#include <cstdint>
#include <string>

struct ConnectorMessage {
  int32_t ComputerID = -1;   // the print server's computer
  std::u16string Command;    // the command name, such as "updateconnectorsettings"
  std::u16string Message;    // the message text
  std::u16string Reply;      // the connector's reply, once sent
};
