#include "platform/image/ImageEncoder.h"

#include <gif_lib.h>
#include <png.h>
#include <stdio.h>

#include <csetjmp>
#include <vector>

#include <jpeglib.h>

namespace {

const uint32_t* Row(const uint32_t* pixels, int32_t stride, int32_t y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * stride);
}

std::vector<uint8_t> RgbRow(const uint32_t* row, int32_t width) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  for (int32_t x = 0; x < width; ++x) {
    rgb[x * 3] = static_cast<uint8_t>(row[x] >> 16);
    rgb[x * 3 + 1] = static_cast<uint8_t>(row[x] >> 8);
    rgb[x * 3 + 2] = static_cast<uint8_t>(row[x]);
  }
  return rgb;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void PngFlush(png_structp) {}

std::string EncodePng(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> rgb = RgbRow(Row(pixels, stride, y), width);
    png_write_row(png, rgb.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
};
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

std::string EncodeJpeg(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t quality) {
  jpeg_compress_struct cinfo{};
  JpegError error{};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = JpegFail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> rgb = RgbRow(Row(pixels, stride, y), width);
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

// 6 x 6 x 6 colour cube, then 40 greys.
uint8_t PaletteIndex(uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  if (r == g && g == b) {
    const int cube = (r + 25) / 51;
    if (cube * 51 == r) return static_cast<uint8_t>(cube * 43);
    return static_cast<uint8_t>(216 + r * 39 / 255);
  }
  return static_cast<uint8_t>(((r + 25) / 51) * 36 + ((g + 25) / 51) * 6 + (b + 25) / 51);
}

std::string EncodeGif(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (!gif) return {};
  GifColorType colours[256];
  for (int i = 0; i < 216; ++i)
    colours[i] = {static_cast<GifByteType>(i / 36 * 51), static_cast<GifByteType>(i / 6 % 6 * 51),
                  static_cast<GifByteType>(i % 6 * 51)};
  for (int i = 0; i < 40; ++i) {
    const auto level = static_cast<GifByteType>(i * 255 / 39);
    colours[216 + i] = {level, level, level};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  std::vector<GifByteType> line(static_cast<size_t>(width));
  for (int32_t y = 0; ok && y < height; ++y) {
    const uint32_t* row = Row(pixels, stride, y);
    for (int32_t x = 0; x < width; ++x) line[x] = PaletteIndex(row[x]);
    ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  return ok ? out : std::string();
}

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr uint32_t kBitmapInfoHeader = 40;
constexpr uint32_t kBitmapFileHeader = 14;

std::string EncodeBmp(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  const std::string dib = EncodeDib(pixels, width, height, stride);
  if (dib.empty() || dib.size() > UINT32_MAX - kBitmapFileHeader) return {};
  std::string out = "BM";
  PutLe(out, static_cast<uint32_t>(kBitmapFileHeader + dib.size()), 4);
  PutLe(out, 0, 4);  // two reserved words
  PutLe(out, kBitmapFileHeader + kBitmapInfoHeader, 4);
  return out + dib;
}

}  // namespace

std::string EncodeDib(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return {};
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(height);
  if (imageBytes > UINT32_MAX - kBitmapInfoHeader) return {};
  std::string out;
  out.reserve(kBitmapInfoHeader + imageBytes);
  PutLe(out, kBitmapInfoHeader, 4);
  PutLe(out, static_cast<uint32_t>(width), 4);
  PutLe(out, static_cast<uint32_t>(height), 4);  // positive: the last row first
  PutLe(out, 1, 2);                              // planes
  PutLe(out, 24, 2);                             // bits a pixel
  PutLe(out, 0, 4);                              // BI_RGB
  PutLe(out, static_cast<uint32_t>(imageBytes), 4);
  PutLe(out, 0, 4);  // no resolution: the holder of the bitmap gives its size
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);  // no colour table
  PutLe(out, 0, 4);
  std::string row(rowBytes, '\0');
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint32_t* line = Row(pixels, stride, y);
    for (int32_t x = 0; x < width; ++x) {
      row[x * 3] = static_cast<char>(line[x] & 0xFF);
      row[x * 3 + 1] = static_cast<char>((line[x] >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((line[x] >> 16) & 0xFF);
    }
    out += row;
  }
  return out;
}

std::string EncodeImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                        std::u16string_view mimeType, int32_t quality) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return {};
  if (mimeType == u"image/png") return EncodePng(pixels, width, height, stride);
  if (mimeType == u"image/jpeg") return EncodeJpeg(pixels, width, height, stride, quality);
  if (mimeType == u"image/gif") return EncodeGif(pixels, width, height, stride);
  if (mimeType == u"image/bmp") return EncodeBmp(pixels, width, height, stride);
  return {};
}
