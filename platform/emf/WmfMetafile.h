// A Windows metafile (the 16-bit WMF form) made from one enhanced metafile. There is no GDI to
// convert the drawing record by record, so the page is played back and drawn as one bitmap;
// the enhanced metafile itself rides along in the comment records that Windows defines for an
// EMF embedded in a WMF, so that a reader that knows them gets the exact EMF back.
//
// The bytes are a standard WMF without the placeable header: the header (9 words, version
// 0x0300), the EMF in META_ESCAPE comment records of at most kWmfEmfChunk bytes each,
// MM_ANISOTROPIC with the window at 0,0 and as large as the page in pixels, one META_STRETCHDIB
// of the page over that window, and META_EOF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The EMF bytes carried by one comment record, at most.
inline constexpr size_t kWmfEmfChunk = 8192;
// A WMF addresses its window in 16-bit signed units: pages wider or taller are refused.
inline constexpr int32_t kWmfCoordinateLimit = 32767;

class WmfMetafile {
 public:
  // The metafile of an EMF page; null when the bytes are not an EMF, the page has no width or
  // height or is larger than kWmfCoordinateLimit pixels a side, or cannot be played back.
  static std::unique_ptr<WmfMetafile> FromEmf(std::string_view emf);

  WmfMetafile(const WmfMetafile&) = delete;
  WmfMetafile& operator=(const WmfMetafile&) = delete;

  // The metafile's bytes, as a .wmf file holds them.
  const std::string& Bytes() const { return bytes_; }

 private:
  WmfMetafile() = default;
  std::string bytes_;
};
