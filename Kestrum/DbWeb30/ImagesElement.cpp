#include "Kestrum/DbWeb30/ImagesElement.h"

#include "xml/XmlDocument.h"

namespace {

constexpr std::u16string_view kImages = u"Images";

// The first live element named Images; 0 when there is none. With `parent` >= 0 only its
// children count.
int FindImages(const CXmlDocument& doc, int parent) {
  for (int i = 1; i < doc.GetElementCount(); ++i) {
    const ElementEntry* e = doc.ElementAt(i);
    if (!e || (e->flags & kElementReleased)) continue;
    if (parent >= 0 && e->parent != parent) continue;
    if (doc.NameAt(i) == kImages) return i;
  }
  return 0;
}

bool ReadParts(const std::u16string& markup, ImagesParts& parts) {
  CXmlDocument element;
  if (!element.ParseText(markup) || !element.IsDocumentValid()) return false;
  element.ResetPosition();
  if (!element.FindNextElement(kImages)) return false;
  parts = ImagesParts();
  for (int i = 0;; ++i) {
    const std::u16string name = element.GetAttributeName(i);
    if (name.empty()) break;
    parts.attributes.emplace_back(name, element.GetAttribute(name));
  }
  while (element.FindNextChild()) parts.children.push_back(element.GetElementMarkup(element.GetChildPosition()));
  return true;
}

std::u16string RootText(const CXmlDocument& doc, std::u16string_view name) {
  for (int i = 1; i < doc.GetElementCount(); ++i) {
    const ElementEntry* e = doc.ElementAt(i);
    if (!e || (e->flags & kElementReleased)) continue;
    if (doc.NameAt(i) == name) return doc.TextAt(i);
  }
  return {};
}

}  // namespace

bool ReadImagesElement(const CXmlDocument& doc, ImagesParts& parts) {
  if (!doc.IsDocumentValid()) return false;
  const int at = FindImages(doc, -1);
  return at != 0 && ReadParts(doc.GetElementMarkup(at), parts);
}

bool ReadImagesElement(const std::u16string& markup, ImagesParts& parts) {
  CXmlDocument doc;
  return doc.ParseText(markup) && ReadImagesElement(doc, parts);
}

std::u16string WriteImagesElement(const ImagesParts& parts) {
  CXmlDocument doc;
  doc.ParseText(u"<Images></Images>");
  doc.ResetPosition();
  doc.FindNextElement(kImages);
  const int images = doc.GetCurrentPosition();
  for (const auto& [name, value] : parts.attributes) doc.SetAttribute(images, name, value);
  std::u16string content;
  for (const std::u16string& child : parts.children) content += child;
  doc.SetElementContent(content);
  return doc.GetElementMarkup(images);
}

ImagesParts AppendImages(ImagesParts queued, const ImagesParts& report) {
  if (!report.attributes.empty()) queued.attributes = report.attributes;
  queued.children.insert(queued.children.end(), report.children.begin(), report.children.end());
  return queued;
}

bool ReplaceImagesElement(std::u16string& info, const ImagesParts& images) {
  CXmlDocument doc;
  if (!doc.ParseText(info) || !doc.IsDocumentValid()) return false;
  const int root = doc.ElementAt(0)->firstChild;
  const std::u16string rootName = doc.NameAt(root);
  const std::u16string guid = RootText(doc, u"JobGUID");
  doc.ResetPosition();
  if (!doc.FindNextElement() || !doc.FindNextChild(kImages)) return false;
  if (!doc.RemoveChildElement()) return false;
  if (!doc.AddSubDocument(WriteImagesElement(images), kXmlAsChild)) return false;
  CXmlDocument check;
  if (!check.ParseText(doc.GetDocumentText()) || !check.IsDocumentValid()) return false;
  const int checkRoot = check.ElementAt(0)->firstChild;
  if (check.NameAt(checkRoot) != rootName || RootText(check, u"JobGUID") != guid || FindImages(check, checkRoot) == 0)
    return false;
  info = check.GetDocumentText();
  return true;
}
