// Page images of the converter: the renderings read as RGB, scaled, and written as JPEG, GIF,
// PNG or TIFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // red, green, blue; rows top down
};

// A PNG file as 8-bit RGB (palette, grey, alpha and 16-bit forms converted; alpha over white).
// False when the file is missing, not a PNG, damaged or of zero size.
bool LoadPng(const std::string& path, RgbImage& image);

// A page rendering: binary PPM ("P6", 8 bits) or PNG, told by the file's first bytes. False
// when it is missing, damaged, of another kind or of zero size.
bool LoadPageImage(const std::string& path, RgbImage& image);

// The picture types of ImageType, 0 to 3.
enum class PictureType { Jpeg = 0, Gif = 1, Png = 2, Tiff = 3 };
// The extension of the type (".jpg", ".gif", ".png", ".tiff"); false for a value outside 0..3.
bool PictureTypeOf(int imageType, PictureType& type, std::string& extension);

// The size of a picture whose longer side is `longSide`, the other side scaled in proportion
// (single precision, truncated, at least 1); false when a side of the source is 0.
bool ScaledSize(int width, int height, int longSide, int& newWidth, int& newHeight);

// Bilinear scaling of the whole source to the size given.
RgbImage ScaleImage(const RgbImage& source, int width, int height);

// Writes the picture, marked as 100 dots per inch; `quality` (0..100) counts for JPEG.
bool SavePicture(const std::string& path, const RgbImage& image, PictureType type, int quality);
