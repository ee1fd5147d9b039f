// EMF pages and EMF spool files made in the tests: a page is a metafile header, an optional
// solid rectangle over the whole page without an outline, and the end record.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace emf_fixture {

inline void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A page of widthMm x heightMm millimetres on a 10-pixels-per-millimetre device, filled with
// the colour 0xRRGGBB unless white is asked.
inline std::string Page(int32_t widthMm, int32_t heightMm, uint32_t rgb, bool fill = true) {
  const int32_t w = widthMm * 10, h = heightMm * 10;
  std::string body;
  uint32_t records = 2;
  if (fill) {
    const uint32_t colorref = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    Put32(body, 39); Put32(body, 24); Put32(body, 1); Put32(body, 0); Put32(body, colorref); Put32(body, 0);
    Put32(body, 37); Put32(body, 12); Put32(body, 1);
    Put32(body, 37); Put32(body, 12); Put32(body, 0x80000008);  // NULL_PEN
    Put32(body, 43); Put32(body, 24); Put32(body, 0); Put32(body, 0); Put32(body, static_cast<uint32_t>(w));
    Put32(body, static_cast<uint32_t>(h));
    records += 4;
  }
  std::string eof;
  Put32(eof, 14); Put32(eof, 20); Put32(eof, 0); Put32(eof, 16); Put32(eof, 20);
  std::string header;
  Put32(header, 1); Put32(header, 88);
  Put32(header, 0); Put32(header, 0); Put32(header, static_cast<uint32_t>(w - 1)); Put32(header, static_cast<uint32_t>(h - 1));
  Put32(header, 0); Put32(header, 0); Put32(header, static_cast<uint32_t>(widthMm * 100));
  Put32(header, static_cast<uint32_t>(heightMm * 100));
  Put32(header, 0x464D4520); Put32(header, 0x10000);
  Put32(header, static_cast<uint32_t>(88 + body.size() + eof.size()));
  Put32(header, records);
  Put32(header, 2);  // handles (16 bits) and reserved
  Put32(header, 0); Put32(header, 0); Put32(header, 0);
  Put32(header, 10000); Put32(header, 10000);  // device pixels
  Put32(header, 1000); Put32(header, 1000);    // device millimetres
  return header + body + eof;
}

// A record of the spool file: type, size, data.
inline std::string Record(uint32_t type, const std::string& data) {
  std::string out;
  Put32(out, type);
  Put32(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

// The spool header record (type 0x10000, its own length 16).
inline std::string Header(uint32_t size = 16) {
  std::string out;
  Put32(out, 0x10000);
  Put32(out, size);
  Put32(out, 0);
  Put32(out, 0);
  return out;
}

// A spool file of these pages, each followed by a device-mode record.
inline std::string Spool(const std::vector<std::string>& pages) {
  std::string out = Header();
  for (const std::string& page : pages) out += Record(12, page) + Record(3, std::string(8, '\0'));
  return out;
}

}  // namespace emf_fixture

// A picture decoded through gdk-pixbuf: its size and, as 0xRRGGBB, the pixels down the middle
// column at a quarter, half and three quarters of its height. Zero size when it does not decode.
struct DecodedPicture {
  int width = 0, height = 0;
  uint32_t top = 0, centre = 0, bottom = 0;
};
inline DecodedPicture DecodePicture(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  DecodedPicture d;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    d.width = gdk_pixbuf_get_width(pixbuf);
    d.height = gdk_pixbuf_get_height(pixbuf);
    auto at = [&](int y) {
      const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                        (d.width / 2) * gdk_pixbuf_get_n_channels(pixbuf);
      return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    d.top = at(d.height / 4);
    d.centre = at(d.height / 2);
    d.bottom = at(d.height * 3 / 4);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return d;
}
