#include "Kestrum/DbWeb30/ConnectorDocument.h"

#include "common/CharsetConvert.h"
#include "common/StringUtil.h"
#include "xml/XmlDocument.h"

const std::u16string& ApiParam(const ApiParamMap& params, const std::u16string& name) {
  static const std::u16string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

std::u16string DecodeConnectorDocument(const ApiParamMap& params, const std::u16string& field, CXmlDocument& doc) {
  std::u16string text;
  try {
    text = UnescapeUnicode(WideToUtf8(ApiParam(params, field)));
  } catch (...) {
    text.clear();
  }
  doc.ParseText(text);
  return text;
}
