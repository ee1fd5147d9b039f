// Test support of the converter: a converter folder per test, files dropped into it, and
// steps that run the fake interpreter as a real child process through the runner.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConvertSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "platform/tests/helper/ProcessGone.h"
#include "platform/tests/helper/TestFolders.h"

inline const std::string kFakeInterpreter = VELMORA_SOURCE_DIR "/Quorreth/tests/fake-interpreter.sh";

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The start of a PWG raster page as Ghostscript's "pwgraster" device writes it (big-endian):
// the stream's sync word when `first`, then the page's header, here for 8-bit chunky sRGB
// unless `bitsPerColor` or `colorSpace` say otherwise.
inline std::string RasterPageHead(bool first, uint32_t width, uint32_t height, uint32_t mediaWidthPt,
                                  uint32_t mediaHeightPt, uint32_t bitsPerColor = 8, uint32_t colorSpace = 19) {
  std::string head(1796, '\0');
  std::memcpy(head.data(), "PwgRaster", 9);
  auto put = [&](size_t field, uint32_t value) {
    for (int i = 0; i < 4; ++i) head[256 + 4 * field + static_cast<size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  };
  put(5, 100);
  put(6, 100);
  put(24, mediaWidthPt);
  put(25, mediaHeightPt);
  put(29, width);
  put(30, height);
  put(32, bitsPerColor);
  put(33, bitsPerColor * 3);
  put(34, width * bitsPerColor * 3 / 8);
  put(36, colorSpace);
  put(41, 3);
  return (first ? std::string("RaS2") : std::string()) + head;
}

// `rows` rows of a raster page, all of `width` pixels of one colour (three bytes), compressed as
// the device writes them: at most 256 rows to a repeat, at most 128 pixels to a run.
inline std::string RasterRowsOf(uint32_t width, uint32_t rows, const std::string& pixel) {
  std::string line;
  for (uint32_t left = width; left > 0;) {
    uint32_t run = std::min<uint32_t>(left, 128);
    line += static_cast<char>(run - 1);
    line += pixel;
    left -= run;
  }
  std::string out;
  for (uint32_t left = rows; left > 0;) {
    uint32_t same = std::min<uint32_t>(left, 256);
    out += static_cast<char>(same - 1);
    out += line;
    left -= same;
  }
  return out;
}

// Whether the converter's temporary folder holds nothing of a job: no work folder, no file;
// only the service's records of answered jobs.
inline bool TempHoldsNoJobFiles(const std::string& temp) {
  for (const auto& entry : std::filesystem::directory_iterator(temp))
    if (!entry.path().filename().string().starts_with(".answered-")) return false;
  return true;
}

// The test programs ignore SIGPIPE as the converter does: a reader that gave up fails a write.
inline const bool kSigpipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Polls the condition every 10 ms until it holds; the limit is only there so that a broken
// build ends, generous for a loaded machine.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every step runs the fake interpreter once; the calls are recorded as "<step> <name>".
class FakeInterpreterSteps : public IConvertSteps {
 public:
  bool PreCalculate(CConvertJob& job, ConvertStepContext& c) override {
    return Run("pre", job, job.PagesCountPath(), c);
  }
  bool Pages(CConvertJob& job, ConvertStepContext& c, bool coverage, bool images) override {
    bool ok = job.MakeWorkFolder() && Run("render", job, job.WorkFolder() + "/" + job.Name() + "_1.render", c);
    if (coverage) ok = Run("coverage", job, job.ColorCoveragePath(), c) && ok;
    if (images) ok = Run("images", job, job.OutFolder() + "/" + job.Name() + "_1.png", c) && ok;
    return ok;
  }
  bool Transform(CConvertJob& job, ConvertStepContext& c) override {
    return Run("transform", job, job.OutFolder() + "/" + job.Name() + ".transformed", c);
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t CallCount(const std::string& call) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }
  // The most interpreters that ran at one time.
  int MostAtOnce() {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

 private:
  bool Run(const std::string& step, CConvertJob& job, const std::string& out, ConvertStepContext& c) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(step + " " + job.Name());
      mostAtOnce_ = std::max(mostAtOnce_, ++running_);
    }
    std::string output;
    int rc = c.runner.RunConsoleProgram("/bin/sh", {"sh", kFakeInterpreter, step, job.InPath(), out}, output,
                                        job.Settings().WaitSeconds, c.abort);
    std::lock_guard lock(mutex_);
    --running_;
    return rc == 0;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  int running_ = 0;
  int mostAtOnce_ = 0;
};
