#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterLog.h"
#include "QuorrethTestSupport.h"

namespace {

class ConvertJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder_ / "in");
    std::filesystem::create_directory(folder_ / "out");
  }
  void Settings(const std::string& lines) { WriteWholeFile(folder_ / "settings.ini", "[Settings]\n" + lines); }
  void JobIni(const std::string& name, const std::string& lines) {
    WriteWholeFile(folder_ / ("in/" + name + ".ini"), "[Settings]\n" + lines);
  }
  std::string In(const std::string& name) { return folder_ / ("in/" + name); }

  TestFolder folder_;
};

TEST_F(ConvertJobTest, DefaultsWithoutEitherFile) {
  CConvertJob job(folder_.path(), In("CNVjob.tmp"));
  const ConvertSettings& s = job.Settings();
  EXPECT_FALSE(s.ConvertEnable);
  EXPECT_EQ(s.Type, 0);
  EXPECT_EQ(s.PagesMaxCount, 10);
  EXPECT_EQ(s.Quality, 80);
  EXPECT_EQ(s.LongPixelLength, 80);
  EXPECT_EQ(s.DeleteSeconds, 900);
  EXPECT_EQ(s.WaitSeconds, 30);
  EXPECT_EQ(s.WMGrayLevel, u"0.8");
  EXPECT_EQ(s.WMFontSize, 12);
  EXPECT_EQ(s.WMFontType, u"Helvetica");
  EXPECT_EQ(s.WMBottomOffset, 20);
  EXPECT_EQ(job.Name(), "CNVjob.tmp");
  EXPECT_EQ(job.PagesCountPath(), folder_ / "out/CNVjob.tmp_pagescount.txt");
  EXPECT_EQ(job.PaperSizePath(), folder_ / "out/CNVjob.tmp_papersize.txt");
  EXPECT_EQ(job.ColorCoveragePath(), folder_ / "out/CNVjob.tmp_colorcoverage.txt");
}

// The service-wide file beside the program (the build tree, a test) comes first; without one
// the converter reads the installed configuration.
TEST_F(ConvertJobTest, ServiceWideFileBesideTheProgramElseInEtc) {
  EXPECT_EQ(ConverterSettingsPath(folder_.path()), "/etc/velmora/quorreth/settings.ini");
  Settings("DeleteSeconds=60\n");
  EXPECT_EQ(ConverterSettingsPath(folder_.path()), folder_ / "settings.ini");
  EXPECT_EQ(CConvertJob(folder_.path()).Settings().DeleteSeconds, 60);
}

// By default as many interpreters run at once as the processors the service may run on: a
// service confined to one processor of a larger machine runs one.
TEST_F(ConvertJobTest, InterpretersDefaultToTheProcessorsOfTheServicesCpuSet) {
  cpu_set_t own, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &one);
      break;
    }
  EXPECT_EQ(ConverterLimits::Load(folder_.path()).interpreters, CPU_COUNT(&own));
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int confined = ConverterLimits::Load(folder_.path()).interpreters;
  sched_setaffinity(0, sizeof own, &own);
  EXPECT_EQ(confined, 1);
}

// Carried keys keep the service-wide value when the job's file lacks them; the others fall
// back to their fixed defaults.
TEST_F(ConvertJobTest, JobFileOverridesKeyByKey) {
  Settings("IsLog=1\nWMEnable=1\nWaitSeconds=45\nDeleteSeconds=60\nType=2\nQuality=50\n");
  JobIni("CNVjob.tmp", "Quality=70\n");
  CConvertJob job(folder_.path(), In("CNVjob.tmp"));
  EXPECT_FALSE(job.Settings().IsLog);
  EXPECT_TRUE(job.Settings().WMEnable);
  EXPECT_EQ(job.Settings().Type, 2);
  EXPECT_EQ(job.Settings().WaitSeconds, 30);
  EXPECT_EQ(job.Settings().DeleteSeconds, 900);
  EXPECT_EQ(job.Settings().Quality, 70);

  CConvertJob cleanup(folder_.path());
  EXPECT_EQ(cleanup.Settings().DeleteSeconds, 60);
  EXPECT_TRUE(cleanup.Settings().IsLog);
}

