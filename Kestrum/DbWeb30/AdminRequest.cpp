#include "Kestrum/DbWeb30/AdminRequest.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

std::vector<std::u16string> AdminListEntries(std::u16string_view text, std::u16string_view separator) {
  std::vector<std::u16string> pieces;
  // The separator is appended, so a single entry that a caller sent without one still counts.
  SplitText(std::u16string(text) + std::u16string(separator), separator, pieces, false);
  std::vector<std::u16string> entries;
  for (const std::u16string& piece : pieces) {
    std::u16string entry = TrimWhitespace(piece);
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

bool AdminNumericInt(const ApiParamMap& params, const std::u16string& name, int32_t& value) {
  const std::u16string& text = ApiParam(params, name);
  if (!IsNumericText(text)) return false;
  value = WideTextToInt(TrimWhitespace(text));
  return true;
}

bool AdminNumericDouble(const ApiParamMap& params, const std::u16string& name, double& value) {
  const std::u16string& text = ApiParam(params, name);
  if (!IsNumericText(text)) return false;
  value = WideTextToDouble(TrimWhitespace(text));
  return true;
}

std::u16string AdminElement(std::u16string_view name, std::u16string_view value) {
  std::u16string text = u"<";
  text += name;
  text += u">";
  text += value;
  text += u"</";
  text += name;
  text += u">";
  return text;
}
