#include "platform/emf/EmfMetafile.h"

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

int32_t Int32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

void FillWhite(uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * stride);
    for (int32_t x = 0; x < width; ++x) row[x] = 0xFFFFFFFFu;
  }
}

}  // namespace

void EmfPixelSize(int32_t fw, int32_t fh, int32_t dx, int32_t dy, int32_t mx, int32_t my, int32_t& width,
                  int32_t& height) {
  width = height = 0;
  if (dx <= 0 || dy <= 0 || mx <= 0 || my <= 0 || fw < 0 || fh < 0) return;
  width = static_cast<int32_t>(std::lround(static_cast<double>(fw) * dx / (mx * 100.0)));
  height = static_cast<int32_t>(std::lround(static_cast<double>(fh) * dy / (my * 100.0)));
}

std::unique_ptr<EmfMetafile> EmfMetafile::FromBytes(std::string_view bytes) {
  // EMR_HEADER: type, size, bounds (16), frame (16), signature at 40 ... device at 72, millimetres at 80.
  if (bytes.size() < 88 || static_cast<uint32_t>(Int32(bytes, 0)) != kEmrHeader ||
      static_cast<uint32_t>(Int32(bytes, 40)) != kEmfSignature)
    return nullptr;
  std::unique_ptr<EmfMetafile> emf(new EmfMetafile);
  emf->bytes_.assign(bytes);
  const int64_t fw = static_cast<int64_t>(Int32(bytes, 32)) - Int32(bytes, 24);
  const int64_t fh = static_cast<int64_t>(Int32(bytes, 36)) - Int32(bytes, 28);
  if (fw < 0 || fh < 0 || fw > INT32_MAX || fh > INT32_MAX) return emf;
  EmfPixelSize(static_cast<int32_t>(fw), static_cast<int32_t>(fh), Int32(bytes, 72), Int32(bytes, 76),
               Int32(bytes, 80), Int32(bytes, 84), emf->width_, emf->height_);
  return emf;
}

bool EmfMetafile::Render(uint32_t* pixels, int32_t width, int32_t height, int32_t stride) const {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return false;
  FillWhite(pixels, width, height, stride);
  char* svg = nullptr;
  size_t svgLength = 0;
  generatorOptions options{};
  options.nameSpace = nullptr;  // with a prefix the converter leaks its copy of it
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgWidth = width;
  options.imgHeight = height;
  std::string copy = bytes_;  // the converter takes a mutable buffer
  const int converted = emf2svg(copy.data(), copy.size(), &svg, &svgLength, &options);
  if (!converted || !svg) {
    free(svg);
    return false;
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), svgLength, &error);
  free(svg);
  if (!handle) {
    if (error) g_error_free(error);
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                                 CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  const gboolean ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return ok != FALSE;
}
