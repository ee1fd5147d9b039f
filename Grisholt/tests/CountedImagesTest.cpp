// The page images of a counted job, against a stand-in converter: pictured and measured from
// the documents the count kept, numbered as the job's pages, and reported with the count's
// pages, paper and colour whatever the order of the documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FakeConverter.h"
#include "platform/image/ImageEncoder.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/text/CharsetConvert.h"

namespace {

using namespace std::chrono_literals;

std::string Picture() {
  std::vector<uint32_t> pixels(20 * 20, 0xFF808080u);
  return EncodeImage(pixels.data(), 20, 20, 80, u"image/png", 80);
}

class CountedImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{20ms, 200, 60, 90};
    // A document names its pages and colour in its first line: "pages colour".
    conversion_ = converter_.Start([](const std::string& name, const std::string& data, const std::string&) {
      if (name.rfind("CNV", 0) != 0) return FakeConverter::Outputs{};
      const int pages = std::atoi(data.c_str());
      const bool colour = data.find("colour") != std::string::npos;
      FakeConverter::Outputs out;
      for (int page = 1; page <= pages; ++page) out.push_back({"_" + std::to_string(page) + ".png", Picture()});
      out.push_back({"_pagescount.txt", std::to_string(pages)});
      out.push_back({"_papersize.txt", "Letter"});
      out.push_back({"_colorcoverage.txt", "[Params]\npages=" + std::to_string(pages) + "\nblack=4.0\ncyan=" +
                                               (colour ? "0.001" : "0.0") + "\nmagenta=0.0\nyellow=0.0\ngray=3.0\nempty=\n"});
      out.push_back({"_done", ""});
      return out;
    });
    job_.Instructions.ImagesEnable = 1;
    job_.Instructions.ImagesType = 2;
    job_.Instructions.ImagesSavePagesMaxCount = 5;
  }
  void TearDown() override {
    converter_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }
  // A document of the count, as it keeps them.
  void Counted(const std::string& firstLine, int32_t pages) {
    int fd = -1;
    const std::u16string path = MakeTempFile(u"PRE", fd);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(firstLine.size()), write(fd, firstLine.data(), firstLine.size()));
    close(fd);
    job_.Counted.Keep(path, pages);
  }
  void Counted(int32_t pages, int32_t colour, int16_t paper) {
    job_.RecountedPages = pages;
    job_.RecountedColor = colour;
    job_.RecountedPaper = paper;
  }
  std::vector<int32_t> Pages(const CJobImageInfo& images) {
    std::vector<int32_t> pages;
    for (const auto& [page, image] : images.Images) pages.push_back(page);
    return pages;
  }

  ConnectorEnvironment env_;
  ScriptedServiceManager services_;
  FakeConverter converter_{env_ / "Quorreth"};
  ScriptScope conversion_;
  CJobInfo job_;
};

// A monochrome document of 3 pages and a colour one of 1, in either order: 4 pages, colour,
// the pictures numbered as the job prints them, the count's paper; the kept files are gone.
TEST_F(CountedImagesTest, AJobOfSeveralDocumentsIsReportedAsItsCountFoundIt) {
  for (const bool colourFirst : {false, true}) {
    SCOPED_TRACE(colourFirst ? "colour first" : "monochrome first");
    Counted(4, 2, 9);
    if (colourFirst) Counted("1 colour", 1);
    Counted("3 mono", 3);
    if (!colourFirst) Counted("1 colour", 1);
    std::vector<std::u16string> kept;
    for (const auto& document : job_.Counted.documents()) kept.push_back(document.path);
    CJobImageInfo images(u"guid", u"", 0);
    ASSERT_TRUE(images.Render(job_));
    EXPECT_EQ(4, images.TotalPages);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), Pages(images));
    EXPECT_EQ(WideToAnsiString(PaperSizeName(9)), images.Paper);
    const std::u16string xml = images.BuildImageXml();
    // A colour page among monochrome ones shows, however small its share.
    EXPECT_NE(std::u16string::npos, xml.find(u" cyan='0.001'")) << WideToUtf8NoThrow(xml.substr(0, 400));
    EXPECT_NE(std::u16string::npos, xml.find(u"<TotalPages>4</TotalPages>"));
    EXPECT_TRUE(job_.Counted.empty());
    for (const std::u16string& path : kept) EXPECT_FALSE(std::filesystem::exists(WideToUtf8NoThrow(path)));
  }
}

// The count decides: a copy of the document as submitted (10 pages, colour) is reported with the
// count's 5 pages, and coverage that says colour for a job counted monochrome is left out.
TEST_F(CountedImagesTest, TheCountWinsOverTheDocumentAsSubmitted) {
  Counted(5, 1, 9);
  const std::string copy = env_ / "CNVsubmitted";
  std::ofstream(copy) << "10 colour";
  CJobImageInfo images(u"guid", Utf8ToWide(copy), 0);
  ASSERT_TRUE(images.Render(job_));
  EXPECT_EQ(5, images.TotalPages);
  const std::u16string xml = images.BuildImageXml();
  EXPECT_NE(std::u16string::npos, xml.find(u"<TotalPages>5</TotalPages>"));
  EXPECT_NE(std::u16string::npos, xml.find(u"<Images>\r\n"));  // no coverage attributes

  // Counted colour and measured colour agree: the figures go as they are.
  Counted(5, 2, 9);
  const std::string again = env_ / "CNVsubmitted2";
  std::ofstream(again) << "10 colour";
  CJobImageInfo agreed(u"guid", Utf8ToWide(again), 0);
  ASSERT_TRUE(agreed.Render(job_));
  EXPECT_NE(std::u16string::npos, agreed.BuildImageXml().find(u" black='4.000' cyan='0.001'"));
}

}  // namespace
