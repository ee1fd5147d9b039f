// The hand-off to the conversion service through its folders, against a stand-in converter
// thread: the instruction file, the page-image, recount and transformation exchanges with
// their results, what is left behind, and a stop during a wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FakeConverter.h"
#include "platform/text/CharsetConvert.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "platform/image/ImageEncoder.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

using namespace std::chrono_literals;

std::string Picture(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF3366CCu);
  return EncodeImage(pixels.data(), width, height, width * 4, u"image/png", 80);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

class ConverterHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{20ms, 90, 60, 90};
    std::filesystem::create_directories(env_ / "tmp");
  }
  void TearDown() override {
    converter_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }
  // A spool copy as the job thread makes it: a prefixed name in a temporary folder.
  std::u16string SpoolCopy(const std::string& name, const std::string& data) {
    const std::string path = env_ / ("tmp/" + name);
    WriteFile(path, data);
    return Utf8ToWide(path);
  }

  ConnectorEnvironment env_;
  ScriptedServiceManager services_;
  FakeConverter converter_{env_ / "Quorreth"};
};

TEST_F(ConverterHandoffTest, TheInstructionFileIsExactAndTextsCannotAddKeys) {
  JobTransform t;
  t.ImagesEnable = 1;
  t.ImagesType = 2;
  t.ImagesSavePagesMaxCount = 10;
  t.ImagesSaveLongPixelLength = 600;
  t.WMText = u"Confidential\r\nPreEnable=0 \u00e9t\u00e9";
  Quorreth handoff(t, u"/tmp/CNVa1b2c3", nullptr, 1);
  ASSERT_EQ(1, handoff.available);
  const std::string path = env_ / "job.ini";
  ASSERT_EQ(1, handoff.WriteJobIni(Utf8ToWide(path)));
  EXPECT_EQ(
      "[Settings]\r\nConvertEnable=1\r\nType=2\r\nImageType=2\r\nPagesMaxCount=10\r\nQuality=80\r\n"
      "LongPixelLength=600\r\nWMEnable=0\r\nWMText=Confidential  PreEnable=0 \xe9t\xe9\r\nWMGrayLevel=0.7\r\n"
      "WMFontSize=12\r\nWMFontType=Helvetica\r\nWMBottomOffset=10\r\nWMLeftOffset=10\r\nGrayEnable=0\r\n"
      "PreEnable=1\r\n",
      FakeConverter::Read(path));
  // The queue's sheet, when known, goes with it, its shorter side the width.
  handoff.SetQueueSheet(2970, 2100);
  ASSERT_EQ(1, handoff.WriteJobIni(Utf8ToWide(path)));
  EXPECT_TRUE(FakeConverter::Read(path).ends_with("PreEnable=1\r\nPaperWidth=2100\r\nPaperLength=2970\r\n"))
      << FakeConverter::Read(path);

  // A stopped converter: nothing is written, nothing handed over.
  services_.AddService("Quorreth", {{0, ServiceStatus{1, 0, 0}}});
  Quorreth stopped(t, SpoolCopy("CNVstop01", "data"), nullptr, 1);
  EXPECT_EQ(0, stopped.available);
  EXPECT_EQ(0, stopped.WriteJobIni(Utf8ToWide(env_ / "none.ini")));
  EXPECT_FALSE(std::filesystem::exists(env_ / "none.ini"));
  CJobInfo job;
  CJobImageInfo images(u"guid", u"", 0);
  EXPECT_EQ(0, stopped.Convert(job, images));
  EXPECT_TRUE(FakeConverter::List(converter_.In()).empty());
}

