// The count's filter run with CUPS's real filters: a document laid out in the run's own folder,
// and runs that meet a bound (a text that expands to 200,000 pages, a JPEG whose header claims
// 65000 x 65000 pixels) or a stop, each ended with every filter it started.
#include "Grisholt/DocumentFilters.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Grisholt/tests/FilterProcesses.h"
#include "platform/text/CharsetConvert.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPpd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DocumentFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/cupsfilter", X_OK) != 0 || access(kPpd, R_OK) != 0)
      GTEST_SKIP() << "cupsfilter and the generic PDF PPD are not installed";
    setup_.ppd = kPpd;
    temp_ = WideToUtf8NoThrow(GetTempDirectory());
    ASSERT_FALSE(temp_.empty());
  }
  void TearDown() override { CurrentCountFilterBounds() = CountFilterBounds{}; }

  std::u16string Write(const std::string& name, const std::string& data) {
    const std::string path = env_ / name;
    std::ofstream(path, std::ios::binary) << data;
    return Utf8ToWide(path);
  }
  // A text of form feeds only: 200,000 pages from 200 KB.
  std::u16string Expanding() { return Write("pages.txt", "x" + std::string(200000, '\f')); }
  // A small JPEG whose header claims 65000 x 65000 pixels.
  std::u16string Bomb() {
    const std::string real = env_ / "real.jpg";
    EXPECT_EQ(0, system(("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeg -g120x90 -r72 -sOutputFile=" + real +
                         " -c '1 0 0 setrgbcolor 0 0 60 90 rectfill showpage'")
                            .c_str()));
    std::string data = Read(real);
    const size_t sof = data.find("\xFF\xC0");
    EXPECT_NE(std::string::npos, sof);
    if (sof != std::string::npos)
      for (size_t at : {sof + 5, sof + 7}) data[at] = static_cast<char>(0xFD), data[at + 1] = static_cast<char>(0xE8);
    return Write("bomb.jpg", data);
  }
  // Whatever a run left in the private temporary folder besides its result.
  std::vector<std::string> RunFolders() {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp_))
      if (entry.path().filename().string().rfind("count-", 0) == 0) left.push_back(entry.path());
    return left;
  }

  ConnectorEnvironment env_;
  JobFilterSetup setup_;
  std::string temp_;
};

TEST_F(DocumentFiltersTest, ADocumentIsLaidOutInTheRunsOwnFolderAndNothingIsLeft) {
  std::string text;
  for (int line = 1; line <= 150; ++line) text += "line " + std::to_string(line) + " of the notes\n";
  setup_.options = {{"page-set", "odd"}, {"number-up", "2"}};
  const FilterRun run = FilterToPdf(Write("notes.txt", text), "text/plain", setup_, 64ull << 20);
  ASSERT_EQ(FilterEnd::kDone, run.end);
  const std::string pdf = WideToUtf8NoThrow(run.pdf);
  EXPECT_EQ(temp_ + "/PRE", pdf.substr(0, temp_.size() + 4));
  // A PDF, behind the printer's job-control head where its PPD has one.
  EXPECT_LT(Read(pdf).find("%PDF"), 4096u);
  // The filters' files were in the run's folder (counted there), which went with the run.
  EXPECT_GT(run.diskBytes, 0u);
  EXPECT_TRUE(RunFolders().empty());
  EXPECT_EQ(0, CountFiltersRunning());
  unlink(pdf.c_str());
}

// Each bound ends its run with its own end, within the bound (the disk as measured, memory as
// the filters' own limit allows), and leaves no filter and no file behind.
TEST_F(DocumentFiltersTest, ABoundEndsTheRunAndSaysWhich) {
  struct Case {
    const char* name;
    bool bomb;
    CountFilterBounds bounds;
    uint64_t disk;
    std::vector<FilterEnd> ends;
  };
  const std::vector<Case> cases = {
      // The filters copy the 58 MB the text expands to into their temporary folder: the run's
      // measure ends it, before any file reaches its file-size limit.
      {"disk", false, {768ull << 20, 1024ull << 20, 300, 2}, 16ull << 20, {FilterEnd::kDiskBound}},
      // The image filter takes gigabytes for the claimed picture, in memory and in its
      // temporary folder.
      {"bomb", true, {768ull << 20, 256ull << 20, 300, 2}, 64ull << 20, {FilterEnd::kDiskBound, FilterEnd::kMemoryBound}},
      // The page filter holds the 200,000 pages in memory: the run's measure ends it, before the
      // filter's address space reaches its limit.
      {"memory", false, {768ull << 20, 128ull << 20, 300, 2}, 768ull << 20, {FilterEnd::kMemoryBound}},
      {"time", false, {768ull << 20, 1024ull << 20, 2, 2}, 768ull << 20, {FilterEnd::kTimeBound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentCountFilterBounds() = c.bounds;
    const auto start = std::chrono::steady_clock::now();
    const FilterRun run = c.bomb ? FilterToPdf(Bomb(), "image/jpeg", setup_, c.disk)
                                 : FilterToPdf(Expanding(), "text/plain", setup_, c.disk);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(c.ends.end(), std::find(c.ends.begin(), c.ends.end(), run.end)) << static_cast<int>(run.end);
    // Which bound: the run's own measure, not a filter failing at its limit (which a broken
    // measure would leave to end the run).
    if (std::string(c.name) == "disk" || std::string(c.name) == "memory") {
      EXPECT_FALSE(run.atLimit);
    }
    EXPECT_TRUE(run.pdf.empty());
    EXPECT_LT(took, 120s);
    std::printf("%s: end %d%s in %.1f s, disk %.1f MB, memory %.1f MB\n", c.name, static_cast<int>(run.end),
                run.atLimit ? " at a filter's limit" : "",
                std::chrono::duration<double>(took).count(), run.diskBytes / 1048576.0, run.memoryBytes / 1048576.0);
    // Measured every tenth of a second: what grew in the last one shows.
    EXPECT_LE(run.diskBytes, c.disk + (32ull << 20));
    // Each filter's address space is held to twice the bound.
    EXPECT_LE(run.memoryBytes, 2 * c.bounds.memoryBytes);
    EXPECT_TRUE(RunFolders().empty());
    EXPECT_EQ(0, CountFiltersRunning());
  }
}

TEST_F(DocumentFiltersTest, AStopEndsTheRunWithEveryFilterAtOnce) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(1500ms);
    running = CountFiltersRunning();
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const FilterRun run = FilterToPdf(Expanding(), "text/plain", setup_, 768ull << 20, [&] { return stop.load(); });
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(FilterEnd::kStopped, run.end);
  EXPECT_GE(running.load(), 1);
  EXPECT_LT(took, 20s);  // the stop, not the 300 s bound
  EXPECT_EQ(0, CountFiltersRunning());
  EXPECT_TRUE(RunFolders().empty());
}

}  // namespace
