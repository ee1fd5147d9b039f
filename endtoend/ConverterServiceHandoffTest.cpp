// The hand-off against the real conversion service, run in this process on a converter folder
// of the test's own with Ghostscript: a two-page PostScript job goes through the page-image,
// recount and grey exchanges, and what each leaves behind is gone after the converter's
// clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

using namespace std::chrono_literals;

// Two A4 pages: a red rectangle, then a black one.
const std::string kTwoPages =
    "%!PS-Adobe-3.0\n<< /PageSize [595 842] >> setpagedevice\n"
    "1 0 0 setrgbcolor 20 20 520 780 rectfill showpage\n"
    "0 setgray 100 100 440 700 rectfill showpage\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of a hand-off folder; the converter's own records of what it answered (".state" in
// "out") are no file of the exchange.
std::set<std::string> List(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != ".state" && entry.path().filename() != kConverterBeatName)
      names.insert(entry.path().filename());
  return names;
}

std::string NameOf(const std::u16string& path) { return std::filesystem::path(WideToUtf8NoThrow(path)).filename(); }

// One rendered page: rows of RGB bytes.
struct Pixmap {
  int width = 0, height = 0;
  std::string rgb;
  bool HasColour() const {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (rgb[i] != rgb[i + 1] || rgb[i] != rgb[i + 2]) return true;
    return false;
  }
  size_t MarkedPixels() const {
    size_t marked = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) marked += static_cast<unsigned char>(rgb[i]) < 200;
    return marked;
  }
};

// The pages of a PostScript or PDF file as Ghostscript renders them at 20 dots per inch.
std::vector<Pixmap> Render(const std::string& file, const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::string output;
  CInterpreterRunner runner;
  EXPECT_EQ(0, runner.RunConsoleProgram("/usr/bin/gs",
                                        {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r20", "-sDEVICE=ppmraw",
                                         "-sOutputFile=" + folder + "/page_%d.ppm", file},
                                        output, 60, nullptr))
      << output;
  std::vector<Pixmap> pages;
  for (int n = 1;; ++n) {
    const std::string data = ReadFile(folder + "/page_" + std::to_string(n) + ".ppm");
    // "P6", width and height, maximum value, each on a line of its own; "#" lines are comments.
    std::istringstream in(data);
    std::vector<std::string> head;
    std::string line;
    while (head.size() < 3 && std::getline(in, line))
      if (!line.starts_with("#")) head.push_back(line);
    Pixmap page;
    if (head.size() < 3 || head[0] != "P6" || head[2] != "255") break;
    std::istringstream(head[1]) >> page.width >> page.height;
    page.rgb = data.substr(static_cast<size_t>(in.tellg()));
    EXPECT_EQ(page.rgb.size(), static_cast<size_t>(page.width) * page.height * 3);
    pages.push_back(std::move(page));
  }
  return pages;
}

class ConverterServiceHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    // Ghostscript takes well under a second here; a minute at most per exchange.
    CurrentConverterPolling() = ConverterPolling{50ms, 1200, 1200, 1200};
    std::filesystem::create_directories(folder_);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane");
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", Utf8ToWide(folder_));
    ASSERT_TRUE(service_.Start());
  }
  void TearDown() override {
    service_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }

  // A spool copy as the job thread makes it: a prefixed temporary file of the connector's.
  std::u16string SpoolCopy(const std::u16string& prefix) {
    int fd = -1;
    const std::u16string path = MakeTempFile(prefix, fd);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(kTwoPages.size()), write(fd, kTwoPages.data(), kTwoPages.size()));
    close(fd);
    return path;
  }
  std::string In() const { return folder_ + "/in"; }
  std::string Out() const { return folder_ + "/out"; }
  std::string Temp() const { return folder_ + "/temp"; }

  // Once the job's thread has ended, the converter's clean-up pass takes what the exchange
  // left to it, and the folders are empty.
  void ExpectCleanedUp() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (service_.RunningJobs() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(0, service_.RunningJobs());
    for (const std::string& folder : {In(), Out(), Temp()}) service_.CleanupFolder(folder, -1);
    for (const std::string& folder : {In(), Out(), Temp()}) EXPECT_TRUE(List(folder).empty()) << folder;
  }

  ConnectorEnvironment env_;
  ScriptedServiceManager services_;
  std::string folder_ = env_ / "Quorreth";
  CInterpreterRunner runner_;
  CGhostscriptSteps steps_{InterpreterPaths::Load(folder_)};
  CConverterService service_{folder_, steps_, runner_};
};

