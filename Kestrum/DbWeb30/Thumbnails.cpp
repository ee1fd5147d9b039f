#include "Kestrum/DbWeb30/Thumbnails.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/Amount.h"
#include "common/TextNumber.h"
#include "xml/XmlFind.h"

namespace {

// The value after the marker's first occurrence, up to the next double quote.
bool MarkedValue(std::u16string_view text, std::u16string_view marker, std::u16string_view& value) {
  const size_t at = text.find(marker);
  if (at == std::u16string_view::npos) return false;
  const size_t start = at + marker.size();
  const size_t end = text.find(u'"', start);
  if (end == std::u16string_view::npos) return false;
  value = text.substr(start, end - start);
  return true;
}

bool IsMediaType(std::u16string_view type) {
  if (type.empty()) return false;
  for (char16_t c : type)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'/' ||
          c == u'+' || c == u'-' || c == u'.'))
      return false;
  return true;
}

bool IsBase64(std::u16string_view data) {
  for (char16_t c : data)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
          c == u'/' || c == u'='))
      return false;
  return true;
}

}  // namespace

bool HasImageSource(std::u16string_view info) { return info.find(u"source=\"") != std::u16string_view::npos; }

std::u16string ImagesToHtml(std::u16string_view info) {
  std::u16string_view source, width, height, type;
  if (!MarkedValue(info, u"source=\"", source) || !MarkedValue(info, u"width=\"", width) ||
      !MarkedValue(info, u"height=\"", height) || !MarkedValue(info, u"type=\"", type))
    return {};
  if (!IsMediaType(type) || !IsBase64(source)) return {};
  const int32_t w = WideTextToInt(width), h = WideTextToInt(height);
  if (w <= 0 || h <= 0) return {};
  int32_t shownWidth = 75, shownHeight = 75;
  if (h > w)
    shownWidth = static_cast<int32_t>(static_cast<float>(w) / static_cast<float>(h) * 75.0f);
  else
    shownHeight = static_cast<int32_t>(static_cast<float>(h) / static_cast<float>(w) * 75.0f);
  std::u16string markup = u"<img src=\"data:";
  markup += type;
  markup += u";base64,";
  markup += source;
  markup += u"\" width=\"" + IntToText(shownWidth) + u"\" height=\"" + IntToText(shownHeight) + u"\"/>";
  return markup;
}

LogRowThumbnailResult LogRowThumbnail(CDbEngine& engine, int32_t entryId) {
  std::u16string info;
  return LogRowThumbnailOfInfo(engine.QuickGetEntryExt(entryId, info) ? &info : nullptr);
}

LogRowThumbnailResult LogRowThumbnailOfInfo(const std::u16string* info) {
  LogRowThumbnailResult result;
  if (!info) return result;
  // An element named Image spells its name in the text: most details have none, and a parse
  // of each row's details costs more than the rest of its row.
  std::u16string image;
  result.show = info->find(u"Image") != std::u16string::npos && FindXmlElementText(*info, u"Image", image);
  if (HasImageSource(*info)) result.markup = ImagesToHtml(*info);
  if (result.markup.size() > kThumbnailLimit) result.show = false;
  return result;
}
