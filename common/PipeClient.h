// The client of the helper service's pipe: one text command, one text reply.
#pragma once

#include <string>
#include <string_view>

// Name of the helper service's pipe.
inline constexpr char kHelperPipeName[] = "pellamymsg";

// Commands this long or longer are refused: the service reads a command in one read of 65536
// bytes, and a longer one would reach it cut short.
inline constexpr size_t kMaxPipeCommandLength = 16384;

// Sends `command` to the helper service on `host` ("." for this machine) and returns its reply.
// A connection serves this one command. Failures come back in place of the reply, as a text that
// begins with "Could not open pipe", "WriteFile to pipe failed" or "ReadFile from pipe failed",
// with the errno code as GLE. Only this machine's service can be reached, by "." or by its own
// name (GetComputerNameUpper, any case): another host answers
// "Could not open pipe. GLE=2", as does this machine when its service is not listening. While the
// service is busy with other clients the call waits up to 60 seconds for its turn.
std::u16string SendPipeCommand(const std::u16string& command, const std::u16string& host);

// The bytes of one pipe message: the text as UTF-16LE with its terminating NUL,
// (length + 1) * 2 bytes.
std::string PipeMessageFromText(std::u16string_view text);

// The text of one pipe message: its UTF-16LE units up to the first NUL, or all of them when there
// is none; an odd last byte is dropped.
std::u16string PipeMessageText(std::string_view message);
