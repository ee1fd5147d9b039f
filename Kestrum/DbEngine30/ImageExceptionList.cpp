#include "Kestrum/DbEngine30/ImageExceptionList.h"

#include "Kestrum/DbEngine30/SettingsValueText.h"
#include "common/Amount.h"
#include "xml/XmlDocument.h"

void ImageExceptionsFromXml(ImageExceptionList& list, std::u16string_view text) {
  // A damaged or foreign text keeps the entries read before: a reload must not lose them.
  CXmlDocument doc;
  if (!doc.ParseText(std::u16string(text))) return;
  if (!doc.FindNextElement() || doc.GetAttribute(u"version") != u"4.3") return;
  ImageExceptionList read;
  doc.EnterElement();
  while (doc.FindNextElement(u"ExceptionSaveImage")) {
    auto type = static_cast<uint32_t>(LeadingInt(doc.GetAttribute(u"type")));
    auto id = static_cast<uint32_t>(LeadingInt(doc.GetAttribute(u"id")));
    if (type != 0 && id != 0) read.push_back({type, id});
  }
  list = std::move(read);
}

std::u16string ImageExceptionsToXml(const ImageExceptionList& list) {
  std::u16string text = u"<ExceptionsSaveImage version=\"4.3\">\n";
  for (const auto& entry : list) {
    text += u"<ExceptionSaveImage type=\"";
    text += IntToText(static_cast<int32_t>(entry.type));
    text += u"\" id=\"";
    text += IntToText(static_cast<int32_t>(entry.id));
    text += u"\" />\n";
  }
  text += u"</ExceptionsSaveImage>";
  return text;
}
