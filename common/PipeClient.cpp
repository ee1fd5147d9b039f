#include "common/PipeClient.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/ComputerName.h"
#include "common/Format.h"
#include "platform/pipe/MessagePipe.h"

namespace {

constexpr uint32_t kBusyWaitMs = 60000;

}  // namespace

std::string PipeMessageFromText(std::u16string_view text) {
  std::string message;
  message.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    message.push_back(static_cast<char>(unit & 0xFF));
    message.push_back(static_cast<char>(unit >> 8));
  }
  message.append(2, '\0');
  return message;
}

std::u16string PipeMessageText(std::string_view message) {
  std::u16string text;
  text.reserve(message.size() / 2);
  for (size_t i = 0; i + 1 < message.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(message[i]) |
                                          (static_cast<unsigned char>(message[i + 1]) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

namespace {

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// "." or this machine's own name, in any case: the lists name this machine so when it is the
// print server.
bool IsThisMachine(const std::u16string& host) {
  if (host == u".") return true;
  std::u16string own = GetComputerNameUpper();
  if (host.empty() || host.size() != own.size()) return false;
  for (size_t i = 0; i < host.size(); ++i)
    if (UpperAscii(host[i]) != UpperAscii(own[i])) return false;
  return true;
}

}  // namespace

std::u16string SendPipeCommand(const std::u16string& command, const std::u16string& host) {
  // Pipes are local sockets: no other machine's service can be reached through them.
  if (!IsThisMachine(host)) return Format(u"Could not open pipe. GLE=%d", ENOENT);

  MessagePipe pipe;
  int code = pipe.Connect(kHelperPipeName, kBusyWaitMs);
  if (code == EBUSY) return u"Could not open pipe: 60 second wait timed out.";
  if (code) return Format(u"Could not open pipe. GLE=%d", code);

  if (command.size() >= kMaxPipeCommandLength) return Format(u"WriteFile to pipe failed. GLE=%d\n", EMSGSIZE);
  if ((code = pipe.Send(PipeMessageFromText(command)))) return Format(u"WriteFile to pipe failed. GLE=%d\n", code);

  std::string reply;
  if ((code = pipe.Receive(reply))) return Format(u"ReadFile from pipe failed. GLE=%d", code);
  return PipeMessageText(reply);
}
