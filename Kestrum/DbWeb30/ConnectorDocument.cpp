#include "Kestrum/DbWeb30/ConnectorDocument.h"

#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"
#include "xml/XmlDocument.h"

std::u16string DecodeConnectorDocument(const ApiParamMap& params, const std::u16string& field, CXmlDocument& doc) {
  std::u16string text;
  // Decoded by the HTTP layer as it arrived.
  if (params.count(kUploadDocumentParam)) {
    text = ApiParam(params, kUploadDocumentParam);
    doc.ParseText(text);
    return text;
  }
  try {
    text = UnescapeUnicode(WideToUtf8(ApiParam(params, field)));
  } catch (...) {
    text.clear();
  }
  doc.ParseText(text);
  return text;
}
