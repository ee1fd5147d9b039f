// The tray's side of the helper service's pipe: the print server its service commands go to,
// the account list of the password change, and what a reply says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ListNameEscape.h"

// Sends one command to the helper service of a host and gives its reply (common/PipeClient.h's
// SendPipeCommand, or a stand-in).
using PipeSender = std::function<std::u16string(const std::u16string& command, const std::u16string& host)>;

// True when the reply is no answer of the service but the text of a failed exchange: the service
// could not be reached, or the request or the reply did not pass the pipe.
bool IsPipeFailure(const std::u16string& reply);

// True when the reply is a refusal: it begins with "Error=", or the exchange failed.
bool IsFailedReply(const std::u16string& reply);

struct IdName {
  int32_t id = 0;
  std::u16string name;
};

// The "id=name;" pairs of a list reply, in reply order: each piece trimmed and split at "=";
// only pieces with exactly one "=", an id other than 0 and a non-empty name count; %25, %3D and
// %3B in a name stand for "%", "=" and ";". firstOnly looks at the first piece alone. A reply
// without ";" gives nothing.
std::vector<IdName> ParseIdNameList(const std::u16string& reply, bool firstOnly);


// Asks the local helper service ("GetPrintServers") for the print server that service commands
// go to. True with at most one name in the list; false with the reply as error when the service
// refused or could not be reached.
bool QueryPrintServers(const PipeSender& send, std::vector<std::u16string>& list, std::u16string& error);