TEST_F(ConverterHandoffTest, PageImagesComeBackByPageNumberAndTheFilesAreCleanedUp) {
  auto conversion = converter_.Start([](const std::string&, const std::string&, const std::string&) {
    return FakeConverter::Outputs{
        {"_1.png", Picture(150, 115)},
        {"_2.png", Picture(115, 150)},
        {"_10.png", Picture(150, 150)},
        {"_0.png", Picture(20, 20)},
        {"_3.png", "not a picture"},
        {"_pagescount.txt", "3"},
        {"_papersize.txt", "A4\nLetter\n"},
        {"_colorcoverage.txt",
         "[Params]\npages=5\nblack=12.50\ncyan=-1\nmagenta=1.25\nyellow=0.00\ngray=7.5\nempty=2,4\n"},
        {"_done", "done"},
    };
  });
  CJobInfo job;
  job.Instructions.ImagesEnable = 1;
  job.Instructions.ImagesType = 2;
  const std::u16string copy = SpoolCopy("CNVpage01", "%PDF-1.4 pages");
  CJobImageInfo images(u"guid", copy, 0);
  Quorreth handoff(job.Instructions, copy, &job.StopEvent, 1);
  ASSERT_EQ(1, handoff.Convert(job, images));

  ASSERT_EQ((std::vector<int32_t>{1, 2, 10}), [&] {
    std::vector<int32_t> pages;
    for (const auto& [page, image] : images.Images) pages.push_back(page);
    return pages;
  }());
  EXPECT_EQ(150, images.Images[1].Width);
  EXPECT_EQ(115, images.Images[1].Height);
  EXPECT_EQ(115, images.Images[2].Width);
  EXPECT_EQ(u"image/png", images.Images[10].Type);
  const std::string source = WideToUtf8NoThrow(images.Images[10].Source);
  EXPECT_EQ(Base64Encode(Picture(150, 150)), source);
  EXPECT_EQ(5, images.TotalPages);  // the coverage file counted more pages
  EXPECT_EQ("A4", images.Paper);
  EXPECT_FLOAT_EQ(12.5f, images.Black);
  EXPECT_FLOAT_EQ(0.0f, images.Cyan);  // -1 reads as 0
  EXPECT_FLOAT_EQ(1.25f, images.Magenta);
  EXPECT_FLOAT_EQ(7.5f, images.Gray);
  EXPECT_EQ("2,4", images.EmptyPages);

  // Everything read is gone; the spool copy in "in" is the converter's to remove. It is readable
  // by the folder's group (the converter's account) and nobody else, and no part copy is left.
  EXPECT_EQ(std::set<std::string>{"CNVpage01"}, FakeConverter::List(converter_.In()));
  struct stat st;
  ASSERT_EQ(0, lstat((converter_.In() + "/CNVpage01").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_TRUE(FakeConverter::List(converter_.Out()).empty());
  EXPECT_EQ(std::vector<std::string>{"CNVpage01"}, converter_.Jobs());
  EXPECT_NE(std::string::npos, converter_.Ini("CNVpage01").find("ConvertEnable=1\r\n"));
}

TEST_F(ConverterHandoffTest, AStopEndsThePageImageWaitAtOnce) {
  CurrentConverterPolling() = ConverterPolling{};  // one look a second, 90 looks
  CJobInfo job;
  const std::u16string copy = SpoolCopy("CNVstop02", "%!PS never answered");
  CJobImageInfo images(u"guid", copy, 0);
  Quorreth handoff(job.Instructions, copy, &job.StopEvent, 1);
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    job.StopEvent.Set();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, handoff.Convert(job, images));
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_LT(took, 30s);  // the wait alone would take 90 s
  EXPECT_TRUE(images.Images.empty());
}

TEST_F(ConverterHandoffTest, ARecountTakesTheConvertersCountsPaperAndColour) {
  const std::string a4 = WideToUtf8NoThrow(PaperSizeName(9));
  auto conversion = converter_.Start([&](const std::string&, const std::string&, const std::string&) {
    return FakeConverter::Outputs{
        {"_pagescount.txt", "2\n"},
        {"_papersize.txt", a4 + "\r\nFolio\r\n"},  // the converter's line ends
        {"_colorcoverage.txt", "[Params]\npages=7\ncyan=0.000\nmagenta=0.0\nyellow=0.01\n"},
        {"_pre_done_ok", "pre done"},
    };
  });
  CJobInfo job;
  job.Datatype = u"RAW";
  job.TotalPages = 4;
  const std::u16string copy = SpoolCopy("PREcount1", "%!PS two pages");
  job.RecalcFromSpoolFile(copy);
  EXPECT_EQ(7u, job.TotalPages);  // the coverage file's count raises the total
  EXPECT_EQ(7, job.RecountedPages);
  EXPECT_EQ(9, job.Paper);
  EXPECT_EQ(9, job.RecountedPaper);
  EXPECT_EQ(2, job.Color);
  EXPECT_EQ(2, job.RecountedColor);
  EXPECT_FALSE(std::filesystem::exists(WideToUtf8NoThrow(copy)));
  EXPECT_TRUE(FakeConverter::List(converter_.Out()).empty());
  EXPECT_NE(std::string::npos, converter_.Ini("PREcount1").find("PreEnable=1\r\n"));
}

TEST_F(ConverterHandoffTest, AnErrorMarkerOrNoMarkerLeavesTheJobAsItWas) {
  auto conversion = converter_.Start([](const std::string& name, const std::string&, const std::string&) {
    if (name == "PREsilent") return FakeConverter::Outputs{};
    return FakeConverter::Outputs{{"_pagescount.txt", "9"}, {"_pre_done_error", "pre error"}};
  });
  CurrentConverterPolling().recountAttempts = 10;
  for (const char* name : {"PREfailed", "PREsilent"}) {
    CJobInfo job;
    job.Datatype = u"RAW";
    job.TotalPages = 4;
    const std::u16string copy = SpoolCopy(name, "%!PS");
    job.RecalcFromSpoolFile(copy);
    EXPECT_EQ(4u, job.TotalPages) << name;
    EXPECT_EQ(-1, job.RecountedPages) << name;
    EXPECT_EQ(1, job.Color) << name;
    EXPECT_FALSE(std::filesystem::exists(WideToUtf8NoThrow(copy))) << name;
  }
  EXPECT_EQ(std::set<std::string>{"PREfailed_pagescount.txt"}, FakeConverter::List(converter_.Out()));
  // No marker in time: the work is taken back out of "in".
  const std::set<std::string> in = FakeConverter::List(converter_.In());
  EXPECT_FALSE(in.count("PREsilent") || in.count("PREsilent.ini"));

  // Without the converter's folder there is no exchange: the count fails.
  RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", u"");
  CJobInfo job;
  job.Datatype = u"RAW";
  const std::u16string copy = SpoolCopy("PREnofolder", "%!PS");
  job.RecalcFromSpoolFile(copy);
  EXPECT_TRUE(job.RecountFailed);
  EXPECT_EQ(-1, job.RecountedPages);
}

// A job's paper is the largest sheet of all its documents, in whatever order they come; a
// document whose pages no sheet names is priced on the largest sheet, not on the job's media.
TEST_F(ConverterHandoffTest, TheJobsPaperIsTheLargestSheetOfAllItsDocuments) {
  std::map<std::string, std::pair<std::string, std::string>> answers;  // name: pages, paper
  std::mutex mutex;
  auto conversion = converter_.Start([&](const std::string& name, const std::string&, const std::string&) {
    std::lock_guard lock(mutex);
    const auto& [pages, paper] = answers[name];
    return FakeConverter::Outputs{
        {"_pagescount.txt", pages}, {"_papersize.txt", paper + "\r\nA4 Sheet\r\n"}, {"_pre_done_ok", ""}};
  });
  struct Document {
    const char* pages;
    const char* paper;
  };
  struct Case {
    std::vector<Document> documents;
    int16_t paper;
  };
  const Case cases[] = {
      {{{"1", "A5 sheet"}, {"4", "A3 sheet"}}, 8},
      {{{"4", "A3 sheet"}, {"1", "A5 sheet"}}, 8},
      {{{"1", "Letter"}, {"2", "A4 Sheet"}, {"3", "A5 sheet"}}, 9},  // A4 is the larger by area
      {{{"5", "Unknown"}}, LargestKnownSheet()},
      {{{"1", "A5 sheet"}, {"5", "Unknown"}}, LargestKnownSheet()},
      {{{"2", "15, 11 in"}, {"1", "A4 Sheet"}}, 46},
      {{{"0", "Unknown"}}, 9},  // no page: the job's own media stands
  };
  int job = 0;
  for (const Case& c : cases) {
    CJobInfo info;
    info.Datatype = u"RAW";
    info.Paper = 9;
    std::vector<CJobInfo::SpoolCopy> copies;
    uint32_t pages = 0;
    for (const Document& d : c.documents) {
      const std::string name = "PREdoc" + std::to_string(++job);
      {
        std::lock_guard lock(mutex);
        answers[name] = {d.pages, d.paper};
      }
      copies.push_back({SpoolCopy(name, "%!PS"), false});
      pages += static_cast<uint32_t>(std::stoi(d.pages));
    }
    info.RecalcFromSpoolCopies(copies);
    SCOPED_TRACE(job);
    EXPECT_FALSE(info.RecountFailed);
    EXPECT_EQ(pages, info.TotalPages);
    EXPECT_EQ(c.paper, info.Paper);
  }
  EXPECT_EQ(26, LargestKnownSheet());  // E Sheet, 34 by 44 in
}

// The documents a count keeps are pictured on the sheet they were counted on, whatever the
// job's media has become since: the page-image exchange names the count's sheet, so pages
// without a size of their own are pictured as they were counted, and the converter can take
// that count for them.
TEST_F(ConverterHandoffTest, KeptDocumentsArePicturedOnTheSheetOfTheirCount) {
  auto conversion = converter_.Start([](const std::string& name, const std::string&, const std::string&) {
    if (name.rfind("PRE", 0) == 0) return FakeConverter::Outputs{{"_pagescount.txt", "1"}, {"_pre_done_ok", "pre done"}};
    return FakeConverter::Outputs{{"_1.png", Picture(20, 20)}, {"_pagescount.txt", "1"}, {"_done", "done"}};
  });
  CJobInfo job;
  job.Datatype = u"RAW";
  job.RecalcEnable = 1;
  job.Instructions.ImagesEnable = 1;
  job.Instructions.ImagesType = 2;
  job.Instructions.ImagesSavePagesMaxCount = 1;
  job.PaperWidth = 2159;
  job.PaperLength = 2794;
  job.RecalcFromSpoolFile(SpoolCopy("PREsheet", "%!PS one page"));
  ASSERT_FALSE(job.RecountFailed);
  ASSERT_FALSE(job.Counted.empty());
  job.PaperWidth = 2100;
  job.PaperLength = 2970;
  CJobImageInfo images(u"guid", u"", 0);
  ASSERT_TRUE(images.Render(job));
  EXPECT_EQ((std::vector<int32_t>{1}), [&] {
    std::vector<int32_t> pages;
    for (const auto& [page, image] : images.Images) pages.push_back(page);
    return pages;
  }());
  std::string pictured;
  for (const std::string& name : converter_.Jobs())
    if (name.rfind("CNV", 0) == 0) pictured = name;
  ASSERT_FALSE(pictured.empty());
  const std::string sheet = "PaperWidth=2159\r\nPaperLength=2794\r\n";
  EXPECT_NE(std::string::npos, converter_.Ini("PREsheet").find(sheet)) << converter_.Ini("PREsheet");
  EXPECT_NE(std::string::npos, converter_.Ini(pictured).find(sheet)) << converter_.Ini(pictured);
}

// A recount whose job left its queue, or whose converter's beat stands still, takes its work
// back out of "in" at once and fails without a line of its own; the converter that takes no
// work is told once.
TEST_F(ConverterHandoffTest, ARecountNobodyWaitsForIsTakenBackFromTheConverter) {
  auto conversion = converter_.Start([](const std::string&, const std::string&, const std::string&) { return FakeConverter::Outputs{}; });
  CurrentConverterPolling().recountAttempts = 100000;  // the wait alone would not end
  std::filesystem::create_directories(env_ / "logs");
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(env_ / "logs")));
  auto lines = [](const std::u16string& text) {
    std::vector<std::u16string> events;
    CLogWriter().ReadEventLines(events, time(nullptr));
    int found = 0;
    for (const std::u16string& line : events) found += line.find(text) != std::u16string::npos;
    return found;
  };
  std::atomic<bool> left{false};
  {
    CJobInfo job;
    job.Datatype = u"RAW";
    const std::u16string copy = SpoolCopy("PREleft01", "%!PS");
    std::thread leaving([&] {
      for (int look = 0; look < 500 && !FakeConverter::List(converter_.In()).count("PREleft01"); ++look)
        std::this_thread::sleep_for(10ms);
      left = true;
    });
    job.RecalcFromSpoolFile(copy, [&] { return left.load(); });
    leaving.join();
    EXPECT_TRUE(job.RecountFailed);
    EXPECT_EQ(0u, FakeConverter::List(converter_.In()).size());
  }

  ConverterIdleBound() = 300ms;
  struct Reset {
    ~Reset() { ConverterIdleBound() = 20000ms; }
  } reset;
  WriteFile(converter_.Out() + kConverterBeatName, "");
  for (const char* name : {"PREidle01", "PREidle02"}) {
    CJobInfo job;
    job.Datatype = u"RAW";
    job.RecalcFromSpoolFile(SpoolCopy(name, "%!PS"));
    EXPECT_TRUE(job.RecountFailed) << name;
    EXPECT_FALSE(FakeConverter::List(converter_.In()).count(name)) << name;
    EXPECT_FALSE(ConverterRuns());
    EXPECT_EQ(u"the converter takes no work", ConverterAbsence());
  }
  EXPECT_EQ(1, lines(u"Converter takes no work\t"));
  EXPECT_EQ(0, lines(u"Recount failed"));
  // Its beat moves again: it takes work.
  std::filesystem::last_write_time(converter_.Out() + kConverterBeatName, std::filesystem::file_time_type::clock::now());
  EXPECT_TRUE(ConverterRuns());
}