TEST_F(ConverterServiceHandoffTest, PageImagesCountPaperAndColour) {
  CJobInfo job;
  job.Instructions.ImagesEnable = 1;
  job.Instructions.ImagesType = 2;
  job.Instructions.ImagesSavePagesMaxCount = 10;
  job.Instructions.ImagesSaveLongPixelLength = 80;
  const std::u16string copy = SpoolCopy(u"CNV");
  const std::string name = NameOf(copy);
  CJobImageInfo images(u"guid", copy, 0);
  Quorreth handoff(job.Instructions, copy, &job.StopEvent, 0);
  ASSERT_EQ(1, handoff.Convert(job, images));

  ASSERT_EQ(2u, images.Images.size());
  for (int32_t page : {1, 2}) {
    ASSERT_EQ(1u, images.Images.count(page)) << page;
    EXPECT_EQ(56, images.Images[page].Width) << page;  // A4, the longer side 80
    EXPECT_EQ(80, images.Images[page].Height) << page;
    EXPECT_EQ(u"image/png", images.Images[page].Type);
    EXPECT_FALSE(images.Images[page].Source.empty());
  }
  EXPECT_EQ(2, images.TotalPages);
  EXPECT_EQ("A4 Sheet", images.Paper);
  EXPECT_FLOAT_EQ(0.0f, images.Cyan);  // red and black only
  EXPECT_GT(images.Magenta, 0.0f);
  EXPECT_GT(images.Yellow, 0.0f);
  EXPECT_GT(images.Black, 0.0f);
  EXPECT_EQ("", images.EmptyPages);

  // The connector read and removed every result; the spool copy in "in" is the converter's.
  EXPECT_TRUE(List(Out()).empty());
  EXPECT_EQ(std::set<std::string>{name}, List(In()));
  ExpectCleanedUp();
}

TEST_F(ConverterServiceHandoffTest, ARecountCorrectsTheSpoolersCount) {
  CJobInfo job;
  job.Datatype = u"RAW";
  job.TotalPages = 7;  // what the spooler said
  const std::u16string copy = SpoolCopy(u"PRE");
  const std::string name = NameOf(copy);
  job.RecalcFromSpoolFile(copy);

  EXPECT_EQ(2u, job.TotalPages);
  EXPECT_EQ(2, job.RecountedPages);
  EXPECT_EQ(PaperSizeCode(u"A4 Sheet"), job.Paper);
  EXPECT_EQ(9, job.RecountedPaper);
  EXPECT_EQ(2, job.Color);
  EXPECT_EQ(2, job.RecountedColor);
  EXPECT_FALSE(std::filesystem::exists(WideToUtf8NoThrow(copy)));
  EXPECT_TRUE(List(Out()).empty());
  EXPECT_EQ((std::set<std::string>{name, name + ".ini"}), List(In()));
  ExpectCleanedUp();
}

TEST_F(ConverterServiceHandoffTest, AGreyCopyHasTheSamePagesWithoutColour) {
  CJobInfo job;
  job.Instructions.GrayEnable = 1;
  const std::u16string copy = SpoolCopy(u"TFM");
  const std::string name = NameOf(copy);
  Quorreth handoff(job.Instructions, copy, nullptr, 0);
  std::u16string transformed;
  ASSERT_EQ(1, handoff.MakeTransform(job, transformed));
  const std::string result = WideToUtf8NoThrow(transformed);
  EXPECT_EQ(Out() + "/" + name + ".transformed", result);

  const std::vector<Pixmap> before = Render(WideToUtf8NoThrow(copy), env_ / "before");
  const std::vector<Pixmap> after = Render(result, env_ / "after");
  ASSERT_EQ(2u, before.size());
  ASSERT_EQ(2u, after.size());
  EXPECT_TRUE(before[0].HasColour());
  for (const Pixmap& page : after) {
    EXPECT_FALSE(page.HasColour());
    EXPECT_GT(page.MarkedPixels(), 0u);  // the rectangles are still there, in grey
  }

  // The transformed file is the caller's; the instruction and text files are gone.
  EXPECT_EQ(std::set<std::string>{name + ".transformed"}, List(Out()));
  EXPECT_EQ(std::set<std::string>{name}, List(In()));
  unlink(result.c_str());
  unlink(WideToUtf8NoThrow(copy).c_str());
  ExpectCleanedUp();
}

}  // namespace
