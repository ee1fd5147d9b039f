#include "platform/message/SessionMessage.h"

bool SendTerminalSessionMessage(const std::u16string&, const std::u16string&, const std::u16string&, int32_t) {
  return false;
}

bool SendMessengerMessage(const std::u16string&, const std::u16string&) { return false; }
