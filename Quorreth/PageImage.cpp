#include "Quorreth/PageImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr int kDpi = 100;

}  // namespace

bool LoadPng(const std::string& path, RgbImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  if (png.width == 0 || png.height == 0 || png.width > 65535 || png.height > 65535) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, out.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  image = std::move(out);
  return true;
}

void CmykRowToRgb(const uint8_t* cmyk, int width, uint8_t* rgb) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    int k = cmyk[3];
    rgb[0] = static_cast<uint8_t>(255 - std::min(255, cmyk[0] + k));
    rgb[1] = static_cast<uint8_t>(255 - std::min(255, cmyk[1] + k));
    rgb[2] = static_cast<uint8_t>(255 - std::min(255, cmyk[2] + k));
  }
}

bool CPageRows::OpenStream(CPageStream& stream, const StreamPageHeader& header,
                           std::function<void(const uint8_t* row, int width)> observer) {
  if (header.kind == StreamPageHeader::Kind::Bitmap || header.width <= 0 || header.height <= 0) return false;
  stream_ = &stream;
  header_ = header;
  observer_ = std::move(observer);
  width_ = header.width;
  height_ = header.height;
  raw_.resize(header.RowBytes());
  return true;
}

bool CPageRows::ReadStreamRow(std::vector<uint8_t>* rgbRow) {
  if (broken_ || !stream_->Read(raw_.data(), raw_.size())) {
    broken_ = true;
    return false;
  }
  ++nextRow_;
  if (observer_) observer_(raw_.data(), width_);
  if (!rgbRow) return true;
  std::vector<uint8_t>& rgb = *rgbRow;
  rgb.resize(static_cast<size_t>(width_) * 3);
  if (header_.kind == StreamPageHeader::Kind::Cmyk)
    CmykRowToRgb(raw_.data(), width_, rgb.data());
  else
    std::copy(raw_.begin(), raw_.end(), rgb.begin());
  return true;
}

bool CPageRows::Finish() {
  if (!stream_) return true;
  while (nextRow_ < height_)
    if (!ReadStreamRow(nullptr)) return false;
  return !broken_;
}

const uint8_t* CPageRows::Row(int y) {
  if (!stream_ || y < 0 || y >= height_) return nullptr;
  for (int i = 0; i < 2; ++i)
    if (cachedY_[i] == y) return cached_[i].data();
  if (y < nextRow_) return nullptr;
  while (nextRow_ <= y) {
    // The older row gives way, and the one read becomes the newer.
    std::swap(cachedY_[0], cachedY_[1]);
    std::swap(cached_[0], cached_[1]);
    cachedY_[1] = -1;
    if (!ReadStreamRow(&cached_[1])) return nullptr;
    cachedY_[1] = nextRow_ - 1;
  }
  return cached_[1].data();
}

bool PictureTypeOf(int imageType, PictureType& type, std::string& extension) {
  static const char* const kExtensions[] = {".jpg", ".gif", ".png", ".tiff"};
  if (imageType < 0 || imageType > 3) return false;
  type = static_cast<PictureType>(imageType);
  extension = kExtensions[imageType];
  return true;
}

bool ScaledSize(int width, int height, int longSide, int& newWidth, int& newHeight) {
  if (width <= 0 || height <= 0 || longSide <= 0) return false;
  float l = static_cast<float>(longSide);
  if (height > width) {
    newHeight = longSide;
    newWidth = static_cast<int>(static_cast<float>(width) / static_cast<float>(height) * l);
  } else {
    newWidth = longSide;
    newHeight = static_cast<int>(static_cast<float>(height) / static_cast<float>(width) * l);
  }
  newWidth = std::max(newWidth, 1);
  newHeight = std::max(newHeight, 1);
  return true;
}

