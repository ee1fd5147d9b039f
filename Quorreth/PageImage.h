// Page images of the converter: the renderings read as RGB, scaled, and written as JPEG, GIF,
// PNG or TIFF.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quorreth/PageStream.h"

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // red, green, blue; rows top down
};

// A PNG file as 8-bit RGB (palette, grey, alpha and 16-bit forms converted; alpha over white).
// False when the file is missing, not a PNG, damaged or of zero size.
bool LoadPng(const std::string& path, RgbImage& image);

// A page of a stream read a row at a time, once from top to bottom, so that a page however
// large never lies in memory (nor on disk) whole.
class CPageRows {
 public:
  CPageRows() = default;
  CPageRows(const CPageRows&) = delete;
  CPageRows& operator=(const CPageRows&) = delete;

  // The page of the stream whose header was just read (RGB or CMYK). Its rows come in order:
  // a row above the last two asked for can no longer be had. Every row read is handed to the
  // observer (if any) as the stream holds it, before anything else sees it.
  bool OpenStream(CPageStream& stream, const StreamPageHeader& header,
                  std::function<void(const uint8_t* row, int width)> observer = {});
  // Reads the stream page's rows not asked for yet (handing them to the observer); false when
  // the stream ended before the page did.
  bool Finish();
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Row y (0 at the top) as red, green, blue bytes; it stays valid until two other rows have
  // been asked for. nullptr when it can't be read.
  const uint8_t* Row(int y);

 private:
  // The next row, as RGB into *rgb unless it is null.
  bool ReadStreamRow(std::vector<uint8_t>* rgb);

  CPageStream* stream_ = nullptr;
  StreamPageHeader header_;
  std::function<void(const uint8_t*, int)> observer_;
  std::vector<uint8_t> raw_;  // one row as the stream holds it
  int nextRow_ = 0;           // the stream's next row
  bool broken_ = false;       // the stream ended inside the page
  int width_ = 0, height_ = 0;
  // The last two rows read, the older first.
  int cachedY_[2] = {-1, -1};
  std::vector<uint8_t> cached_[2];
};

// The picture types of ImageType, 0 to 3.
enum class PictureType { Jpeg = 0, Gif = 1, Png = 2, Tiff = 3 };
// The extension of the type (".jpg", ".gif", ".png", ".tiff"); false for a value outside 0..3.
bool PictureTypeOf(int imageType, PictureType& type, std::string& extension);

// The size of a picture whose longer side is `longSide`, the other side scaled in proportion
// (single precision, truncated, at least 1); false when a side of the source is 0.
bool ScaledSize(int width, int height, int longSide, int& newWidth, int& newHeight);

// The whole page scaled to the size given: each pixel the mean of the box it covers when
// shrinking, bilinear when enlarging. An empty image when a row can't be read.
RgbImage ScalePage(CPageRows& page, int width, int height);

// Writes the picture, marked as 100 dots per inch; `quality` (0..100) counts for JPEG.
bool SavePicture(const std::string& path, const RgbImage& image, PictureType type, int quality);
