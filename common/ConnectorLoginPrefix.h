// The start of every connector's login name: 17 characters and a hyphen, then the print
// server's name. The server tells connectors from other callers by it (letter case aside).
#pragma once

#include <string_view>

inline constexpr std::u16string_view kConnectorLoginPrefix = u"VELMORA_CONNECTOR-";
