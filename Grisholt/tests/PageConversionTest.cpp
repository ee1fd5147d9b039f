// A page of EMF spool data in the other forms: the Windows metafile (its header and records,
// the EMF carried in its comments, the bitmap it draws), the saves that replace a file whole,
// and the conversion to pictures without any outside program.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Grisholt/SpoolerData.h"
#include "Grisholt/tests/EmfFixtures.h"
#include "platform/text/CharsetConvert.h"
#include "platform/emf/WmfMetafile.h"
#include "platform/image/ImageProbe.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

using namespace emf_fixture;

uint32_t Le16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Le32(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// The page with its colour over the top half only (its rectangle's bottom edge moved up).
std::string TopHalfPage(int32_t widthMm, int32_t heightMm, uint32_t rgb) {
  std::string page = Page(widthMm, heightMm, rgb);
  std::string bottom;
  Put32(bottom, static_cast<uint32_t>(heightMm * 10 / 2));
  page.replace(88 + 48 + 20, 4, bottom);  // header, brush and pens, then the rectangle's bottom
  return page;
}

// The page with an EMR_COMMENT of `extra` bytes before its end record, so that its metafile
// spans several comment records of a WMF.
std::string LongPage(int32_t widthMm, int32_t heightMm, uint32_t rgb, uint32_t extra) {
  std::string page = TopHalfPage(widthMm, heightMm, rgb);
  std::string comment;
  Put32(comment, 70);
  Put32(comment, 12 + extra);
  Put32(comment, extra);
  for (uint32_t i = 0; i < extra; ++i) comment += static_cast<char>('a' + i % 26);
  page.insert(page.size() - 20, comment);
  std::string patch;
  Put32(patch, static_cast<uint32_t>(page.size()));
  Put32(patch, Le32(page, 52) + 1);
  page.replace(48, 8, patch);
  return page;
}

struct WmfRecord {
  uint32_t words = 0;
  uint32_t function = 0;
  std::string params;  // the bytes after the function
};

// The records after the 9-word header, walked by their sizes; empty when a size is wrong.
std::vector<WmfRecord> Records(const std::string& wmf) {
  std::vector<WmfRecord> records;
  size_t at = 18;
  while (at + 6 <= wmf.size()) {
    WmfRecord r;
    r.words = Le32(wmf, at);
    r.function = Le16(wmf, at + 4);
    if (r.words < 3 || at + r.words * 2ull > wmf.size()) return {};
    r.params = wmf.substr(at + 6, r.words * 2 - 6);
    records.push_back(r);
    at += r.words * 2ull;
    if (r.function == 0) break;
  }
  if (at != wmf.size()) return {};
  return records;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class PageConversionTest : public ::testing::Test {
 protected:
  // Spool data of these pages, loaded.
  void Load(const std::vector<std::string>& pages) {
    const std::string path = folder_ / "spool";
    std::ofstream(path, std::ios::binary) << Spool(pages);
    ASSERT_EQ(1, data_.LoadFromFile(Utf8ToWide(path)));
  }
  // An empty folder for outputs.
  std::string Out() {
    const std::string out = folder_ / ("out" + std::to_string(++outs_));
    std::filesystem::create_directory(out);
    return out;
  }

  TestFolder folder_;
  SpoolerData data_;
  int outs_ = 0;
};

TEST_F(PageConversionTest, AWindowsMetafileDrawsThePageAndCarriesItsEmf) {
  const std::string page = LongPage(110, 85, 0xFF0000, 20000);  // 1100 x 850 pixels
  Load({page});
  ASSERT_EQ(page, data_.GetPageEmf(0));
  const std::unique_ptr<WmfMetafile> wmf = data_.GetPageWmf(0);
  ASSERT_TRUE(wmf);
  const std::string& b = wmf->Bytes();

  const std::vector<WmfRecord> records = Records(b);
  ASSERT_FALSE(records.empty());
  const size_t chunks = (page.size() + kWmfEmfChunk - 1) / kWmfEmfChunk;
  ASSERT_EQ(3u, chunks);
  std::vector<uint32_t> functions;
  uint32_t largest = 0;
  for (const WmfRecord& r : records) {
    functions.push_back(r.function);
    largest = std::max(largest, r.words);
  }
  std::vector<uint32_t> expected(chunks, 0x0626);
  expected.insert(expected.end(), {0x0103, 0x020B, 0x020C, 0x0F43, 0x0000});
  EXPECT_EQ(expected, functions);

  // Header: in memory form, 9 words, version 3 (with DIBs), sizes in words, no objects.
  EXPECT_EQ(1u, Le16(b, 0));
  EXPECT_EQ(9u, Le16(b, 2));
  EXPECT_EQ(0x0300u, Le16(b, 4));
  EXPECT_EQ(b.size(), Le32(b, 6) * 2ull);
  EXPECT_EQ(0u, Le16(b, 10));
  EXPECT_EQ(largest, Le32(b, 12));
  EXPECT_EQ(0u, Le16(b, 16));

  // The EMF in comment records, in order, that put it back together byte for byte.
  uint32_t x = 0;
  for (size_t at = 0; at < page.size(); at += 2) x ^= Le16(page, at);
  std::string carried;
  for (size_t i = 0; i < chunks; ++i) {
    const std::string& p = records[i].params;
    ASSERT_GE(p.size(), 38u);
    const uint32_t current = Le32(p, 26);
    EXPECT_EQ(0x000Fu, Le16(p, 0)) << i;
    EXPECT_EQ(34 + current, Le16(p, 2)) << i;
    EXPECT_EQ(0x43464D57u, Le32(p, 4)) << i;
    EXPECT_EQ(1u, Le32(p, 8)) << i;
    EXPECT_EQ(0x00010000u, Le32(p, 12)) << i;
    EXPECT_EQ(0xFFFFu, x ^ Le16(p, 16)) << i;  // one's complement of the words' XOR
    EXPECT_EQ(0u, Le32(p, 18)) << i;
    EXPECT_EQ(chunks, Le32(p, 22)) << i;
    EXPECT_LE(current, kWmfEmfChunk) << i;
    EXPECT_EQ(page.size() - carried.size() - current, Le32(p, 30)) << i;
    EXPECT_EQ(page.size(), Le32(p, 34)) << i;
    ASSERT_GE(p.size(), 38 + current);
    carried += p.substr(38, current);
  }
  EXPECT_EQ(page, carried);

  const size_t n = chunks;
  EXPECT_EQ(8u, Le16(records[n].params, 0));  // MM_ANISOTROPIC
  EXPECT_EQ(std::string(4, '\0'), records[n + 1].params);
  EXPECT_EQ(850u, Le16(records[n + 2].params, 0));  // height, then width
  EXPECT_EQ(1100u, Le16(records[n + 2].params, 2));

  // The bitmap: SRCCOPY of all of it over all of the window, as large as the page in pixels.
  const std::string& s = records[n + 3].params;
  EXPECT_EQ(0x00CC0020u, Le32(s, 0));
  EXPECT_EQ(0u, Le16(s, 4));
  EXPECT_EQ((std::vector<uint32_t>{850, 1100, 0, 0, 850, 1100, 0, 0}),
            (std::vector<uint32_t>{Le16(s, 6), Le16(s, 8), Le16(s, 10), Le16(s, 12), Le16(s, 14), Le16(s, 16),
                                   Le16(s, 18), Le16(s, 20)}));
  const std::string dib = s.substr(22);
  EXPECT_EQ(40u, Le32(dib, 0));
  EXPECT_EQ(1100u, Le32(dib, 4));
  EXPECT_EQ(850u, Le32(dib, 8));
  EXPECT_EQ(24u, Le16(dib, 14));
  EXPECT_EQ(40u + 3300 * 850, dib.size());
  std::string bmp = "BM";
  Put32(bmp, static_cast<uint32_t>(14 + dib.size()));
  Put32(bmp, 0);
  Put32(bmp, 54);
  const DecodedPicture d = DecodePicture(bmp + dib);
  EXPECT_EQ(1100, d.width);
  EXPECT_EQ(850, d.height);
  EXPECT_EQ(0xFF0000u, d.top);  // rows in the right order
  EXPECT_EQ(0xFFFFFFu, d.bottom);

  EXPECT_EQ(3u, records.back().words);
  EXPECT_EQ(0u, records.back().function);
}

TEST_F(PageConversionTest, SavesReplaceTheFileWholeOrLeaveIt) {
  // Pages: blue; one without area; one whose record runs past the end of the data.
  std::string spool = Header() + Record(12, Page(20, 10, 0x0000FF)) + Record(12, Page(0, 0, 0, false));
  Put32(spool, 12);
  Put32(spool, 0x7FFFFFFF);
  spool += Page(20, 10, 0);
  const std::string path = folder_ / "spool";
  std::ofstream(path, std::ios::binary) << spool;
  ASSERT_EQ(1, data_.LoadFromFile(Utf8ToWide(path)));
  ASSERT_EQ(3, data_.GetPageCount());

  const std::string out = Out();
  const std::string wmfPath = out + "/page.wmf", emfPath = out + "/page.emf";
  std::ofstream(wmfPath) << "an older file";
  chmod(wmfPath.c_str(), 0600);
  ASSERT_EQ(1, data_.SavePageWmf(0, Utf8ToWide(wmfPath)));
  EXPECT_EQ(data_.GetPageWmf(0)->Bytes(), ReadFile(wmfPath));
  struct stat st {};
  ASSERT_EQ(0, stat(wmfPath.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);  // a replaced file keeps its mode
  ASSERT_EQ(1, data_.SavePageEmf(0, Utf8ToWide(emfPath)));
  EXPECT_EQ(data_.GetPageEmf(0), ReadFile(emfPath));

  // A page without a metafile, without size, or out of range gives none and keeps the file.
  for (uint32_t page : {1u, 2u, 3u}) {
    EXPECT_FALSE(data_.GetPageWmf(page)) << page;
    EXPECT_EQ(0, data_.SavePageWmf(page, Utf8ToWide(wmfPath))) << page;
    EXPECT_EQ(0, data_.ConvertPage(page, Utf8ToWide(wmfPath), u"wmf")) << page;
    EXPECT_EQ(0, data_.ConvertPage(page, Utf8ToWide(wmfPath), u"png")) << page;
  }
  EXPECT_EQ(0, data_.SavePageEmf(2, Utf8ToWide(emfPath)));
  EXPECT_EQ(data_.GetPageWmf(0)->Bytes(), ReadFile(wmfPath));
  EXPECT_EQ(data_.GetPageEmf(0), ReadFile(emfPath));
  EXPECT_EQ(0, data_.SavePageWmf(0, Utf8ToWide(out + "/missing/page.wmf")));
  EXPECT_EQ(0, data_.SavePageWmf(0, Utf8ToWide(out)));  // a folder is not replaced
  EXPECT_EQ((std::set<std::string>{"page.wmf", "page.emf"}), Listing(out));  // no temporary left
}

TEST_F(PageConversionTest, PagesConvertToEachFormatWithoutAnOutsideProgram) {
  Load({TopHalfPage(40, 30, 0x00FF00)});  // 400 x 300 pixels
  const std::u16string none;
  struct Case {
    const char16_t* format;
    const char* mime;  // for a picture
  } cases[] = {
      {u"wmf", nullptr}, {u"WMF", nullptr}, {u"emf", nullptr},  {u"EMF", nullptr}, {u"png", "png"},
      {u"PNG", "png"},   {u"jpg", "jpeg"},  {u"Jpeg", "jpeg"}, {u"gif", "gif"},   {u"bmp", "bmp"},
  };
  for (const Case& c : cases) {
    const std::string out = Out();
    const std::string path = out + "/page";
    uint64_t calls = 0;
    const ConvertProgress count = [](uint64_t value) { ++*reinterpret_cast<uint64_t*>(value); };
    ASSERT_EQ(1, data_.ConvertPage(0, Utf8ToWide(path), c.format, none, count, reinterpret_cast<uintptr_t>(&calls)))
        << WideToUtf8NoThrow(c.format);
    EXPECT_GE(calls, 1u) << WideToUtf8NoThrow(c.format);
    const std::string bytes = ReadFile(path);
    if (c.format[0] == u'w' || c.format[0] == u'W') {
      EXPECT_EQ(data_.GetPageWmf(0)->Bytes(), bytes);
    } else if (c.format[0] == u'e' || c.format[0] == u'E') {
      EXPECT_EQ(data_.GetPageEmf(0), bytes);
    } else {
      if (std::string(c.mime) != "bmp") {  // the probe reads the three upload formats
        const ImageSize size = ProbeImageSize(bytes);
        EXPECT_EQ(400, size.width) << c.mime;
        EXPECT_EQ(300, size.height) << c.mime;
      }
      const DecodedPicture d = DecodePicture(bytes);
      EXPECT_EQ(400, d.width) << c.mime;
      EXPECT_EQ(300, d.height) << c.mime;
      for (int shift : {16, 8, 0}) {  // JPEG is lossy: each channel within a few steps
        EXPECT_NEAR((0x00FF00 >> shift) & 0xFF, (d.top >> shift) & 0xFF, 8) << c.mime;
        EXPECT_NEAR(0xFF, (d.bottom >> shift) & 0xFF, 8) << c.mime;
      }
    }
    EXPECT_EQ(std::set<std::string>{"page"}, Listing(out));
  }

  // Formats it does not know write nothing; "Emf" is not one of the metafile names.
  for (const char16_t* format : {u"tiff", u"", u"Emf", u"png ", u"png;sh", u"../png"}) {
    const std::string out = Out();
    EXPECT_EQ(0, data_.ConvertPage(0, Utf8ToWide(out + "/page"), format)) << WideToUtf8NoThrow(format);
    EXPECT_TRUE(Listing(out).empty()) << WideToUtf8NoThrow(format);
  }

  // Of the options only the JPEG quality is read; the rest, shell text included, is nothing.
  const std::string out = Out();
  const std::u16string hostile =
      u"-quality 10 ; touch pwned $(touch pwned2) `touch pwned3` | tee pwned4 && echo > pwned5 \"-format\" png";
  ASSERT_EQ(1, data_.ConvertPage(0, Utf8ToWide(out + "/low.jpg"), u"jpg", hostile));
  ASSERT_EQ(1, data_.ConvertPage(0, Utf8ToWide(out + "/high.jpg"), u"jpg", u"-quality 95"));
  ASSERT_EQ(1, data_.ConvertPage(0, Utf8ToWide(out + "/odd.jpg"), u"jpg", u"-quality 0 -quality abc -quality"));
  EXPECT_EQ((std::set<std::string>{"low.jpg", "high.jpg", "odd.jpg"}), Listing(out));
  for (const std::string& folder : {folder_.path(), std::filesystem::current_path().string()})
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned")) << folder;
  const size_t low = ReadFile(out + "/low.jpg").size(), high = ReadFile(out + "/high.jpg").size(),
               odd = ReadFile(out + "/odd.jpg").size();
  EXPECT_LT(low, high);
  EXPECT_LT(low, odd);  // invalid values leave the default
  EXPECT_EQ(300, ProbeImageSize(ReadFile(out + "/low.jpg")).height);
}

}  // namespace