TEST_F(ConvertJobTest, AcceptedValues) {
  struct Case {
    std::string line;
    std::function<bool(const ConvertSettings&)> expect;
  } cases[] = {
      {"WaitSeconds=5", [](auto& s) { return s.WaitSeconds == 10; }},
      {"WaitSeconds=61", [](auto& s) { return s.WaitSeconds == 60; }},
      {"WMGrayLevel=1", [](auto& s) { return s.WMGrayLevel == u"1"; }},
      {"WMGrayLevel=0", [](auto& s) { return s.WMGrayLevel == u"0.8"; }},
      {"WMGrayLevel=-0.5", [](auto& s) { return s.WMGrayLevel == u"0.8"; }},
      {"WMGrayLevel=0.5x", [](auto& s) { return s.WMGrayLevel == u"0.5x"; }},
      {"WMGrayLevel=abc", [](auto& s) { return s.WMGrayLevel == u"0.8"; }},
      {"WMFontType=helvetica", [](auto& s) { return s.WMFontType == u"Helvetica"; }},
      {"WMFontType=Times", [](auto& s) { return s.WMFontType == u"Times"; }},
      {"WMFontSize=101", [](auto& s) { return s.WMFontSize == 12; }},
      {"WMFontSize=100", [](auto& s) { return s.WMFontSize == 100; }},
      {"WMBottomOffset=-1", [](auto& s) { return s.WMBottomOffset == 20; }},
      {"WMBottomOffset=100000", [](auto& s) { return s.WMBottomOffset == 100000; }},
      {"WMLeftOffset=100001", [](auto& s) { return s.WMLeftOffset == 20; }},
      {"GrayEnable=2", [](auto& s) { return !s.GrayEnable; }},
      {"GrayEnable=1", [](auto& s) { return s.GrayEnable; }},
      {"Type=-3", [](auto& s) { return s.Type == -3; }},
  };
  for (const Case& c : cases) {
    JobIni("TFMjob.tmp", c.line + "\n");
    CConvertJob job(folder_.path(), In("TFMjob.tmp"));
    EXPECT_TRUE(c.expect(job.Settings())) << c.line;
  }
}

TEST_F(ConvertJobTest, KindFromPrefixThenSwitches) {
  struct Case {
    std::string name;
    std::string ini;
    ConvertJobKind kind;
  } cases[] = {
      {"CNV1A.tmp", "WMEnable=1", ConvertJobKind::Conversion},
      {"PRE1A.tmp", "", ConvertJobKind::PreCalculation},
      {"TFM1A.tmp", "", ConvertJobKind::Transform},
      {"cnvjob", "", ConvertJobKind::None},
      {"job1", "GrayEnable=1", ConvertJobKind::Transform},
      {"job2", "WMEnable=1", ConvertJobKind::Transform},
      {"job3", "PreEnable=1\nConvertEnable=1", ConvertJobKind::None},
  };
  for (const Case& c : cases) {
    JobIni(c.name, c.ini + "\n");
    EXPECT_EQ(CConvertJob(folder_.path(), In(c.name)).Kind(), c.kind) << c.name;
  }
}

TEST_F(ConvertJobTest, CompanionsAndNameShapes) {
  EXPECT_TRUE(IsCompanionFileName("CNV1.tmp.ini"));
  EXPECT_TRUE(IsCompanionFileName("CNV1.tmp_watermark.txt"));
  EXPECT_TRUE(IsCompanionFileName("CNVa.ini.bak"));
  EXPECT_FALSE(IsCompanionFileName("CNV1A2B.tmp"));
  EXPECT_TRUE(IsJobFileNameShape("CNV1A2B.tmp"));
  EXPECT_TRUE(IsJobFileNameShape("TFM{0A}-x.tmp"));
  for (const char* bad : {"", ".hidden", "a b", "x/y", "a\nb", "naïve"}) EXPECT_FALSE(IsJobFileNameShape(bad)) << bad;
  EXPECT_FALSE(IsJobFileNameShape(std::string(201, 'A')));
}