RgbImage ScalePage(CPageRows& page, int width, int height) {
  struct {
    int width, height;
  } source{page.Width(), page.Height()};
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<size_t>(width) * height * 3, 255);
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return out;
  const double sx = static_cast<double>(source.width) / width, sy = static_cast<double>(source.height) / height;
  if (sx > 1.0 || sy > 1.0) {
    // Shrinking: each target pixel is the mean of the source box it covers, so thin lines are
    // not lost between samples.
    std::vector<int> x0(static_cast<size_t>(width)), x1(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      x0[x] = std::min(static_cast<int>(x * sx), source.width - 1);
      x1[x] = std::min(std::max(x0[x] + 1, static_cast<int>((x + 1) * sx)), source.width);
    }
    std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
      int y0 = std::min(static_cast<int>(y * sy), source.height - 1);
      int y1 = std::min(std::max(y0 + 1, static_cast<int>((y + 1) * sy)), source.height);
      std::fill(sums.begin(), sums.end(), 0u);
      for (int yy = y0; yy < y1; ++yy) {
        const uint8_t* row = page.Row(yy);
        if (!row) return {};
        for (int x = 0; x < width; ++x) {
          uint32_t r = 0, g = 0, b = 0;
          for (const uint8_t *p = row + x0[x] * 3, *e = row + x1[x] * 3; p < e; p += 3) r += p[0], g += p[1], b += p[2];
          sums[x * 3] += r;
          sums[x * 3 + 1] += g;
          sums[x * 3 + 2] += b;
        }
      }
      uint8_t* target = out.pixels.data() + static_cast<size_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) {
        uint32_t n = static_cast<uint32_t>((x1[x] - x0[x]) * (y1 - y0));
        for (int c = 0; c < 3; ++c) target[x * 3 + c] = static_cast<uint8_t>((sums[x * 3 + c] + n / 2) / n);
      }
    }
    return out;
  }
  // Enlarging: interpolation between the four neighbours.
  for (int y = 0; y < height; ++y) {
    double fy = std::max(0.0, (y + 0.5) * sy - 0.5);
    int y0 = std::min(static_cast<int>(fy), source.height - 1), y1 = std::min(y0 + 1, source.height - 1);
    double ay = fy - y0;
    const uint8_t* row0 = page.Row(y0);
    const uint8_t* row1 = page.Row(y1);
    if (!row0 || !row1) return {};
    for (int x = 0; x < width; ++x) {
      double fx = std::max(0.0, (x + 0.5) * sx - 0.5);
      int x0 = std::min(static_cast<int>(fx), source.width - 1), x1 = std::min(x0 + 1, source.width - 1);
      double ax = fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto p = [&](int px, int py) { return (py == y0 ? row0 : row1)[px * 3 + c]; };
        double v = (p(x0, y0) * (1 - ax) + p(x1, y0) * ax) * (1 - ay) + (p(x0, y1) * (1 - ax) + p(x1, y1) * ax) * ay;
        out.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(v + 0.5);
      }
    }
  }
  return out;
}

namespace {

bool SavePng(const std::string& path, const RgbImage& image) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f.get());
  // Page pictures are small and many: the fastest deflate level costs little in size.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_uint_32 perMetre = static_cast<png_uint_32>(std::lround(kDpi / 0.0254));
  png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(f.get()) == 0;
}

struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

bool SaveJpeg(const std::string& path, const RgbImage& image, int quality) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  jpeg_compress_struct cinfo{};
  JpegError error{};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f.get());
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 0, 100), TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = kDpi;
  cinfo.Y_density = kDpi;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fflush(f.get()) == 0;
}

bool SaveGif(const std::string& path, const RgbImage& image) {
  // A fixed palette of 6 x 7 x 6 colours (252) and four more greys: no per-page quantising.
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) return false;
  for (int i = 0; i < 252; ++i) {
    map->Colors[i].Red = static_cast<GifByteType>((i / 42) * 51);
    map->Colors[i].Green = static_cast<GifByteType>(((i / 6) % 7) * 255 / 6);
    map->Colors[i].Blue = static_cast<GifByteType>((i % 6) * 51);
  }
  for (int i = 252; i < 256; ++i) {
    auto g = static_cast<GifByteType>((i - 251) * 51);
    map->Colors[i] = {g, g, g};
  }
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return false;
  }
  bool ok = EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(image.width));
  for (int y = 0; ok && y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
      int r = (p[0] + 25) / 51, g = (p[1] * 6 + 127) / 255, b = (p[2] + 25) / 51;
      line[static_cast<size_t>(x)] = static_cast<GifPixelType>(r * 42 + g * 6 + b);
    }
    ok = EGifPutLine(gif, line.data(), image.width) == GIF_OK;
  }
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  return ok;
}

bool SaveTiff(const std::string& path, const RgbImage& image) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(kDpi));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(kDpi));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  bool ok = true;
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  for (int y = 0; ok && y < image.height; ++y) {
    std::copy_n(image.pixels.data() + static_cast<size_t>(y) * image.width * 3, row.size(), row.data());
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tiff);
  return ok;
}

}  // namespace

bool SavePicture(const std::string& path, const RgbImage& image, PictureType type, int quality) {
  if (image.width <= 0 || image.height <= 0) return false;
  switch (type) {
    case PictureType::Jpeg:
      return SaveJpeg(path, image, quality);
    case PictureType::Gif:
      return SaveGif(path, image);
    case PictureType::Png:
      return SavePng(path, image);
    case PictureType::Tiff:
      return SaveTiff(path, image);
  }
  return false;
}
