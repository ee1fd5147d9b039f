#include "platform/emf/WmfMetafile.h"

#include <new>
#include <utility>
#include <vector>

#include "platform/emf/EmfMetafile.h"
#include "platform/image/ImageEncoder.h"

namespace {

// Record functions and values of the Windows metafile format.
constexpr uint16_t kMetaEof = 0x0000;
constexpr uint16_t kMetaSetMapMode = 0x0103;
constexpr uint16_t kMetaSetWindowOrg = 0x020B;
constexpr uint16_t kMetaSetWindowExt = 0x020C;
constexpr uint16_t kMetaEscape = 0x0626;
constexpr uint16_t kMetaStretchDib = 0x0F43;
constexpr uint16_t kMfComment = 0x000F;
constexpr uint16_t kMmAnisotropic = 8;
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint16_t kDibRgbColors = 0;
constexpr uint16_t kMemoryMetafile = 1;
constexpr uint16_t kHeaderWords = 9;
constexpr uint16_t kVersionWithDibs = 0x0300;

// The comment that carries an EMF: "WMFC", enhanced metafile, EMF version 1.0.
constexpr uint32_t kWmfComment = 0x43464D57;
constexpr uint32_t kCommentEnhancedMetafile = 1;
constexpr uint32_t kEmfVersion = 0x00010000;
// The comment's fields after ByteCount, before its part of the EMF.
constexpr uint32_t kCommentFieldBytes = 34;

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

uint16_t EmbeddedEmfChecksum(std::string_view emf) {
  uint16_t x = 0;
  for (size_t at = 0; at < emf.size(); at += 2) {
    const uint16_t low = static_cast<uint8_t>(emf[at]);
    const uint16_t high = at + 1 < emf.size() ? static_cast<uint8_t>(emf[at + 1]) : 0;
    x ^= static_cast<uint16_t>(low | high << 8);
  }
  return static_cast<uint16_t>(~x);
}

// A metafile being written: room for the header, then the records; the header is filled in
// when the last record is in, as it holds the total size and the largest record's.
class MetafileWriter {
 public:
  MetafileWriter() : out_(kHeaderWords * 2, '\0') {}

  // A record of this function with `params` and then `tail` as its parameters, padded to a
  // whole number of words.
  void Add(uint16_t function, std::string_view params, std::string_view tail = {}) {
    const size_t length = params.size() + tail.size();
    const uint64_t words = (6 + length + (length & 1)) / 2;
    if (words > largest_) largest_ = words;
    Put32(out_, static_cast<uint32_t>(words));
    Put16(out_, function);
    out_.append(params);
    out_.append(tail);
    if (length & 1) out_ += '\0';
  }

  // The bytes with their header; "" when the metafile is too large to count in words.
  std::string Finish() {
    const uint64_t words = out_.size() / 2;
    if (words > UINT32_MAX || largest_ > UINT32_MAX) return {};
    std::string header;
    Put16(header, kMemoryMetafile);
    Put16(header, kHeaderWords);
    Put16(header, kVersionWithDibs);
    Put32(header, static_cast<uint32_t>(words));
    Put16(header, 0);  // no objects are made
    Put32(header, static_cast<uint32_t>(largest_));
    Put16(header, 0);  // members: unused
    out_.replace(0, header.size(), header);
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t largest_ = 0;
};

// The metafile of a page of width x height pixels drawn by `dib`, carrying `emf`.
std::string WriteMetafile(std::string_view emf, std::string_view dib, int32_t width, int32_t height) {
  MetafileWriter records;
  // The EMF first, so that a reader finds it before any drawing.
  const uint32_t total = static_cast<uint32_t>(emf.size());
  const uint32_t count = static_cast<uint32_t>((emf.size() + kWmfEmfChunk - 1) / kWmfEmfChunk);
  const uint16_t checksum = EmbeddedEmfChecksum(emf);
  for (size_t at = 0; at < emf.size(); at += kWmfEmfChunk) {
    const std::string_view chunk = emf.substr(at, kWmfEmfChunk);
    std::string p;
    Put16(p, kMfComment);
    // ByteCount covers this record's share of the EMF only: it is a 16-bit count.
    Put16(p, kCommentFieldBytes + static_cast<uint32_t>(chunk.size()));
    Put32(p, kWmfComment);
    Put32(p, kCommentEnhancedMetafile);
    Put32(p, kEmfVersion);
    Put16(p, checksum);
    Put32(p, 0);  // flags
    Put32(p, count);
    Put32(p, static_cast<uint32_t>(chunk.size()));
    Put32(p, static_cast<uint32_t>(emf.size() - at - chunk.size()));
    Put32(p, total);
    records.Add(kMetaEscape, p, chunk);
  }

  std::string p;
  Put16(p, kMmAnisotropic);
  records.Add(kMetaSetMapMode, p);
  p.clear();
  Put16(p, 0);  // y, then x
  Put16(p, 0);
  records.Add(kMetaSetWindowOrg, p);
  p.clear();
  Put16(p, static_cast<uint32_t>(height));  // height, then width
  Put16(p, static_cast<uint32_t>(width));
  records.Add(kMetaSetWindowExt, p);

  p.clear();
  Put32(p, kSrcCopy);
  Put16(p, kDibRgbColors);
  Put16(p, static_cast<uint32_t>(height));  // source: height, width, y, x
  Put16(p, static_cast<uint32_t>(width));
  Put16(p, 0);
  Put16(p, 0);
  Put16(p, static_cast<uint32_t>(height));  // destination: the same, the whole window
  Put16(p, static_cast<uint32_t>(width));
  Put16(p, 0);
  Put16(p, 0);
  records.Add(kMetaStretchDib, p, dib);
  records.Add(kMetaEof, {});

  return records.Finish();
}

}  // namespace

std::unique_ptr<WmfMetafile> WmfMetafile::FromEmf(std::string_view emf) {
  if (emf.size() > UINT32_MAX) return nullptr;
  const std::unique_ptr<EmfMetafile> page = EmfMetafile::FromBytes(emf);
  if (!page) return nullptr;
  const int32_t width = page->Width(), height = page->Height();
  if (width <= 0 || height <= 0 || width > kWmfCoordinateLimit || height > kWmfCoordinateLimit) return nullptr;
  try {
    std::string dib;
    {
      std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
      if (!page->Render(pixels.data(), width, height, width * 4)) return nullptr;
      dib = EncodeDib(pixels.data(), width, height, width * 4);
    }
    if (dib.empty()) return nullptr;
    std::unique_ptr<WmfMetafile> wmf(new WmfMetafile);
    wmf->bytes_ = WriteMetafile(emf, dib, width, height);
    if (wmf->bytes_.empty()) return nullptr;
    return wmf;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
