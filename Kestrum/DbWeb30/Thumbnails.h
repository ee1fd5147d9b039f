// The thumbnail of a print-log entry's first page image, made from the page images its details
// hold, and the rule by which a print-log row shows page images.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CDbEngine;

// Longer markup is not shown: a row with a thumbnail stays within the grids' row limit.
inline constexpr size_t kThumbnailLimit = 204800;

// True when the text holds an image source.
bool HasImageSource(std::u16string_view info);
// One <img> element with the first image inline as a data: URI, scaled into 75 x 75 pixels;
// empty when a value is missing, when the media type or the base64 data hold characters they
// cannot (the text comes from a connector), or when a size is not positive.
std::u16string ImagesToHtml(std::u16string_view info);

// For one entry: whether its row shows page images (its details name an Image) and the markup.
struct LogRowThumbnailResult {
  bool show = false;
  std::u16string markup;
};
LogRowThumbnailResult LogRowThumbnail(CDbEngine& engine, int32_t entryId);
// The same from the entry's details already read: info null when it has none.
LogRowThumbnailResult LogRowThumbnailOfInfo(const std::u16string* info);
