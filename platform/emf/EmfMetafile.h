// An enhanced metafile (one page of EMF spool data) played back into a picture. Playback goes
// EMF -> SVG (libemf2svg) -> pixels (librsvg on a cairo image surface).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class EmfMetafile {
 public:
  // The metafile in bytes (copied); null when they do not begin with an EMF header record.
  static std::unique_ptr<EmfMetafile> FromBytes(std::string_view bytes);

  // The picture's size in pixels of its reference device: its frame (hundredths of a
  // millimetre) at the device's resolution (device pixels per millimetre), rounded.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Draws the whole metafile, stretched, into a width x height picture on opaque white: pixels
  // as 32-bit ARGB (blue in bits 0-7), rows `stride` bytes apart. False when the metafile
  // cannot be played (the pixels are then white).
  bool Render(uint32_t* pixels, int32_t width, int32_t height, int32_t stride) const;

 private:
  EmfMetafile() = default;
  std::string bytes_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// A frame of fw x fh hundredths of a millimetre on a device of dx x dy pixels that measures
// mx x my millimetres: its size in pixels (0 when the device's sizes are not positive).
void EmfPixelSize(int32_t fw, int32_t fh, int32_t dx, int32_t dy, int32_t mx, int32_t my, int32_t& width,
                  int32_t& height);