TEST_F(ConverterHandoffTest, ATransformationGivesItsFileOrFailsCleanly) {
  auto conversion = converter_.Start([](const std::string& name, const std::string& data, const std::string&) {
    if (name == "TFMbad001") return FakeConverter::Outputs{{"_transform_done_error", "transform error"}};
    return FakeConverter::Outputs{{".transformed", "GREY:" + data}, {"_transform_done_ok", "transform done"}};
  });
  CJobInfo job;
  job.Instructions.WMEnable = 1;
  job.Instructions.WMText = u"Entw\u00fcrfe";
  {
    const std::u16string copy = SpoolCopy("TFMgood01", "%!PS data");
    Quorreth handoff(job.Instructions, copy, nullptr, 0);
    std::u16string transformed;
    ASSERT_EQ(1, handoff.MakeTransform(job, transformed));
    EXPECT_EQ(converter_.Out() + "TFMgood01.transformed", WideToUtf8NoThrow(transformed));
    EXPECT_EQ("GREY:%!PS data", FakeConverter::Read(WideToUtf8NoThrow(transformed)));
    EXPECT_EQ(std::set<std::string>{"TFMgood01"}, FakeConverter::List(converter_.In()));
    EXPECT_EQ(std::set<std::string>{"TFMgood01.transformed"}, FakeConverter::List(converter_.Out()));
  }
  {
    const std::u16string copy = SpoolCopy("TFMbad001", "%!PS data");
    Quorreth handoff(job.Instructions, copy, nullptr, 0);
    std::u16string transformed;
    EXPECT_EQ(0, handoff.MakeTransform(job, transformed));
    EXPECT_EQ(0u, FakeConverter::List(converter_.In()).count("TFMbad001.ini"));
    EXPECT_EQ(0u, FakeConverter::List(converter_.In()).count("TFMbad001_watermark.txt"));
    EXPECT_EQ(0u, FakeConverter::List(converter_.Out()).count("TFMbad001_transform_done_error"));
  }
  {
    // Success, but neither watermark nor grey asked: nothing to print.
    CJobInfo plain;
    const std::u16string copy = SpoolCopy("TFMplain1", "%!PS data");
    Quorreth handoff(plain.Instructions, copy, nullptr, 0);
    std::u16string transformed;
    EXPECT_EQ(0, handoff.MakeTransform(plain, transformed));
  }
}

TEST_F(ConverterHandoffTest, TheWatermarkTextGoesInTheAnsiCodePage) {
  // The converter reads the text file before it answers.
  std::string seen;
  auto conversion = converter_.Start([&](const std::string& name, const std::string&, const std::string&) {
    seen = FakeConverter::Read(converter_.In() + name + "_watermark.txt");
    return FakeConverter::Outputs{{"_transform_done_error", "x"}};
  });
  CJobInfo job;
  job.Instructions.WMEnable = 1;
  job.Instructions.WMText = u"Entw\u00fcrfe";
  Quorreth handoff(job.Instructions, SpoolCopy("TFMtext01", "x"), nullptr, 0);
  std::u16string transformed;
  EXPECT_EQ(0, handoff.MakeTransform(job, transformed));
  converter_.Stop();
  EXPECT_EQ("Entw\xfcrfe", seen);
}

}  // namespace
