#include "Pellamy/HelperPipe.h"

#include <string_view>

#include "common/StringUtil.h"
#include "common/TextNumber.h"

namespace {

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsPipeFailure(const std::u16string& reply) {
  for (std::u16string_view prefix : {u"Could not open pipe", u"SetNamedPipeHandleState failed",
                                     u"WriteFile to pipe failed", u"ReadFile from pipe failed"})
    if (StartsWith(reply, prefix)) return true;
  return false;
}

bool IsFailedReply(const std::u16string& reply) { return StartsWith(reply, u"Error=") || IsPipeFailure(reply); }

std::vector<IdName> ParseIdNameList(const std::u16string& reply, bool firstOnly) {
  std::vector<IdName> list;
  std::vector<std::u16string> pieces;
  SplitText(reply, u";", pieces, true);
  for (const std::u16string& piece : pieces) {
    std::vector<std::u16string> parts;
    if (SplitText(TrimWhitespace(piece), u"=", parts, false) == 1 && parts.size() == 2) {
      IdName entry{WideTextToInt(parts[0]), DecodeListName(TrimWhitespace(parts[1]))};
      if (entry.id != 0 && !entry.name.empty()) list.push_back(std::move(entry));
    }
    if (firstOnly) break;
  }
  return list;
}

bool QueryPrintServers(const PipeSender& send, std::vector<std::u16string>& list, std::u16string& error) {
  const std::u16string reply = send(u"GetPrintServers", u".");
  if (IsFailedReply(reply)) {
    error = reply;
    return false;
  }
  for (IdName& entry : ParseIdNameList(reply, true)) list.push_back(std::move(entry.name));
  return true;
}