TEST_F(ConvertJobTest, MarkersSayDoneOnlyOnSuccess) {
  CConvertJob job(folder_.path(), In("CNVm.tmp"));
  struct Case {
    std::function<bool()> write;
    std::string file, text;
  } cases[] = {
      {[&] { return job.WriteDoneMarker(true); }, "CNVm.tmp_done", "done"},
      {[&] { return job.WritePreMarker(true); }, "CNVm.tmp_pre_done_ok", "pre done"},
      {[&] { return job.WritePreMarker(false); }, "CNVm.tmp_pre_done_error", "pre error"},
      {[&] { return job.WriteTransformMarker(true); }, "CNVm.tmp_transform_done_ok", "transform done"},
      {[&] { return job.WriteTransformMarker(false); }, "CNVm.tmp_transform_done_error", "transform error"},
      {[&] { return job.WriteDoneMarker(false); }, "CNVm.tmp_done", "error"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.write()) << c.file;
    EXPECT_EQ(ReadWholeFile(folder_ / ("out/" + c.file)), c.text) << c.file;
  }
}

// A result written from files: the ranges asked for, and nothing at all when a source ends
// short or the filling fails (an earlier result stays as it was).
TEST_F(ConvertJobTest, ResultsCopiedFromFilesAreWholeOrNothing) {
  std::string source(200000, 'a');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
  WriteWholeFile(folder_ / "source", source);
  int from = open((folder_ / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  CConvertJob job(folder_.path(), In("TFMc.tmp"));
  struct Case {
    uint64_t offset, length;
    bool ok;
    std::string expected;
  } cases[] = {
      {0, UINT64_MAX, true, source},
      {70000, 65536 + 3, true, source.substr(70000, 65539)},
      {199990, UINT64_MAX, true, source.substr(199990)},
      {0, 0, true, ""},
      {199990, 11, false, "earlier"},  // one byte past the end
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(job.WriteResult(".transformed", "earlier"));
    EXPECT_EQ(job.WriteResultWith(".transformed", [&](int to) { return CopyFileBytes(from, c.offset, c.length, to); }),
              c.ok)
        << c.offset;
    EXPECT_EQ(ReadWholeFile(folder_ / "out/TFMc.tmp.transformed"), c.expected) << c.offset;
  }
  close(from);
  // No half-written file is left aside.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "out"), {}), 1);
}

TEST_F(ConvertJobTest, SpoolFileIsOpenedOnlyAsARegularFile) {
  WriteWholeFile(folder_ / "elsewhere", "secret");
  std::filesystem::create_symlink(folder_ / "elsewhere", In("CNVlink.tmp"));
  EXPECT_EQ(CConvertJob(folder_.path(), In("CNVlink.tmp")).OpenInFile(), -1);
  WriteWholeFile(In("CNVreal.tmp"), "data");
  int fd = CConvertJob(folder_.path(), In("CNVreal.tmp")).OpenInFile();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

std::u16string FromLittleEndian(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return text;
}

TEST_F(ConvertJobTest, LogFileFormat) {
  WriteLogLine(folder_.path(), u"first\r\nline");
  WriteLogLine(folder_.path(), u"lone\nfeed");
  WriteLogLine(folder_.path(), std::u16string(2000, u'x'));
  std::u16string text = FromLittleEndian(ReadWholeFile(folder_ / "log.txt"));
  std::u16string header = u"\uFEFFQuorvane Log File\r\n" + std::u16string(50, u'=') + u"\r\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  std::u16string rest = text.substr(header.size());
  // "YYYY-MM-DD hh:mm:ss\t" is 20 units.
  size_t first = rest.find(u"\r\n");
  EXPECT_EQ(rest.substr(19, first - 19), u"\tfirstline");
  size_t second = rest.find(u"\r\n", first + 2);
  EXPECT_EQ(rest.substr(first + 2 + 19, second - first - 2 - 19), u"\tlone\nfeed");
  size_t third = rest.find(u"\r\n", second + 2);
  EXPECT_EQ(third - (second + 2 + 20), 1024u);
  EXPECT_EQ(rest.size(), third + 2);
}

}  // namespace
