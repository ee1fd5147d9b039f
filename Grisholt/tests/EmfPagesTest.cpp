// EMF spool data read by the connector itself: the spool reader's record walk, the page sizes
// and colour conversion, the coverage of solid pages, the page pictures in each format, the
// recount of EMF jobs, and the two upload documents.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/SpoolerData.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/EmfFixtures.h"
#include "platform/text/CharsetConvert.h"
#include "platform/emf/EmfMetafile.h"
#include "platform/image/ImageProbe.h"

namespace {

using namespace emf_fixture;

std::string Base64Decode(const std::u16string& text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(WideToUtf8NoThrow(text).c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

class EmfPagesTest : public ::testing::Test {
 protected:
  std::u16string File(const std::string& name, const std::string& data) {
    const std::string path = env_ / name;
    std::ofstream(path, std::ios::binary) << data;
    return Utf8ToWide(path);
  }
  ConnectorEnvironment env_;
};

TEST_F(EmfPagesTest, TheSpoolReaderWalksRecordsWithinBounds) {
  const std::string page = Page(100, 50, 0xFF0000);
  std::string tooBig = Header();
  Put32(tooBig, 12);
  Put32(tooBig, 0x40000000);
  tooBig += page;
  struct Case {
    const char* name;
    std::string data;
    int loads;
    int32_t pages;
  } cases[] = {
      {"header only", Header(), 1, 0},
      {"bad magic", std::string("\x01\x00\x00\x00", 4) + Header().substr(4) + Record(12, page), 0, 0},
      {"three pages among other records",
       Header() + Record(2, "font") + Record(12, page) + Record(3, "devmode!") + Record(12, page) + Record(12, page), 1, 3},
      {"a page of size 0 ends the walk", Header() + Record(12, page) + Record(12, "") + Record(12, page), 1, 1},
      {"a header of size 0", Header(0) + Record(12, page), 1, 0},
      // Listed, as its head lies inside the data, but it gives no metafile.
      {"a size past the end", Header() + Record(12, page) + std::string("\x0c\0\0\0\xff\xff\xff\x7f", 8), 1, 2},
      {"a page too big", tooBig, 1, 1},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    SpoolerData data;
    EXPECT_EQ(c.loads, data.LoadFromFile(File("spool", c.data))) << c.name;
    EXPECT_EQ(c.pages, data.GetPageCount()) << c.name;
    EXPECT_TRUE(data.GetPageEmf(static_cast<uint32_t>(data.GetPageCount())).empty()) << c.name;
  }
  SpoolerData past;
  ASSERT_EQ(1, past.LoadFromFile(File("spool", cases[5].data)));
  EXPECT_EQ(page, past.GetPageEmf(0));
  EXPECT_TRUE(past.GetPageEmf(1).empty());
  SpoolerData big;
  ASSERT_EQ(1, big.LoadFromFile(File("spool", tooBig)));
  EXPECT_TRUE(big.GetPageEmf(0).empty());  // 1 GiB or more is refused

  SpoolerData three;
  const std::string data = Spool({page, Page(50, 100, 0x00FF00), page});
  ASSERT_EQ(1, three.LoadFromFile(File("spool", data)));
  EXPECT_EQ(data.size() + 1024, three.Data().size());
  EXPECT_EQ(page, three.GetPageEmf(2));
  EXPECT_EQ(page.size(), three.GetPageRecordSize(0));
  EXPECT_EQ(0u, three.GetPageRecordSize(3));
}

TEST_F(EmfPagesTest, ALoadFromTheSpoolerGrowsByDoubling) {
  class Reader : public SpoolDataReader {
   public:
    explicit Reader(std::string data) : data_(std::move(data)) {}
    int Read(void* buffer, size_t size, size_t& read) override {
      read = std::min(size, data_.size() - at_);
      memcpy(buffer, data_.data() + at_, read);
      at_ += read;
      return 0;
    }
    std::string data_;
    size_t at_ = 0;
  };
  std::string data = Header() + Record(12, Page(10, 10, 0));
  data.resize(300, '\0');
  SpoolDataHandle handle = std::make_unique<Reader>(data);
  SpoolerData spool;
  EXPECT_EQ(1, spool.LoadFromPrinter(handle));
  EXPECT_EQ(510u, spool.Data().size());
  EXPECT_EQ(1, spool.GetPageCount());
}

TEST_F(EmfPagesTest, PageSizesInPixels) {
  struct {
    int32_t fw, fh, dx, dy, mx, my, width, height;
  } frames[] = {
      {21000, 29700, 4960, 7016, 210, 297, 4960, 7016},  // A4 at 600 dpi
      {10000, 5000, 10000, 10000, 1000, 1000, 1000, 500},
      {21590, 27940, 1280, 1024, 320, 240, 864, 1192},  // Letter on a 96-dpi screen (rounded)
      {100, 100, 0, 10, 10, 10, 0, 0},                   // no device size
  };
  for (const auto& f : frames) {
    int32_t w = 0, h = 0;
    EmfPixelSize(f.fw, f.fh, f.dx, f.dy, f.mx, f.my, w, h);
    EXPECT_EQ(f.width, w) << f.fw << "x" << f.fh;
    EXPECT_EQ(f.height, h) << f.fw << "x" << f.fh;
  }
  std::unique_ptr<EmfMetafile> emf = EmfMetafile::FromBytes(Page(110, 85, 0));
  ASSERT_TRUE(emf);
  EXPECT_EQ(1100, emf->Width());
  EXPECT_EQ(850, emf->Height());
  EXPECT_FALSE(EmfMetafile::FromBytes("not a metafile"));

  struct {
    int32_t w, h, longSide, width, height;
    bool picture;
  } scaled[] = {
      {1100, 850, 150, 150, 115, true}, {850, 1100, 150, 115, 150, true}, {900, 900, 150, 150, 150, true},
      {1100, 850, 1024, 1024, 791, false}, {2000, 1000, 1024, 1024, 512, false}, {1000, 3000, 1024, 341, 1024, false},
  };
  for (const auto& s : scaled) {
    int32_t w = 0, h = 0;
    (s.picture ? PictureSize : CoverageSize)(s.w, s.h, s.longSide, w, h);
    EXPECT_EQ(s.width, w) << s.w << "x" << s.h << " at " << s.longSide;
    EXPECT_EQ(s.height, h) << s.w << "x" << s.h << " at " << s.longSide;
  }
}

TEST_F(EmfPagesTest, ColourConversion) {
  struct {
    uint8_t r, g, b, c, m, y, k;
  } colours[] = {
      {255, 255, 255, 0, 0, 0, 0}, {255, 0, 0, 0, 100, 100, 0}, {128, 128, 128, 0, 0, 0, 50},
      {0, 0, 0, 0, 0, 0, 100},     {100, 100, 100, 0, 0, 0, 61}, {0, 0, 255, 100, 100, 0, 0},
      {0, 128, 255, 100, 50, 0, 0}, {255, 255, 0, 0, 0, 100, 0},
  };
  for (const auto& c : colours) {
    uint8_t cy, ma, ye, bl;
    RgbToCmyk(c.r, c.g, c.b, cy, ma, ye, bl);
    EXPECT_EQ((std::vector<int>{c.c, c.m, c.y, c.k}), (std::vector<int>{cy, ma, ye, bl}))
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST_F(EmfPagesTest, SolidPagesAreMeasuredAndPicturedInEachFormat) {
  // Pages: red, white, black, then a grey one of another shape.
  const std::u16string spool = File("CNVemf", Spool({Page(110, 85, 0xFF0000), Page(110, 85, 0xFFFFFF, false),
                                                     Page(110, 85, 0x000000), Page(85, 110, 0x808080)}));
  for (int32_t type : {0, 1, 2}) {
    CJobInfo job;
    job.Instructions.ImagesType = type;
    job.Instructions.ImagesSavePagesMaxCount = 3;
    job.Instructions.ImagesSaveLongPixelLength = 150;
    CJobImageInfo images(u"guid", spool, 1);
    images.Quality = 80;
    ASSERT_TRUE(images.Render(job));
    EXPECT_EQ(4, images.TotalPages);
    ASSERT_EQ(3u, images.Images.size()) << type;
    const char16_t* mime = type == 0 ? u"image/jpeg" : type == 1 ? u"image/gif" : u"image/png";
    const uint32_t centres[] = {0xFF0000, 0xFFFFFF, 0x000000};
    for (int32_t page = 1; page <= 3; ++page) {
      const PageImage& image = images.Images[page];
      EXPECT_EQ(mime, image.Type);
      EXPECT_EQ(150, image.Width);
      EXPECT_EQ(115, image.Height);
      const std::string bytes = Base64Decode(image.Source);
      const DecodedPicture d = DecodePicture(bytes);
      EXPECT_EQ(150, d.width) << type << " page " << page;
      EXPECT_EQ(115, d.height) << type << " page " << page;
      const ImageSize probed = ProbeImageSize(bytes);
      EXPECT_EQ(150, probed.width);
      EXPECT_EQ(115, probed.height);
      // JPEG is lossy: each channel within a few steps.
      for (int shift : {16, 8, 0}) {
        const int want = (centres[page - 1] >> shift) & 0xFF, got = (d.centre >> shift) & 0xFF;
        EXPECT_NEAR(want, got, 8) << type << " page " << page;
      }
    }
    // Red: 100 % magenta and yellow over a quarter of the pages; black: 100 % over a quarter,
    // grey 128: 50 % black over a quarter; the white page is empty.
    EXPECT_NEAR(25.0, images.Magenta, 0.5);
    EXPECT_NEAR(25.0, images.Yellow, 0.5);
    EXPECT_NEAR(0.0, images.Cyan, 0.01);
    EXPECT_NEAR(37.5, images.Black, 0.5);
    EXPECT_GT(images.Gray, 0.f);
    EXPECT_EQ("2", images.EmptyPages);
  }
}

TEST_F(EmfPagesTest, AnEmfRecountRaisesThePagesAndFindsColour) {
  const std::string grey = Spool({Page(50, 50, 0x000000), Page(50, 50, 0x808080), Page(50, 50, 0xFFFFFF, false)});
  const std::string red = Spool({Page(50, 50, 0x000000), Page(50, 50, 0xFF0000), Page(50, 50, 0xFFFFFF, false)});
  struct {
    const char* name;
    std::string data;
    uint32_t spooled;
    uint32_t total;
    int32_t recounted;
    int32_t colour;
  } cases[] = {
      {"grey, counted 1", grey, 1, 3, 3, 1},
      {"red, counted 1", red, 1, 3, 3, 2},
      {"red, counted 5", red, 5, 5, -1, 2},
  };
  for (const auto& c : cases) {
    CJobInfo job;
    job.Datatype = u"NT EMF 1.008";
    job.TotalPages = c.spooled;
    const std::u16string copy = File("PREemf", c.data);
    job.RecalcFromSpoolFile(copy);
    EXPECT_EQ(c.total, job.TotalPages) << c.name;
    EXPECT_EQ(c.recounted, job.RecountedPages) << c.name;
    EXPECT_EQ(c.colour, job.Color) << c.name;
    EXPECT_EQ(c.colour, job.RecountedColor) << c.name;
    EXPECT_FALSE(std::filesystem::exists(WideToUtf8NoThrow(copy))) << c.name;
  }
}

TEST_F(EmfPagesTest, TheUploadDocumentsAgainstTheirTexts) {
  CJobImageInfo images(u"5F2A", u"", 0);
  EXPECT_EQ(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_image>\r\n\r\n<Info><JobGUID>5F2A</JobGUID>\r\n"
      u"<Paper>Unknown</Paper>\r\n<Images>\r\n</Images>\r\n</Info>\r\n</process_image>",
      images.BuildImageXml());

  images.TotalPages = 2;
  images.Paper = "A4 <\"wide\"> & 'more'";
  images.Black = 12.5f;
  images.Cyan = 1.0f / 3;
  images.EmptyPages = "2";
  images.Images[2] = PageImage{150, 115, u"image/png", u"iVBORw0K"};
  images.Images[1] = PageImage{115, 150, u"image/jpeg", u"/9j/4AAQ"};
  EXPECT_EQ(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_image>\r\n\r\n<Info><JobGUID>5F2A</JobGUID>\r\n"
      u"<TotalPages>2</TotalPages>\r\n<Paper>A4 &lt;&quot;wide&quot;&gt; &amp; &apos;more&apos;</Paper>\r\n"
      u"<Images black='12.500' cyan='0.333' magenta='0.000' yellow='0.000' gray='0.000' emptyPages='2'>\r\n"
      u"<Image page=\"1\" type=\"image/jpeg\" width=\"115\" height=\"150\" source=\"/9j/4AAQ\"/>\r\n"
      u"<Image page=\"2\" type=\"image/png\" width=\"150\" height=\"115\" source=\"iVBORw0K\"/>\r\n"
      u"</Images>\r\n</Info>\r\n</process_image>",
      images.BuildImageXml());

  const char* tz = std::getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  CJobImageInfo spool(u"5F2A", u"", 0);
  spool.CreatedTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  spool.SpoolerMD5 = u"0cc175b9c0f1b6a831c399e269772661";
  spool.SpoolerBytes = "a";
  const std::u16string xml = spool.BuildSpoolerXml();
  if (tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n\r\n<JobGUID>5F2A</JobGUID>\r\n"
      u"<Year>2023</Year>\r\n<Month>11</Month>\r\n<Day>14</Day>\r\n<Hour>22</Hour>\r\n"
      u"<SpoolerMD5>0cc175b9c0f1b6a831c399e269772661</SpoolerMD5>\r\n<Spooler>YQ==</Spooler>\r\n"
      u"</process_spooler>",
      xml);
}

}  // namespace
