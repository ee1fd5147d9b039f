#include "Kestrum/DbEngine30/ImageExceptionList.h"

#include "Kestrum/DbEngine30/SettingsXml.h"
#include "Kestrum/DbEngine30/SettingsValueText.h"
#include "common/Amount.h"

void ImageExceptionsFromXml(ImageExceptionList& list, std::u16string_view text) {
  SettingsXmlElement root;
  if (!ParseSettingsXml(text, root)) return;
  if (root.Attribute(u"version") != u"4.3") return;
  ImageExceptionList read;
  for (const auto& child : root.children) {
    if (child.name != u"ExceptionSaveImage") continue;
    auto type = static_cast<uint32_t>(LeadingInt(child.Attribute(u"type")));
    auto id = static_cast<uint32_t>(LeadingInt(child.Attribute(u"id")));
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
