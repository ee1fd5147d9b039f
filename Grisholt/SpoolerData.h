// EMF spool data held in memory: a header record, then records of a 32-bit type and a 32-bit
// size (little-endian), of which the page records (type 12) each hold one enhanced metafile.
// The pages are indexed once when the data is loaded; every read stays inside the data, so
// malformed data only shortens the page list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Grisholt/SpoolData.h"
#include "platform/emf/WmfMetafile.h"

// Called now and then while a page is converted, with the value the caller gave.
using ConvertProgress = void (*)(uint64_t value);

class SpoolerData {
 public:
  SpoolerData() = default;
  virtual ~SpoolerData() = default;
  SpoolerData(const SpoolerData&) = delete;
  SpoolerData& operator=(const SpoolerData&) = delete;

  // The rest of a job's spool data from the spooler: 1 when all of it was read and it is EMF
  // spool data, else 0.
  virtual int LoadFromPrinter(SpoolDataHandle& handle);
  // The file: 1 when it was read and is EMF spool data (its page list may be empty), else 0.
  virtual int LoadFromFile(const std::u16string& path);
  // The size of the page's metafile in bytes; 0 for an index outside the page list.
  virtual uint32_t GetPageRecordSize(uint32_t page) const;
  virtual int32_t GetPageCount() const { return static_cast<int32_t>(pages_.size()); }
  // The page as a Windows metafile (see WmfMetafile), made from GetPageEmf; null for a page
  // without a metafile or one that cannot be played back or has no size.
  virtual std::unique_ptr<WmfMetafile> GetPageWmf(uint32_t page) const;
  // The page's metafile bytes (a view into the data, valid while the object lives and is not
  // loaded again); empty for an index outside the list or a record that cannot hold one.
  virtual std::string_view GetPageEmf(uint32_t page) const;
  // The page as an enhanced-metafile file at path: 1, or 0. The file is written beside path
  // under a temporary name and renamed over it, so an existing file is replaced whole or kept.
  virtual int SavePageEmf(uint32_t page, const std::u16string& path) const;
  // The same with the page as a Windows-metafile file.
  virtual int SavePageWmf(uint32_t page, const std::u16string& path) const;
  // The page written to path in a format: "EMF"/"emf" and "WMF"/"wmf" as the two saves above;
  // "png", "jpg" or "jpeg", "gif" and "bmp" (in any case) as a picture of the page at its
  // size in pixels. 1, or 0 (another format writes nothing). No outside program is run: of
  // `options` only "-quality N" (1 to 100, for JPEG) is read. progress, when given, is called
  // with progressValue as the work goes on.
  virtual int ConvertPage(uint32_t page, const std::u16string& path, const std::u16string& format,
                          const std::u16string& options = {}, ConvertProgress progress = nullptr,
                          uint64_t progressValue = 0) const;

  // The data as loaded, its zero tail included.
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  int IndexPages();
  uint32_t Word(size_t at) const;

  std::vector<uint32_t> pages_;  // offsets of the page records' type fields
  std::vector<uint8_t> data_;    // the spool data, then zero bytes
};

// Metafiles of at least this size are refused.
inline constexpr uint32_t kEmfPageLimit = 0x40000000;
// Pages of a job that are rendered for colour.
inline constexpr int32_t kCoveragePageLimit = 499;

// The colour of a job's EMF pages, each rendered with a long side of 1024 pixels.
struct EmfColourCount {
  int32_t pages = 0;    // pages rendered
  bool colour = false;  // a pixel of one of them has unequal cyan, magenta and yellow
};
EmfColourCount CountEmfColour(const SpoolerData& data, int32_t pageLimit);
