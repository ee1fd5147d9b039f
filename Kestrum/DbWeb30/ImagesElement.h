// The Images element of a job's information: the page images and colour coverage that a
// connector reports, queued by the intake and merged into the print log. Read and written
// through the XML layer only, so that whatever a connector sends (a self-closing element,
// quotes, markup in values) cannot change anything outside the element.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CXmlDocument;

struct ImagesParts {
  std::vector<std::pair<std::u16string, std::u16string>> attributes;  // name, value as read
  std::vector<std::u16string> children;                               // markup of each child element
};

// The parts of the first element named Images in the document (the root or any element under
// it); false when the document is not well-formed or has none.
bool ReadImagesElement(const CXmlDocument& doc, ImagesParts& parts);
bool ReadImagesElement(const std::u16string& markup, ImagesParts& parts);

// A well-formed Images element of the parts.
std::u16string WriteImagesElement(const ImagesParts& parts);

// `queued` followed by `report`: the report's images after the queued ones; the report's
// attributes replace the queued ones when it has any.
ImagesParts AppendImages(ImagesParts queued, const ImagesParts& report);

// The stored information document with its Images element (a child of the root) replaced by
// `images`. False, with `info` unchanged, when the stored document is not well-formed, has no
// such element, or the result would not keep the root and its JobGUID as they were.
bool ReplaceImagesElement(std::u16string& info, const ImagesParts& images);
