#include "Quorreth/GhostscriptSteps.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/PageImage.h"
#include "Quorreth/PaperSize.h"
#include "QuorrethTestSupport.h"
#include "CpuBurners.h"
#include "RunningInterpreters.h"
#include "SpoolFixtures.h"

namespace {

const std::string kUel = "\x1b%-12345X";

// The size a picture file decodes to, by its own library; 0 x 0 when it does not decode.
std::pair<int, int> DecodedSize(const std::string& path, int imageType) {
  switch (imageType) {
    case 0: {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) return {0, 0};
      jpeg_decompress_struct cinfo{};
      jpeg_error_mgr error{};
      cinfo.err = jpeg_std_error(&error);
      jpeg_create_decompress(&cinfo);
      jpeg_stdio_src(&cinfo, f);
      jpeg_read_header(&cinfo, TRUE);
      jpeg_start_decompress(&cinfo);
      std::vector<JSAMPLE> row(cinfo.output_width * static_cast<size_t>(cinfo.output_components));
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&cinfo, &p, 1);
      }
      std::pair<int, int> size{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
      jpeg_finish_decompress(&cinfo);
      jpeg_destroy_decompress(&cinfo);
      std::fclose(f);
      return size;
    }
    case 1: {
      int error = 0;
      GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
      if (!gif) return {0, 0};
      std::pair<int, int> size{0, 0};
      if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) size = {gif->SWidth, gif->SHeight};
      DGifCloseFile(gif, &error);
      return size;
    }
    case 2: {
      RgbImage image;
      return LoadPng(path, image) ? std::pair{image.width, image.height} : std::pair{0, 0};
    }
    default: {
      TIFF* tiff = TIFFOpen(path.c_str(), "r");
      if (!tiff) return {0, 0};
      uint32_t w = 0, h = 0;
      TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
      std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
      bool ok = TIFFReadRGBAImage(tiff, w, h, raster.data(), 0) != 0;
      TIFFClose(tiff);
      return ok ? std::pair{static_cast<int>(w), static_cast<int>(h)} : std::pair{0, 0};
    }
  }
}

class GhostscriptStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"in", "out", "temp"}) std::filesystem::create_directory(folder_ / sub);
    setenv("STANDIN_LOG", (folder_ / "standin.log").c_str(), 1);
    Settings("");
  }
  void TearDown() override {
    unsetenv("STANDIN_LOG");
    unsetenv("STANDIN_SOURCE");
  }

  // The lines come first: the first of two equal keys counts.
  void Settings(const std::string& lines) {
    WriteWholeFile(folder_ / "settings.ini",
                   "[Settings]\n" + lines + "GhostPclPath=" + kStandIn + "\nGhostXpsPath=" + kStandIn + "\n");
  }
  // The file dropped into "in" under the job's name, with the job's own settings.
  std::string Drop(const std::string& name, const std::string& file, const std::string& lines = "") {
    std::string path = folder_ / ("in/" + name);
    WriteWholeFile(path, ReadWholeFile(file));
    WriteWholeFile(path + ".ini", "[Settings]\nIsLog=1\n" + lines);
    return path;
  }
  std::string Out(const std::string& name) { return ReadWholeFile(folder_ / ("out/" + name)); }
  std::string Log() {
    std::string text;
    for (char c : ReadWholeFile(folder_ / "log.txt"))
      if (c != '\0') text += c;
    return text;
  }
  // The pages of a file as Ghostscript renders them at 20 dots per inch.
  std::vector<RgbImage> Render(const std::string& file) {
    std::string pattern = folder_ / "check_%d.png";
    std::string output;
    CInterpreterRunner runner;
    EXPECT_EQ(runner.RunConsoleProgram("/usr/bin/gs",
                                       {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-r20", "-sDEVICE=png16m",
                                        "-sOutputFile=" + pattern, file},
                                       output, 60, nullptr),
              0)
        << output;
    std::vector<RgbImage> pages;
    for (int n = 1;; ++n) {
      RgbImage image;
      std::string page = folder_ / ("check_" + std::to_string(n) + ".png");
      if (!LoadPng(page, image)) break;
      unlink(page.c_str());
      pages.push_back(std::move(image));
    }
    return pages;
  }

  TestFolder folder_;
  SpoolFixtures fixtures_{folder_.path()};
  // The stand-in interpreter is told through these what to do.
  CInterpreterRunner runner_{std::chrono::seconds(1), {"STANDIN_LOG", "STANDIN_SOURCE"}};
  ConvertStepContext context_{runner_, nullptr};
};

// The marks of both pages reach 540 x 800 points: 190.50 x 282.22 mm. The pages are A4: the
// first line, the one the connector charges, is the page's own paper.
const std::string kMeasuredPaper =
    "A4 Sheet\r\nA4 Sheet\r\nFolio\r\nLegal\r\nA4 small sheet\r\nGerman Std Fanfold\r\n";

TEST_F(GhostscriptStepsTest, PageCountPaperAndCopiesInEveryFormat) {
  struct Case {
    std::string device, language, pjl, count, paper;
  } cases[] = {
      {"", "", "", "2", kMeasuredPaper},
      {"", "POSTSCRIPT", "@PJL SET QTY=3\r\n@PJL SET PAPER=A4\r\n", "6", kMeasuredPaper},
      {"pdfwrite", "", "", "2", kMeasuredPaper},
      {"pdfwrite", "PDF", "@PJL SET QTY=2\r\n@PJL SET PAPER=EXECUTIVE\r\n", "4", kMeasuredPaper},
      // The pages' own A4 stands over the PJL paper.
      {"ljet4", "PCL", "@PJL SET QTY = 2\r\n@PJL SET PAPER=LETTER\r\n", "4", kMeasuredPaper},
      {"pxlcolor", "PCLXL", "", "2", kMeasuredPaper},
      {"xpswrite", "", "", "2", kMeasuredPaper},
      {"xpswrite", "XPS", "@PJL SET QTY=5000\r\n", std::to_string(2 * kMaxPjlQuantity), kMeasuredPaper},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "PRE" + std::to_string(n++);
    std::string made = fixtures_.Make(name + "_src", c.device, kTwoPages);
    setenv("STANDIN_SOURCE", (folder_ / (name + "_src.ps")).c_str(), 1);
    std::string file = c.language.empty() ? made : fixtures_.Wrap(name + "_pjl", made, c.language, c.pjl);
    CConvertJob job(folder_.path(), Drop(name, file));
    CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
    EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.device << " " << c.language;
    EXPECT_EQ(Out(name + "_pagescount.txt"), c.count) << c.device << " " << c.language;
    EXPECT_EQ(Out(name + "_papersize.txt"), c.paper) << c.device << " " << c.language;
  }
  // The stand-in read the PCL, PCL XL and XPS jobs: Ghostscript has no reader for them.
  std::string log = ReadWholeFile(folder_ / "standin.log");
  for (const char* job : {"PRE4", "PRE5", "PRE6", "PRE7"}) EXPECT_NE(log.find(job), std::string::npos) << job;
  EXPECT_EQ(log.find("PRE0"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// Bounding-box lines and pages a document writes where it can (printed, to its standard
// output and error, to its own output file) count for nothing.
TEST_F(GhostscriptStepsTest, WhatADocumentWritesDoesNotCount) {
  std::string fake = "(%%HiResBoundingBox: 0 0 100 100\\n)";
  std::string pages = "(P4\\n1 1\\n\\000P4\\n1 1\\n\\000)";
  std::string program =
      "%!PS\n" + fake + " print " + fake + " (%stderr) (w) file exch writestring\n" + fake + " print " + fake +
      " print\n" + pages + " print " + pages + " (%stdout) (w) file exch writestring\n" +
      "{ currentpagedevice /OutputFile get (w) file dup " + pages + " writestring closefile } stopped pop\n" +
      kTwoPages.substr(kTwoPages.find('\n') + 1);
  std::string file = fixtures_.Make("fake", "", program);
  CConvertJob job(folder_.path(), Drop("PREfake", file));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_EQ(Out("PREfake_pagescount.txt"), "2");
  EXPECT_EQ(Out("PREfake_papersize.txt"), kMeasuredPaper);
}

TEST_F(GhostscriptStepsTest, MissingInterpreterRefusesItsFormats) {
  Settings("GhostPclPath=" + (folder_ / "no-such-gpcl6") + "\n");
  std::string file = fixtures_.Wrap("pcl", fixtures_.Make("pcl", "ljet4", kTwoPages), "PCL", "@PJL SET PAPER=A4\r\n");
  std::string path = Drop("CNVpcl", file, "Type=1\n");
  CConvertJob job(folder_.path(), path);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_FALSE(steps.PreCalculate(job, context_));
  EXPECT_FALSE(Exists(folder_ / "out/CNVpcl_pagescount.txt"));
  EXPECT_FALSE(Exists(folder_ / "out/CNVpcl_papersize.txt"));
  // Not counted, so not rendered either.
  EXPECT_FALSE(steps.Pages(job, context_, false, true));
  EXPECT_NE(Log().find("Calculating PCL file " + path + " ERROR (-1)"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Converting PCL file "), std::string::npos) << Log();
}

TEST_F(GhostscriptStepsTest, UnknownFormatRunsNothing) {
  std::string path = folder_ / "zjs";
  WriteWholeFile(path, kUel + "@PJL ENTER LANGUAGE=ZJS\r\nJZJZ\x01\x02");
  CConvertJob job(folder_.path(), Drop("PREzjs", path));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_FALSE(steps.PreCalculate(job, context_));
  EXPECT_FALSE(steps.Pages(job, context_, true, false));
  EXPECT_FALSE(Exists(folder_ / "out/PREzjs_pagescount.txt"));
  EXPECT_FALSE(Exists(folder_ / "out/PREzjs_papersize.txt"));
}

// Solid pages of known colours; the coverage covers every page, not only those that become
// page images.
TEST_F(GhostscriptStepsTest, CoverageOfSolidPagesForTheWholeJob) {
  std::string program =
      "%!PS\n<< /PageSize [200 300] >> setpagedevice\n"
      "/page { setrgbcolor 0 0 200 300 rectfill showpage } def\n"
      "0 0 0 page 0 1 1 page 1 1 1 page 1 0 0 page\n";
  std::string file = fixtures_.Make("solid", "pdfwrite", program);
  CConvertJob job(folder_.path(), Drop("CNVsolid", file, "Type=3\nPagesMaxCount=2\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  // Black 100; cyan 100 with gray 29.8; white blank; red magenta and yellow 100, gray 69.8.
  EXPECT_EQ(Out("CNVsolid_colorcoverage.txt"),
            "[Params]\r\npages=4\r\nblack=25.00\r\ncyan=25.00\r\nmagenta=25.00\r\nyellow=25.00\r\ngray=49.90\r\n"
            "empty=3");
  EXPECT_FALSE(Exists(folder_ / ("out/CNVsolid_1.jpg")));
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// The coverage file's value of a key; -1 when missing.
double CoverageValue(const std::string& text, const std::string& key) {
  size_t at = text.find("\r\n" + key + "=");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 3);
}

// Colour is told from ink: black drawn as CMYK black, or a grey in any colour space, leaves no
// cyan, magenta or yellow, in PostScript as in PDF; any real colour does.
TEST_F(GhostscriptStepsTest, ColourFromInkKeepsBlackBlack) {
  struct Case {
    std::string colour;
    bool coloured;
  } cases[] = {
      {"0 0 0 1 setcmykcolor", false},      {"0.5 0.5 0.5 setrgbcolor", false}, {"0.3 setgray", false},
      {"0 0 0 0.4 setcmykcolor", false},    {"1 0 0 setrgbcolor", true},         {"0 0 0.3 0 setcmykcolor", true},
      {"0.5 0.5 0.52 setrgbcolor", true},
      // Rich black prints black, whatever inks make it.
      {"1 1 1 1 setcmykcolor", false},      {"0.6 0.4 0.4 1 setcmykcolor", false},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  int n = 0;
  for (const Case& c : cases) {
    for (const char* device : {"", "pdfwrite"}) {
      std::string name = "PREink" + std::to_string(n++);
      std::string file = fixtures_.Make(name, device,
                                        "%!PS\n<< /PageSize [200 200] >> setpagedevice " + c.colour +
                                            " 0 0 100 200 rectfill showpage\n");
      CConvertJob job(folder_.path(), Drop(name, file));
      EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.colour;
      std::string text = Out(name + "_colorcoverage.txt");
      double colour = CoverageValue(text, "cyan") + CoverageValue(text, "magenta") + CoverageValue(text, "yellow");
      EXPECT_EQ(colour > 0, c.coloured) << c.colour << " " << device << "\n" << text;
      if (!c.coloured) {
        EXPECT_GT(CoverageValue(text, "black"), 0) << c.colour << " " << device;
      }
    }
  }
  // PCL XL pages (read by the stand-in) are measured row by row as they come, alike.
  for (const Case& c : {cases[1], cases[4]}) {
    std::string name = "PREinkxl" + std::to_string(n++);
    std::string program =
        "%!PS\n<< /PageSize [200 200] >> setpagedevice " + c.colour + " 0 0 100 200 rectfill showpage\n";
    std::string file = fixtures_.Make(name, "pxlcolor", program);
    setenv("STANDIN_SOURCE", (folder_ / (name + ".ps")).c_str(), 1);
    CConvertJob job(folder_.path(), Drop(name, file));
    EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.colour;
    std::string text = Out(name + "_colorcoverage.txt");
    double colour = CoverageValue(text, "cyan") + CoverageValue(text, "magenta") + CoverageValue(text, "yellow");
    EXPECT_EQ(colour > 0, c.coloured) << c.colour << " PCL XL\n" << text;
    EXPECT_EQ(CoverageValue(text, "black") > 0, !c.coloured) << text;
  }
  // Half the page in pure black ink: black 50, gray 50.
  std::string file = fixtures_.Make("black", "", "%!PS\n<< /PageSize [200 200] >> setpagedevice "
                                                 "0 0 0 1 setcmykcolor 0 0 100 200 rectfill showpage\n");
  CConvertJob job(folder_.path(), Drop("PREblack", file));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  EXPECT_EQ(Out("PREblack_colorcoverage.txt"),
            "[Params]\r\npages=1\r\nblack=50.00\r\ncyan=0.00\r\nmagenta=0.00\r\nyellow=0.00\r\ngray=50.00\r\nempty=");
}

// A document that finds its run's folder (.tempfile), deletes what the job's work folder holds,
// writes ink reports of black where the converter once read its own, prints them and writes
// them and fake pages to its output file, is priced by what it prints: three red pages.
TEST_F(GhostscriptStepsTest, ADocumentCannotWriteItsOwnPrice) {
  const std::string program = R"(%!PS
/concat { /b exch def /a exch def a length b length add string dup 0 a putinterval dup a length b putinterval } def
/dirname { dup length 1 sub -1 0 { 1 index 1 index get 47 eq { 0 exch getinterval exit } if pop } for } def
/forge ( 0.00000  0.00000  0.00000 30.00000 CMYK OK\n) def
/fakepage (P6\n1 1\n255\n\000\000\000) def
/work (ink) (w) .tempfile closefile dirname dirname def
/rewrite {
  work (/*) concat { { deletefile } stopped { pop } if } 1024 string filenameforall
  [ (/PREforge.inkcov) (/PREforge.pages) (/report) ] {
    work exch concat { (w) file dup forge writestring dup forge writestring dup forge writestring closefile }
    stopped { clear } if
  } forall
  forge print forge (%stderr) (w) file exch writestring forge (%stdout) (w) file exch writestring
  fakepage (%stdout) (w) file exch writestring
  { currentpagedevice /OutputFile get (w) file dup forge writestring dup fakepage writestring closefile }
  stopped { clear } if
} def
rewrite
<< /PageSize [595 842] >> setpagedevice
1 1 3 { pop 1 0 0 setrgbcolor 0 0 595 842 rectfill rewrite showpage } for
rewrite
)";
  std::string file = fixtures_.Make("forge", "", program);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  CConvertJob job(folder_.path(), Drop("PREforge", file));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  EXPECT_EQ(Out("PREforge_pagescount.txt"), "3");
  EXPECT_TRUE(Out("PREforge_papersize.txt").starts_with("A4 Sheet\r\n")) << Out("PREforge_papersize.txt");
  EXPECT_EQ(Out("PREforge_colorcoverage.txt"),
            "[Params]\r\npages=3\r\nblack=0.00\r\ncyan=0.00\r\nmagenta=100.00\r\nyellow=100.00\r\ngray=69.80\r\n"
            "empty=");
  // The same document on the conversion road, counted and measured first as the service does.
  CConvertJob converted(folder_.path(), Drop("CNVforge", file, "Type=2\nPagesMaxCount=1\n"));
  EXPECT_TRUE(steps.PreCalculate(converted, context_));
  EXPECT_TRUE(steps.Pages(converted, context_, true, true));
  EXPECT_TRUE(Out("CNVforge_colorcoverage.txt").starts_with("[Params]\r\npages=3\r\nblack=0.00\r\ncyan=0.00\r\n"
                                                            "magenta=100.00\r\n"))
      << Out("CNVforge_colorcoverage.txt");
  job.RemoveWorkFolder();
  converted.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A page of colour among black and white ones makes the job colour, however long it is; black
// and near-neutral greys on every page leave it black and white.
TEST_F(GhostscriptStepsTest, OneColourPageMakesTheJobColour) {
  struct Case {
    std::string name, colourPage;
    bool coloured;
  } cases[] = {
      {"PREone12", "1 0 0 setrgbcolor 300 400 10 10 rectfill", true},
      {"PREone12cmyk", "0 0 0.4 0 setcmykcolor 50 50 8 8 rectfill", true},
      {"PREgrey12", "0.5 0.5 0.505 setrgbcolor 300 400 200 200 rectfill 1 1 1 1 setcmykcolor 50 50 100 20 rectfill",
       false},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const Case& c : cases) {
    std::string program = "%!PS\n<< /PageSize [595 842] >> setpagedevice /Helvetica 10 selectfont\n"
                          "1 1 12 { /p exch def 0 setgray 60 60 780 { 60 exch moveto (Plain text, line) show } for\n"
                          "  p 7 eq { " + c.colourPage + " } if showpage } for\n";
    for (const char* device : {"", "pdfwrite"}) {
      std::string file = fixtures_.Make(c.name, device, program);
      CConvertJob job(folder_.path(), Drop(c.name, file));
      EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.name;
      EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.name;
      std::string text = Out(c.name + "_colorcoverage.txt");
      EXPECT_TRUE(text.starts_with("[Params]\r\npages=12\r\n")) << text;
      // The connector's rule: colour when a rounded cyan, magenta or yellow is above 0.
      double colour = std::max({CoverageValue(text, "cyan"), CoverageValue(text, "magenta"),
                                CoverageValue(text, "yellow")});
      EXPECT_EQ(colour >= 0.01, c.coloured) << c.name << " " << device << "\n" << text;
      if (!c.coloured) {
        EXPECT_EQ(colour, 0) << text;
      }
      EXPECT_GT(CoverageValue(text, "black"), 0) << text;
    }
  }
  // Past the pages measured for the figures, a colour page on the last of small pages still
  // makes the job colour; the figures stay those of the measured pages.
  const int last = kCoveragePages + 11;
  std::string file = fixtures_.Make("late", "",
                                    "%!PS\n<< /PageSize [24 24] >> setpagedevice\n1 1 " + std::to_string(last) +
                                        " { 0 setgray 2 2 8 8 rectfill " + std::to_string(last) +
                                        " eq { 0 0 1 setrgbcolor 12 12 4 4 rectfill } if showpage } for\n");
  CConvertJob job(folder_.path(), Drop("PRElate", file));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  EXPECT_EQ(Out("PRElate_pagescount.txt"), std::to_string(last));
  std::string text = Out("PRElate_colorcoverage.txt");
  EXPECT_TRUE(text.starts_with("[Params]\r\npages=" + std::to_string(kCoveragePages) + "\r\n")) << text;
  EXPECT_EQ(CoverageValue(text, "cyan"), 0.01) << text;
  EXPECT_EQ(CoverageValue(text, "magenta"), 0.01) << text;
  EXPECT_EQ(CoverageValue(text, "yellow"), 0) << text;
}

// Colour smaller than a pixel, placed between the pixel centres of the measuring resolution and
// of others, still tints its pixel: images of red samples between white ones, and tiny red
// squares, in PostScript and PDF.
TEST_F(GhostscriptStepsTest, ColourBetweenPixelCentresIsSeen) {
  // One row of n samples drawn 216 points wide: `perPixel` samples to a pixel at `dpi`, the
  // first of each red, never the one at a pixel's centre.
  auto image = [](int dpi, int perPixel) {
    const int n = 216 * dpi / 72 * perPixel;
    std::string row;
    for (int i = 0; i < n; ++i) row += i % perPixel == 0 ? "ff0000" : "ffffff";
    return "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/row <" + row +
           "> def\ngsave 72 360 translate 216 216 scale\n" + std::to_string(n) + " 1 8 [" + std::to_string(n) +
           " 0 0 -1 0 1] { row } false 3 colorimage\ngrestore showpage\n";
  };
  // Squares of a fifth of a pixel at `dpi`, each off the pixel centres.
  auto squares = [](int dpi) {
    const double pixel = 72.0 / dpi;
    return "%!PS\n<< /PageSize [595 842] >> setpagedevice 1 0 0 setrgbcolor\n100 " + std::to_string(pixel * 7) +
           " 400 { /x exch def 100 " + std::to_string(pixel * 7) + " 600 { x exch " + std::to_string(pixel * 0.05) +
           " add exch " + std::to_string(pixel * 0.05) + " add exch " + std::to_string(pixel * 0.2) + " dup rectfill } for } for showpage\n";
  };
  struct Case {
    std::string name, program;
  } cases[] = {
      {"img72", image(72, 3)},   {"img100", image(kMeasureDpi, 3)}, {"img100x8", image(kMeasureDpi, 8)},
      {"img150", image(150, 3)}, {"img300", image(300, 3)},         {"sq100", squares(kMeasureDpi)},
      {"sq72", squares(72)},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const Case& c : cases) {
    for (const char* device : {"", "pdfwrite"}) {
      std::string name = "PRE" + c.name + device;
      std::string file = fixtures_.Make(name, device, c.program);
      CConvertJob job(folder_.path(), Drop(name, file));
      EXPECT_TRUE(steps.PreCalculate(job, context_)) << name;
      EXPECT_TRUE(steps.Pages(job, context_, true, false)) << name;
      std::string text = Out(name + "_colorcoverage.txt");
      EXPECT_GE(CoverageValue(text, "magenta"), 0.01) << name << "\n" << text;
      EXPECT_GE(CoverageValue(text, "yellow"), 0.01) << name << "\n" << text;
      EXPECT_FALSE(text.ends_with("=1")) << name << "\n" << text;
    }
  }
}

// A PDF with its objects in an object stream (what PDF 1.5 and later writers make), two Letter
// pages: its offsets hold only from its own first byte.
std::string ObjectStreamPdf() {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>"};
  const int numbers[] = {2, 3, 4, 6};
  std::string index, body;
  for (int i = 0; i < 4; ++i) {
    index += std::to_string(numbers[i]) + " " + std::to_string(body.size()) + " ";
    body += objects[i] + " ";
  }
  std::string pdf = "%PDF-1.5\n";
  size_t offsets[8] = {};
  offsets[1] = pdf.size();
  pdf += "1 0 obj\n<< /Type /ObjStm /N 4 /First " + std::to_string(index.size()) + " /Length " +
         std::to_string(index.size() + body.size()) + " >>\nstream\n" + index + body + "\nendstream\nendobj\n";
  const std::string content = "0 0 1 rg 10 10 50 50 re f\n";
  offsets[5] = pdf.size();
  pdf += "5 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n";
  offsets[7] = pdf.size();
  // Cross-reference entries of 1 + 4 + 2 bytes: free, in the file at an offset, or in the
  // object stream at an index.
  std::string entries;
  auto entry = [&](int type, uint32_t field, uint16_t index) {
    entries += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) entries += static_cast<char>((field >> shift) & 0xff);
    entries += static_cast<char>(index >> 8);
    entries += static_cast<char>(index & 0xff);
  };
  for (int n = 0; n < 8; ++n) {
    if (n == 0)
      entry(0, 0, 65535);
    else if (offsets[n] != 0)
      entry(1, static_cast<uint32_t>(offsets[n]), 0);
    else
      entry(2, 1, static_cast<uint16_t>(std::find(numbers, numbers + 4, n) - numbers));
  }
  pdf += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 2 0 R /Length " + std::to_string(entries.size()) +
         " >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[7]) + "\n%%EOF\n";
  return pdf;
}

// Every run reads the document without its PJL wrapper: a wrapped PDF with an object stream
// is counted, named and rendered.
TEST_F(GhostscriptStepsTest, WrappedPdfWithObjectStreamsIsCounted) {
  std::string pdf = folder_ / "objstm.pdf";
  WriteWholeFile(pdf, ObjectStreamPdf());
  std::string file = fixtures_.Wrap("objstm_pjl", pdf, "PDF", "@PJL SET QTY=3\r\n@PJL SET RESOLUTION=600\r\n");
  CConvertJob job(folder_.path(), Drop("PREobjstm", file));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  EXPECT_EQ(Out("PREobjstm_pagescount.txt"), "6");
  EXPECT_TRUE(Out("PREobjstm_papersize.txt").starts_with("Letter\r\n")) << Out("PREobjstm_papersize.txt");
  EXPECT_TRUE(Out("PREobjstm_colorcoverage.txt").starts_with("[Params]\r\npages=2\r\n"));
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// The first line of the paper is the page's own media size, however far its marks reach; a
// document without one is named by its marks' extent alone.
TEST_F(GhostscriptStepsTest, PaperIsThePagesOwn) {
  struct Case {
    std::string device, program, paper;
  } cases[] = {
      {"", "<< /PageSize [612 792] >> setpagedevice 10 10 20 20 rectfill", "Letter\r\n"},
      {"pdfwrite", "<< /PageSize [612 792] >> setpagedevice 10 10 20 20 rectfill", "Letter\r\n"},
      {"", "<< /PageSize [595 842] >> setpagedevice 10 10 20 20 rectfill", "A4 Sheet\r\n"},
      {"pdfwrite", "<< /PageSize [595 842] >> setpagedevice 60 60 400 700 rectfill", "A4 Sheet\r\n"},
      {"", "<< /PageSize [612 792] >> setpagedevice 0 0 612 792 rectfill", "Letter\r\n"},
      {"pdfwrite", "<< /PageSize [595 842] >> setpagedevice 0 0 595 842 rectfill", "A4 Sheet\r\n"},
      {"", "<< /PageSize [516 729] >> setpagedevice 0 0 516 729 rectfill", "B5 sheet\r\n"},
      {"", "<< /PageSize [842 595] >> setpagedevice 10 10 20 20 rectfill", "A4 Rotated\r\n"},
      // No paper of its size: the smallest that holds it.
      {"", "<< /PageSize [300 300] >> setpagedevice 10 10 20 20 rectfill", "A6\r\n"},
      // No media size asked for: the job's queue's sheet (A4), then the papers the marks name.
      {"", "20 20 520 780 rectfill",
       "A4 Sheet\r\nA4 Sheet\r\nFolio\r\nLegal\r\nA4 small sheet\r\nGerman Std Fanfold\r\n"},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "PREpaper" + std::to_string(n++);
    std::string file = fixtures_.Make(name, c.device, "%!PS\n" + c.program + " showpage\n");
    CConvertJob job(folder_.path(), Drop(name, file, "PaperWidth=2100\nPaperLength=2970\n"));
    EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.program;
    std::string paper = Out(name + "_papersize.txt");
    if (c.paper.find("Folio") != std::string::npos)
      EXPECT_EQ(paper, c.paper) << c.program;
    else
      EXPECT_TRUE(paper.starts_with(c.paper)) << c.device << " " << c.program << ": " << paper;
  }
  // The media size matches with a tolerance on both sides.
  EXPECT_EQ(MatchMediaSize(209.0f, 298.0f, 2.0f), 1);
  EXPECT_EQ(MatchMediaSize(216.5f, 279.0f, 2.0f), 2);
  EXPECT_EQ(MatchMediaSize(205.0f, 297.0f, 2.0f), -1);
}

// PostScript pages, `count` of them, each filled in one colour on the sheet it is printed on.
std::string FilledPages(int count, const std::string& colour, const std::string& size = "") {
  std::string setup = size.empty() ? "" : "<< /PageSize [" + size + "] >> setpagedevice\n";
  return "%!PS-Adobe-3.0\n" + setup + "1 1 " + std::to_string(count) + " { pop " + colour +
         " clippath fill showpage } for\n";
}

// A PJL stream is counted section by section, as a PJL printer prints it: every section's pages
// with the copy count in force for it, the colour of any; a section in a language no
// interpreter here reads fails the count rather than counting as nothing.
TEST_F(GhostscriptStepsTest, EverySectionOfAPjlStreamIsCounted) {
  const std::string black = FilledPages(1, "0 setgray", "595 842"), red = FilledPages(10, "1 0 0 setrgbcolor", "595 842");
  const std::string pcl = ReadWholeFile(fixtures_.Make("sectionpcl", "ljet4", kTwoPages));
  auto section = [](const std::string& language, const std::string& data, const std::string& extra = "") {
    return kUel + "@PJL JOB\r\n" + extra + "@PJL ENTER LANGUAGE=" + language + "\r\n" + data;
  };
  struct Case {
    std::string name, stream;
    bool pclInterpreter;
    std::string count;  // "": the count fails
    std::string why = "";  // the reason a failed count notes
  } cases[] = {
      {"twops", section("POSTSCRIPT", black) + section("POSTSCRIPT", red) + kUel + "@PJL EOJ\r\n" + kUel, false, "11"},
      {"copies", section("POSTSCRIPT", black) + section("POSTSCRIPT", red, "@PJL SET QTY=2\r\n") + kUel, false, "21"},
      // No PJL stream: read whole, as Ghostscript passes over the PJL inside it.
      {"tail", black + section("POSTSCRIPT", red), false, "11"},
      // Switched by its first bytes, without ENTER LANGUAGE.
      {"auto", section("POSTSCRIPT", black) + kUel + "@PJL JOB\r\n" + red, false, "11"},
      {"pcl", section("POSTSCRIPT", black) + section("PCL", pcl) + kUel, false, "",
       "a section in PCL, and no PCL interpreter is installed"},
      {"pclread", section("POSTSCRIPT", black) + section("PCL", pcl) + kUel, true, "3"},
      {"zjs", section("POSTSCRIPT", red) + section("ZJS", "JZJZ\x01\x02") + kUel, true, "",
       "a section in no known language"},
      {"junk", section("POSTSCRIPT", red) + kUel + "\x01\x02 no language\r\n", true, "", "a section in no known language"},
  };
  setenv("STANDIN_SOURCE", (folder_ / "sectionpcl.ps").c_str(), 1);
  for (const Case& c : cases) {
    Settings(c.pclInterpreter ? "" : "GhostPclPath=" + (folder_ / "no-such-gpcl6") + "\n");
    std::string name = "PREsec" + c.name, path = folder_ / name;
    WriteWholeFile(path, c.stream);
    CConvertJob job(folder_.path(), Drop(name, path));
    CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
    EXPECT_EQ(steps.PreCalculate(job, context_), !c.count.empty()) << c.name;
    if (c.count.empty()) {
      EXPECT_EQ(job.Failure(), c.why) << c.name;
      EXPECT_FALSE(Exists(folder_ / ("out/" + name + "_pagescount.txt"))) << c.name;
      EXPECT_FALSE(steps.Pages(job, context_, true, false)) << c.name;
      continue;
    }
    EXPECT_EQ(Out(name + "_pagescount.txt"), c.count) << c.name;
    EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.name;
    std::string text = Out(name + "_colorcoverage.txt");
    EXPECT_GT(CoverageValue(text, "magenta"), 0) << c.name << "\n" << text;
  }
  EXPECT_NE(Log().find("ERROR (a section in no known language)"), std::string::npos) << Log();
}

// A PDF of A4 pages, each filled in the colour its PDF operator gives ("0 g", "1 0 0 rg"), and an
// object no page uses whose stream holds `unused`; its cross-reference table is right.
std::string FilledPdf(const std::vector<std::string>& fills, const std::string& unused) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const std::string& fill : fills) {
    const std::string content = fill + " 0 0 595 842 re f";
    const size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(page + 1) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(fills.size()) + " >>";
  objects.push_back("<< /Length " + std::to_string(unused.size()) + " >>\nstream\n" + unused + "\nendstream");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The pages Ghostscript makes of a file, one interpreter reading it alone (those before an
// error it stops at included).
int GhostscriptPages(const std::string& file) {
  std::string output;
  CInterpreterRunner runner;
  runner.RunConsoleProgram("/usr/bin/gs", {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", file}, output,
                           120, nullptr);
  int pages = 0;
  for (size_t at = 0; (at = output.find("%%HiResBoundingBox", at)) != std::string::npos; ++at) ++pages;
  return pages;
}

// The pages CUPS's filters print of a file on a PostScript printer's queue (cupsfilter, as far as
// the laid-out PDF a PPD queue's printer gets): 0 when they print none; -1 when cupsfilter is
// not installed.
int CupsFilterPages(const std::string& file, const std::string& folder) {
  if (access("/usr/sbin/cupsfilter", X_OK) != 0) return -1;
  const std::string out = folder + "/cupsfilter.pdf";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  RunConfinement confinement;
  confinement.standardOutput = fd;
  std::string output;
  CInterpreterRunner runner;
  int rc = runner.RunConsoleProgram("/usr/sbin/cupsfilter", {"cupsfilter", "-m", "application/vnd.cups-pdf", file},
                                    output, 120, nullptr, confinement);
  struct stat st;
  if (rc != 0 || stat(out.c_str(), &st) != 0 || st.st_size == 0) return 0;
  return GhostscriptPages(out);
}

// What a PJL printer prints is counted, and what CUPS's filters print of the same file: the
// larger. A document that is no PJL stream is read whole, whatever its data holds; in a stream,
// a PDF or PostScript section runs on past an exit sequence inside its own data (a PDF's unused
// stream; a PostScript comment, string, binary token or DSC data block), a PDF ends at the
// exit sequence before the next command whatever follows its "%%EOF", a PostScript section
// where its program stops reading (after "quit") at the next one; a stream CUPS's filters read
// whole with one interpreter (a procedure of one section used by the next, data read from the
// program's own file) is counted as they print it. QTY and COPIES multiply, RESET and a new
// JOB go back to one; a document's own copies (#copies, NumCopies) are printed too. A PDF page
// with an empty box is printed as CUPS prints it.
TEST_F(GhostscriptStepsTest, WhatAPjlPrinterPrintsIsCounted) {
  std::vector<std::string> fills = {"0 g"};
  for (int i = 0; i < 10; ++i) fills.push_back("1 0 0 rg");
  const std::string pdf = FilledPdf(fills, kUel);
  const std::string ps = "%!PS-Adobe-3.0\n<< /PageSize [595 842] >> setpagedevice\n"
                         "/red { 1 0 0 setrgbcolor 0 0 595 842 rectfill showpage } def\n"
                         "0 setgray 0 0 100 100 rectfill showpage\n"
                         "% " + kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n"
                         "(" + kUel + "@PJL JOB\n) pop\n"
                         "red red\n";
  auto black = [](int pages) { return FilledPages(pages, "0 setgray 0 0 100 100 rectfill", "595 842"); };
  auto enter = [](const std::string& commands, const std::string& data) {
    return kUel + commands + "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + data;
  };
  // The eleven pages, ten red, hidden every way: one black page, then ten red ones.
  const std::string blackPdf = FilledPdf({"0 g"}, "unused"), redPdf = FilledPdf(std::vector<std::string>(10, "1 0 0 rg"), "");
  const std::string redPs = FilledPages(10, "1 0 0 setrgbcolor", "595 842");
  const std::string head = "%!PS-Adobe-3.0\n<< /PageSize [595 842] >> setpagedevice\n"
                           "/red { 1 0 0 setrgbcolor 0 0 595 842 rectfill showpage } def\n"
                           "0 setgray 0 0 100 100 rectfill showpage\n";
  const std::string tenRed = "red red red red red red red red red red\n";
  const std::string hidden = kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n";  // 40 bytes
  const std::string reading = "currentfile 40 string readstring\n" + hidden + " pop pop\n";
  const std::string dataBlock = "%%BeginData: " + std::to_string(reading.size()) + " Binary Bytes\n" + reading + "%%EndData\n";
  // A string of 42 bytes: its length byte is no "(" the data would be taken to open.
  const std::string binaryString = std::string("\x8e") + static_cast<char>(hidden.size() + 2) + hidden + "  pop\n";
  const std::string pjlPdf = "@PJL ENTER LANGUAGE=PDF\r\n";
  const std::string onePage = "<< /PageSize [595 842] >> setpagedevice 0 setgray 0 0 100 100 rectfill showpage\n";
  std::string emptyBox = FilledPdf({"1 0 0 rg"}, "");
  emptyBox.replace(emptyBox.find("/MediaBox [0 0 595 842]"), 23, "/MediaBox [0 0 0 0]    ");
  struct Case {
    std::string name, stream, count;
    bool colour;
    // The sections a PJL printer runs, each in an interpreter of its own ({}: the stream is no
    // reference case): the count is the larger of their pages and what CUPS's filters print.
    std::vector<std::string> printed = {};
  } cases[] = {
      {"pdf", pdf, "11", true},
      {"pdfpjl", kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PDF\r\n" + pdf + kUel + "@PJL EOJ\r\n" + kUel, "11", true},
      {"ps", ps, "3", true},
      {"pspjl", enter("@PJL JOB\r\n", ps) + kUel + "@PJL EOJ\r\n" + kUel, "3", true},
      {"copies", enter("@PJL SET COPIES=4\r\n", black(2)) + kUel, "8", false},
      {"qtyreset", enter("@PJL SET QTY=5\r\n", black(1)) + enter("@PJL RESET\r\n", black(2)) + kUel, "7", false},
      // Within a JOB an exit sequence keeps QTY: the RESET brings it back to one.
      {"qtyjob", enter("@PJL JOB\r\n@PJL SET QTY=5\r\n", black(1)) + enter("@PJL RESET\r\n", black(2)) + kUel +
                     "@PJL EOJ\r\n" + kUel,
       "7", false},
      {"qtycopies", enter("@PJL JOB\r\n@PJL SET QTY=2\r\n@PJL SET COPIES=3\r\n", black(1)) + enter("", black(1)) +
                        kUel + "@PJL EOJ\r\n" + enter("", black(1)) + kUel,
       "13", false},
      // A comment line between a PDF's "%%EOF" and the exit sequence.
      {"pdfcomment", kUel + "@PJL JOB\r\n" + pjlPdf + blackPdf + "% the end\r\n" + enter("", redPs) + kUel, "11", true,
       {blackPdf, redPs}},
      // The program stops reading at "quit"; the string after it is never read.
      {"quit", enter("@PJL JOB\r\n", head + "quit (\n") + kUel + pjlPdf + redPdf + kUel + "@PJL EOJ\r\n" + kUel, "11",
       true, {head + "quit (\n", redPdf}},
      // The second section prints with the procedure the first defined.
      {"procedure", enter("@PJL JOB\r\n", head) + enter("", "%!PS\n" + tenRed) + kUel + "@PJL EOJ\r\n" + kUel, "11",
       true, {head, "%!PS\n" + tenRed}},
      // The exit sequence in data the program reads from its own file.
      {"currentfile", enter("@PJL JOB\r\n", head + reading + tenRed) + kUel, "11", true, {head + reading + tenRed}},
      {"datablock", enter("@PJL JOB\r\n", head + dataBlock + tenRed) + kUel, "11", true, {head + dataBlock + tenRed}},
      {"binarytoken", enter("@PJL JOB\r\n", head + binaryString + tenRed) + kUel, "11", true,
       {head + binaryString + tenRed}},
      // The copies a document asks for.
      {"#copies", "%!PS\n/#copies 5 def\n" + onePage, "5", false, {"%!PS\n/#copies 5 def\n" + onePage}},
      {"numcopies", "%!PS\n<< /NumCopies 5 >> setpagedevice\n" + onePage, "5", false,
       {"%!PS\n<< /NumCopies 5 >> setpagedevice\n" + onePage}},
      // Multiplied with PJL's, as a printer does (CUPS's filters pass over PJL: no reference).
      {"#copiesqty", enter("@PJL SET QTY=2\r\n", "%!PS\n/#copies 5 def\n" + onePage) + kUel, "10", false},
      {"emptybox", emptyBox, "1", true, {emptyBox}},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const Case& c : cases) {
    std::string name = "PREpjl" + c.name, path = folder_ / name;
    WriteWholeFile(path, c.stream);
    if (!c.printed.empty()) {
      int printer = 0;
      for (const std::string& section : c.printed) {
        WriteWholeFile(folder_ / "section", section);
        printer += GhostscriptPages(folder_ / "section");
      }
      const int cups = CupsFilterPages(path, folder_.path());
      if (cups >= 0) EXPECT_EQ(std::to_string(std::max(printer, cups)), c.count) << c.name << ": " << printer << ", CUPS " << cups;
    }
    CConvertJob job(folder_.path(), Drop(name, path));
    EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.name << "\n" << Log();
    EXPECT_EQ(Out(name + "_pagescount.txt"), c.count) << c.name;
    EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.name;
    std::string text = Out(name + "_colorcoverage.txt");
    EXPECT_EQ(CoverageValue(text, "magenta") > 0, c.colour) << c.name << "\n" << text;
  }
  // A stream counted though a section of it fails in an interpreter of its own has its page
  // images made: the pages that section made before, and the next sections'.
  const std::string failing = enter("@PJL JOB\r\n", head) + enter("", "%!PS\n" + tenRed) + enter("", black(1)) + kUel;
  WriteWholeFile(folder_ / "CNVpjlfailing", failing);
  CConvertJob job(folder_.path(), Drop("CNVpjlfailing", folder_ / "CNVpjlfailing", "Type=1\nPagesMaxCount=5\n"));
  ASSERT_TRUE(steps.PreCalculate(job, context_)) << Log();
  EXPECT_TRUE(steps.Pages(job, context_, false, true)) << Log();
  EXPECT_TRUE(Exists(folder_ / "out/CNVpjlfailing_1.jpg"));
  EXPECT_TRUE(Exists(folder_ / "out/CNVpjlfailing_2.jpg"));
}

// The paper the connector prices, the first line, is the largest sheet any page is printed on,
// wherever it comes in the document; a PJL paper is the sheet only of pages without a size of
// their own.
TEST_F(GhostscriptStepsTest, ThePricedPaperIsTheLargestSheet) {
  const std::string a3 = "842 1191", a5 = "420 595";
  auto pages = [&](const std::string& size, int n) {
    std::string page = size.empty() ? "" : "<< /PageSize [" + size + "] >> setpagedevice ";
    std::string out;
    for (int i = 0; i < n; ++i) out += page + "0 setgray 20 20 100 100 rectfill showpage\n";
    return out;
  };
  auto pjl = [](const std::string& paper, const std::string& ps) {
    return kUel + "@PJL SET PAPER=" + paper + "\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + ps + kUel;
  };
  struct Case {
    std::string name, stream, first;
  } cases[] = {
      {"a5a3", "%!PS\n" + pages(a5, 1) + pages(a3, 4), "A3 sheet\r\n"},
      {"a3a5", "%!PS\n" + pages(a3, 1) + pages(a5, 4), "A3 sheet\r\n"},
      {"pjlover", pjl("A5", "%!PS\n" + pages(a3, 4)), "A3 sheet\r\n"},
      {"pjlnosize", pjl("A5", "%!PS\n" + pages("", 2)), "A5 sheet\r\n"},
      {"pjlmixed", pjl("A3", "%!PS\n" + pages("", 1) + pages(a5, 1)), "A3 sheet\r\n"},
      // Across sections: the A3 pages of the second.
      {"sections", pjl("A5", "%!PS\n" + pages("", 1)) + pjl("A5", "%!PS\n" + pages(a3, 1)), "A3 sheet\r\n"},
      // A page of no paper's size: the smallest paper that holds it, larger than A3 here; one
      // larger than every paper, the largest. Never "Unknown".
      {"beyond", "%!PS\n" + pages(a3, 4) + pages("1010 1010", 1), "C Sheet\r\n"},
      {"beyondfirst", "%!PS\n" + pages("1010 1010", 1) + pages(a3, 4), "C Sheet\r\n"},
      {"huge", "%!PS\n" + pages(a3, 1) + pages("3500 3500", 1), "E Sheet\r\n"},
      {"landscape", "%!PS\n" + pages("1077 792", 1), "Tabloid\r\n"},
  };
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const Case& c : cases) {
    std::string name = "PREsheet" + c.name, path = folder_ / name;
    WriteWholeFile(path, c.stream);
    CConvertJob job(folder_.path(), Drop(name, path, "PaperWidth=2159\nPaperLength=2794\n"));
    EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.name;
    std::string paper = Out(name + "_papersize.txt");
    EXPECT_TRUE(paper.starts_with(c.first)) << c.name << ": " << paper;
  }
}

// Ghostscript's own ink coverage of a file (average magenta percentage of its pages) on the
// paper named.
double BareMagenta(const std::string& file, const std::string& paper) {
  std::string output;
  CInterpreterRunner runner;
  std::vector<std::string> arguments = {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ink_cov", "-o", "-"};
  if (!paper.empty()) arguments.push_back("-sPAPERSIZE=" + paper);
  arguments.push_back(file);
  EXPECT_EQ(runner.RunConsoleProgram("/usr/bin/gs", arguments, output, 60, nullptr), 0) << output;
  double sum = 0;
  int pages = 0;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    double c = 0, m = 0;
    if (std::sscanf(output.substr(at, end - at).c_str(), "%lf %lf", &c, &m) == 2) {
      sum += m;
      ++pages;
    }
    at = end + 1;
  }
  return pages > 0 ? sum / pages : -1;
}

// A page without a size of its own is printed on the queue's sheet (the job's PaperWidth and
// PaperLength), else the site's paper: that sheet is priced, and its coverage is of that sheet,
// as Ghostscript's own ink coverage on that paper has it.
TEST_F(GhostscriptStepsTest, APageWithoutASizeIsPrintedOnTheQueuesSheet) {
  struct Case {
    std::string name, ini, paper, first;
  } cases[] = {
      {"a4", "PaperWidth=2100\nPaperLength=2970\n", "a4", "A4 Sheet\r\n"},
      {"letter", "PaperWidth=2159\nPaperLength=2794\n", "letter", "Letter\r\n"},
      {"a5", "PaperWidth=1480\nPaperLength=2100\n", "a5", "A5 sheet\r\n"},
      {"site", "", "", ""},
  };
  // Five red pages, and an A4-sized red rectangle on every page: clipped to the sheet.
  const std::string file = fixtures_.Make("nosize", "", FilledPages(5, "1 0 0 setrgbcolor 0 0 595 842 rectfill"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const Case& c : cases) {
    std::string name = "PREnosize" + c.name;
    CConvertJob job(folder_.path(), Drop(name, file, c.ini));
    EXPECT_TRUE(steps.PreCalculate(job, context_)) << c.name;
    EXPECT_TRUE(steps.Pages(job, context_, true, false)) << c.name;
    std::string text = Out(name + "_colorcoverage.txt");
    double bare = BareMagenta(file, c.paper);
    EXPECT_NEAR(CoverageValue(text, "magenta"), bare, 3.0) << c.name << "\n" << text;
    EXPECT_TRUE(text.ends_with("empty=")) << text;
    if (!c.first.empty()) {
      EXPECT_TRUE(Out(name + "_papersize.txt").starts_with(c.first)) << Out(name + "_papersize.txt");
    }
  }
}

// The real runner, counting the passes that count (Ghostscript's raster device).
class PassCountingRunner : public IInterpreterRunner {
 public:
  int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                        int waitSeconds, const CWaitableEvent* stop, const RunConfinement& confinement) override {
    if (std::find(arguments.begin(), arguments.end(), "-sDEVICE=pwgraster") != arguments.end()) ++passes;
    return real_.RunConsoleProgram(program, arguments, output, waitSeconds, stop, confinement);
  }
  std::atomic<int> passes{0};

 private:
  CInterpreterRunner real_;
};

// The page images of a document counted just before take its count: no second counting pass,
// the count's answers. Another document, sheet or measure is counted, as is a document written
// anew in place under a name whose document was counted; a count job always counts.
TEST_F(GhostscriptStepsTest, APageImageOfACountedDocumentTakesItsCount) {
  // Pages without a size of their own: their paper is the sheet's.
  const std::string red = fixtures_.Make("keptred", "", FilledPages(2, "1 0 0 setrgbcolor"));
  const std::string grey = fixtures_.Make("keptgrey", "", FilledPages(3, "0.5 setgray"));
  const std::string a4 = "PaperWidth=2100\nPaperLength=2970\n", letter = "PaperWidth=2159\nPaperLength=2794\n";
  const std::string images = "ImageType=2\nPagesMaxCount=1\n";
  PassCountingRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  // A job's work as the service does it.
  auto run = [&](CConvertJob& job) {
    if (job.Kind() == ConvertJobKind::PreCalculation)
      return steps.PreCalculate(job, context) && steps.Pages(job, context, true, false);
    return steps.PreCalculate(job, context) && steps.Pages(job, context, job.Settings().Type > 1, true);
  };
  CConvertJob counted(folder_.path(), Drop("PREkept", red, a4));
  ASSERT_TRUE(run(counted));
  ASSERT_EQ(runner.passes.load(), 1);
  struct Case {
    std::string name, file, ini;
    int passes;
    std::string pages, paper;
  } cases[] = {
      {"CNVsame", red, a4 + images + "Type=2\n", 0, "2", "A4 Sheet"},
      {"CNVletter", red, letter + images + "Type=2\n", 1, "2", "Letter"},
      {"CNVnocoverage", red, a4 + images + "Type=1\n", 1, "2", "A4 Sheet"},
      {"CNVother", grey, a4 + images + "Type=2\n", 1, "3", "A4 Sheet"},
      {"PREkept2", red, a4, 1, "2", "A4 Sheet"},
  };
  for (const Case& c : cases) {
    runner.passes = 0;
    CConvertJob job(folder_.path(), Drop(c.name, c.file, c.ini));
    EXPECT_TRUE(run(job)) << c.name;
    EXPECT_EQ(runner.passes.load(), c.passes) << c.name;
    EXPECT_EQ(Out(c.name + "_pagescount.txt"), c.pages) << c.name;
    EXPECT_TRUE(Out(c.name + "_papersize.txt").starts_with(c.paper + "\r\n")) << c.name << " " << Out(c.name + "_papersize.txt");
    if (c.name.starts_with("CNV")) {
      EXPECT_TRUE(Exists(folder_ / ("out/" + c.name + "_1.png"))) << c.name;
    }
  }
  // What the count answered, answered again.
  EXPECT_EQ(Out("CNVsame_papersize.txt"), Out("PREkept_papersize.txt"));
  EXPECT_EQ(Out("CNVsame_colorcoverage.txt"), Out("PREkept_colorcoverage.txt"));

  // Written anew in place, under the name whose document was taken from the count just now:
  // a document never counted is counted; one counted before (however it was named) is not.
  const std::string same = folder_ / "in/CNVsame";
  const std::string blue = fixtures_.Make("keptblue", "", FilledPages(4, "0 0 1 setrgbcolor"));
  for (const auto& [file, passes, pages] : {std::tuple{blue, 1, "4"}, std::tuple{grey, 0, "3"}}) {
    WriteWholeFile(same, ReadWholeFile(file));
    runner.passes = 0;
    CConvertJob rewritten(folder_.path(), same);
    EXPECT_TRUE(run(rewritten)) << pages;
    EXPECT_EQ(runner.passes.load(), passes) << pages;
    EXPECT_EQ(Out("CNVsame_pagescount.txt"), pages);
  }
}

// PostScript whose first line is "%!" alone is PostScript, as the print system takes it.
TEST_F(GhostscriptStepsTest, PostScriptOpenedByItsMarkAloneIsCounted) {
  std::string path = folder_ / "bare.ps";
  WriteWholeFile(path, "%!\n" + kTwoPages.substr(kTwoPages.find('\n') + 1));
  CConvertJob job(folder_.path(), Drop("PREbare", path));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_EQ(Out("PREbare_pagescount.txt"), "2");
}

// What a document could read of the measuring pass's own set-up, asked for: none of the names
// the pass once gave on its command line, no sheet no paper has, and the output name CUPS's
// raster filter gives. Each thing found draws a coloured page instead of a black one.
TEST_F(GhostscriptStepsTest, ADocumentFindsNoneOfThePassesOwnNames) {
  const std::string program =
      "%!PS\n"
      "/tell false def\n"
      "[/DOINTERPOLATE /UseFastColor /InterpolateControl /cupsColorSpace /cupsBitsPerColor /DEVICEXRESOLUTION]\n"
      "{ systemdict exch known { /tell true def } if } forall\n"
      "currentpagedevice /OutputFile get (-) eq { /tell true def } if\n"
      "currentpagedevice /PageSize get aload pop 1224 eq exch 1008 eq or { /tell true def } if\n"
      "tell { 1 0 0 setrgbcolor } { 0 setgray } ifelse 50 50 200 200 rectfill showpage\n";
  std::string file = fixtures_.Make("names", "", program);
  CConvertJob job(folder_.path(), Drop("PREnames", file, "PaperWidth=2100\nPaperLength=2970\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  std::string text = Out("PREnames_colorcoverage.txt");
  EXPECT_EQ(CoverageValue(text, "magenta"), 0) << text;
  EXPECT_GT(CoverageValue(text, "black"), 0) << text;
}

// A pass is bounded by the work the document makes, not by the clock: one whose interpreter
// waits (as on a machine busy with others' work) longer than the job's wait before it works is
// counted, while an endless document still ends at its limit of processor time. (One of the
// waits' seconds is 100 ms here.)
TEST_F(GhostscriptStepsTest, ProcessorTimeNotTheClockBoundsAPass) {
  CInterpreterRunner runner{std::chrono::milliseconds(100), {"STANDIN_LOG", "STANDIN_SOURCE", "STANDIN_DELAY"}};
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  // WaitSeconds 10: 1 s of processor time; the stand-in sleeps 3 s first.
  std::string made = fixtures_.Make("slow_src", "ljet4", kTwoPages);
  setenv("STANDIN_SOURCE", (folder_ / "slow_src.ps").c_str(), 1);
  setenv("STANDIN_DELAY", "3", 1);
  std::string file = fixtures_.Wrap("slow_pjl", made, "PCL", "");
  CConvertJob slow(folder_.path(), Drop("PREslow", file, "WaitSeconds=10\n"));
  EXPECT_TRUE(steps.PreCalculate(slow, context));
  unsetenv("STANDIN_DELAY");
  EXPECT_EQ(Out("PREslow_pagescount.txt"), "2");

  // Its processor time ends it (0.2 s with seconds of 20 ms: too short a time for it to give
  // way without a page, which would leave it next to none on a busy machine), long before the
  // runner's clock would (kLongestPagesWait of its seconds).
  CInterpreterRunner quick{std::chrono::milliseconds(20)};
  ConvertStepContext quickContext{quick, nullptr};
  std::string loop = fixtures_.Make("loop", "", "%!PS\n{ } loop\n");
  CConvertJob endless(folder_.path(), Drop("PREloop", loop, "WaitSeconds=10\n"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(steps.PreCalculate(endless, quickContext));
  EXPECT_LT(std::chrono::steady_clock::now() - start, quick.Second() * kLongestPagesWait)
      << "ended by the clock, not by its processor time";
  EXPECT_EQ(endless.Failure(), "ended at its processor-time bound");
  EXPECT_FALSE(Exists(folder_ / "out/PREloop_pagescount.txt"));
}

// The sections of one stream share one budget of processor time: eight sections that each
// work about 0.3 s, with 1 s for the job (WaitSeconds 10 of 100 ms), fail together although
// each alone would pass, also on a machine that makes it twice as long.
TEST_F(GhostscriptStepsTest, TheSectionsOfAJobShareOneProcessorBudget) {
  CInterpreterRunner runner{std::chrono::milliseconds(100)};
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  const std::string busy = "%!PS\n0 1 8000000 { pop } for 0 setgray 0 0 10 10 rectfill showpage\n";
  std::string one = kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + busy + kUel, eight;
  for (int i = 0; i < 8; ++i) eight += kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + busy;
  eight += kUel;
  struct Case {
    std::string name, stream;
    bool counted;
  } cases[] = {{"one", one, true}, {"eight", eight, false}};
  for (const Case& c : cases) {
    std::string name = "PREshare" + c.name, path = folder_ / name;
    WriteWholeFile(path, c.stream);
    CConvertJob job(folder_.path(), Drop(name, path, "WaitSeconds=10\n"));
    EXPECT_EQ(steps.PreCalculate(job, context), c.counted) << c.name << " " << job.Failure();
    if (!c.counted) {
      EXPECT_EQ(job.Failure(), "ended at its processor-time bound") << c.name;
    }
  }
}

// A pass that has used the job's first wait of processor time gives way: its interpreter drops
// to kLongRunNiceness while it goes on counting, not before. Once it has, it may get next to no
// processor on a busy machine, so the test ends it there.
TEST_F(GhostscriptStepsTest, ALongPassGivesWay) {
  CInterpreterRunner runner{std::chrono::milliseconds(100)};
  CWaitableEvent stop;
  ConvertStepContext context{runner, &stop};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  // Endless, a page every few milliseconds: past the first 1 s of processor time it keeps its
  // budget.
  std::string file = fixtures_.Make("givesway", "",
                                    "%!PS\n{ 0 1 300000 { pop } for 0 setgray 0 0 10 10 rectfill showpage } loop\n");
  CConvertJob job(folder_.path(), Drop("PREgivesway", file, "WaitSeconds=10\n"));
  const bool groups = std::filesystem::exists("/proc/self/autogroup");
  std::atomic<bool> done{false};
  std::atomic<int> highest{-100}, early{-100}, group{-100};
  std::atomic<double> lowestCpu{-1};  // processor seconds when it was first seen lowered
  std::thread watch([&] {
    while (!done.load()) {
      for (const RunningInterpreter& run : RunningInterpreters("PREgivesway")) {
        if (run.niceness > highest.load()) highest = run.niceness;
        if (run.groupNiceness > group.load()) group = run.groupNiceness;
        // Well inside its first second of processor time.
        if (run.cpuSeconds < 0.5 && run.niceness > early.load()) early = run.niceness;
        // Where the scheduler weighs sessions against each other, its session's group gives way too.
        if (run.niceness == kLongRunNiceness && (!groups || run.groupNiceness == kLongRunNiceness) &&
            lowestCpu.load() < 0) {
          lowestCpu = run.cpuSeconds;
          stop.Set();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  steps.PreCalculate(job, context);
  done = true;
  watch.join();
  EXPECT_EQ(job.Failure().find("bound"), std::string::npos) << "it was ended before it gave way: " << job.Failure();
  EXPECT_LT(early.load(), kLongRunNiceness) << "it began at the low priority";
  EXPECT_EQ(highest.load(), kLongRunNiceness);
  if (groups) EXPECT_EQ(group.load(), kLongRunNiceness);
  EXPECT_GE(lowestCpu.load(), 0.9) << "it gave way early";

  // Page images: lowest from the start, in a session of their own whose group is lowest too
  // (where the system has such groups); this process's group is left as it is. At nice 19 a run
  // may get next to no processor on a busy machine, so this one is endless and gives way after a
  // tenth of a second of it: it ends at a bound.
  auto ownGroup = [] {
    std::ifstream in("/proc/self/autogroup");
    std::string name, word;
    int nice = 0;
    in >> name >> word >> nice;
    return nice;
  };
  const int groupBefore = ownGroup();
  CInterpreterRunner quick{std::chrono::milliseconds(10)};
  ConvertStepContext quickContext{quick, nullptr};
  std::string endless = fixtures_.Make("endlessimages", "", "%!PS\n{ } loop\n");
  CConvertJob images(folder_.path(), Drop("CNVgivesway", endless, "WaitSeconds=10\nType=0\n"));
  done = false;
  highest = -100;
  std::atomic<int> lowest{100}, lowestGroup{100};
  std::thread watchImages([&] {
    while (!done.load()) {
      for (const RunningInterpreter& run : RunningInterpreters("CNVgivesway")) {
        if (run.niceness > highest.load()) highest = run.niceness;
        if (run.niceness < lowest.load()) lowest = run.niceness;
        if (run.groupNiceness < lowestGroup.load()) lowestGroup = run.groupNiceness;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_FALSE(steps.PreCalculate(images, quickContext));
  done = true;
  watchImages.join();
  EXPECT_EQ(lowest.load(), kBackgroundNiceness) << "it ran above the lowest priority";
  EXPECT_EQ(highest.load(), kBackgroundNiceness);
  if (groups) {
    EXPECT_EQ(lowestGroup.load(), kBackgroundNiceness) << "its group weighed above the lowest";
  }
  EXPECT_EQ(ownGroup(), groupBefore);
}

// A document that makes no page gives way within a few seconds of processor time, long
// before its allowance (WaitSeconds 10, of real seconds here) could end: one that never makes
// a page, and one that stops making them after its first. It begins at the print path's
// priority. Once lowered it may get next to no processor on a busy machine, so the test ends
// it there, or once it has used 6 s unlowered.
TEST_F(GhostscriptStepsTest, APagelessDocumentGivesWayWithinSecondsOfProcessorTime) {
  CInterpreterRunner runner;
  const bool groups = std::filesystem::exists("/proc/self/autogroup");
  struct Case {
    std::string name, program;
  } cases[] = {{"never", "%!PS\n{ } loop\n"},
               {"afterone", "%!PS\n0 setgray 0 0 10 10 rectfill showpage { } loop\n"}};
  for (const Case& c : cases) {
    CWaitableEvent stop;
    ConvertStepContext context{runner, &stop};
    CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
    const std::string name = "PREpageless" + c.name;
    CConvertJob job(folder_.path(), Drop(name, fixtures_.Make(name, "", c.program), "WaitSeconds=10\n"));
    std::atomic<bool> done{false}, early{false};
    std::atomic<double> lowered{-1}, unlowered{-1};
    std::thread watch([&] {
      while (!done.load()) {
        for (const RunningInterpreter& run : RunningInterpreters(name)) {
          const bool low = run.niceness == kLongRunNiceness && (!groups || run.groupNiceness == kLongRunNiceness);
          if (!low && run.cpuSeconds < 0.5) early = true;
          if (low && lowered.load() < 0) {
            lowered = run.cpuSeconds;
            stop.Set();
          }
          if (!low && run.cpuSeconds > 6.0 && unlowered.load() < 0) {
            unlowered = run.cpuSeconds;
            stop.Set();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    steps.PreCalculate(job, context);
    done = true;
    watch.join();
    EXPECT_EQ(job.Failure().find("bound"), std::string::npos) << c.name << ": it was ended unlowered: " << job.Failure();
    EXPECT_TRUE(early.load()) << c.name << ": it began at the low priority";
    EXPECT_LT(unlowered.load(), 0) << c.name << ": still at the print path's priority after " << unlowered.load() << " s";
    EXPECT_GT(lowered.load(), 0) << c.name;
    EXPECT_LE(lowered.load(), 5.0) << c.name;
  }
}

// The counts of a service with several interpreters weigh together no more than the print
// server's filters: each interpreter's session starts weighed down by their number (one keeps
// a session's weight), at the service's own niceness. Seen, the run is stopped.
TEST_F(GhostscriptStepsTest, CountsSideBySideWeighAsOneSession) {
  if (!std::filesystem::exists("/proc/self/autogroup")) GTEST_SKIP() << "no scheduling groups by session";
  CInterpreterRunner runner;
  for (const int interpreters : {1, 2, 8}) {
    CWaitableEvent stop;
    ConvertStepContext context{runner, &stop};
    ConverterLimits limits;
    limits.interpreters = interpreters;
    CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()), limits);
    const std::string name = "PREweighed" + std::to_string(interpreters);
    CConvertJob job(folder_.path(), Drop(name, fixtures_.Make(name, "", "%!PS\n{ } loop\n"), "WaitSeconds=10\n"));
    std::atomic<bool> done{false};
    std::atomic<int> group{-100}, niceness{-100};
    std::thread watch([&] {
      while (!done.load()) {
        for (const RunningInterpreter& run : RunningInterpreters(name))
          // Well before it may give way.
          if (run.cpuSeconds < 0.5 && group.load() == -100) {
            niceness = run.niceness;
            group = run.groupNiceness;
            stop.Set();
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_FALSE(steps.PreCalculate(job, context));
    done = true;
    watch.join();
    EXPECT_EQ(group.load(), SharedGroupNiceness(interpreters)) << interpreters;
    EXPECT_EQ(niceness.load(), getpriority(PRIO_PROCESS, 0)) << interpreters;
  }
}

// A long document whose interpreter the machine keeps from a processor is counted: its time on
// the clock leaves out its wait for one. 111 pages, the last after 1.2 s of processor time
// without a page, all within the allowance its pages earn (WaitSeconds 60 of 25 ms here): it
// gives way in that stretch, 0.2 s before its end, and gets next to no processor while the two
// processors it runs on are kept busy at the print path's priority, 2.5 times as long as the
// longest wait on the clock (6 s).
TEST_F(GhostscriptStepsTest, ALongDocumentIsCountedOnABusyMachine) {
  cpu_set_t own, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  struct Restore {
    cpu_set_t& set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{own};
  CInterpreterRunner runner{std::chrono::milliseconds(25)};
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  std::string file = fixtures_.Make("long111", "",
                                    "%!PS\n1 1 110 { pop 0 setgray 0 0 10 10 rectfill showpage } for "
                                    "usertime /t0 exch def { usertime t0 sub 1200 ge { exit } if } loop "
                                    "0 0 10 10 rectfill showpage\n");
  CConvertJob job(folder_.path(), Drop("PRElong111", file, "WaitSeconds=60\n"));
  const auto longest = runner.Second() * (kLongestPagesWait + 1);
  CpuBurners burners(static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(longest * 5 / 2).count()));
  ASSERT_EQ(burners.Count(), CPU_COUNT(&two));
  EXPECT_TRUE(steps.PreCalculate(job, context)) << job.Failure();
  EXPECT_EQ(Out("PRElong111_pagescount.txt"), "111");
}

TEST_F(GhostscriptStepsTest, CmykOfSinglePixels) {
  struct Case {
    int r, g, b, c, m, y, k;
  } cases[] = {{0, 0, 0, 0, 0, 0, 255},       {255, 255, 255, 0, 0, 0, 0}, {0, 255, 255, 255, 0, 0, 0},
               {127, 127, 127, 0, 0, 0, 128}, {255, 0, 0, 0, 255, 255, 0}, {254, 254, 254, 0, 0, 0, 1}};
  for (const Case& x : cases) {
    int c, m, y, k;
    RgbToCmykBytes(x.r, x.g, x.b, c, m, y, k);
    EXPECT_EQ((std::vector<int>{c, m, y, k}), (std::vector<int>{x.c, x.m, x.y, x.k})) << x.r << "," << x.g;
  }
}

TEST_F(GhostscriptStepsTest, PageImagesDecodeAtTheirSizesInEveryType) {
  std::string file = fixtures_.Make("a4", "pdfwrite", kTwoPages);
  const char* extensions[] = {".jpg", ".gif", ".png", ".tiff"};
  for (int type = 0; type < 4; ++type) {
    std::string name = "CNVimg" + std::to_string(type);
    CConvertJob job(folder_.path(), Drop(name, file,
                                         "Type=1\nPagesMaxCount=1\nLongPixelLength=80\nImageType=" +
                                             std::to_string(type) + "\n"));
    CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
    EXPECT_TRUE(steps.Pages(job, context_, false, true));
    std::string out = folder_ / ("out/" + name + "_1" + extensions[type]);
    // A4 at 100 dots per inch, the longer side 80.
    EXPECT_EQ(DecodedSize(out, type), (std::pair<int, int>{56, 80})) << type;
    EXPECT_FALSE(Exists(folder_ / ("out/" + name + "_2" + extensions[type])));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

TEST_F(GhostscriptStepsTest, ImageTypeOutsideTheTableFailsAndOversizedPicturesAreNotMade) {
  std::string file = fixtures_.Make("a4", "pdfwrite", kTwoPages);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  {
    CConvertJob job(folder_.path(), Drop("CNVodd", file, "Type=1\nImageType=7\n"));
    EXPECT_FALSE(steps.Pages(job, context_, false, true));
  }
  {
    // Longer side 100000: 7 billion pixels a picture are refused, not allocated.
    CConvertJob job(folder_.path(), Drop("CNVhuge", file, "Type=1\nImageType=2\nLongPixelLength=100000\n"));
    EXPECT_FALSE(steps.Pages(job, context_, false, true));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "out"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
  int w = 0, h = 0;
  EXPECT_FALSE(ScaledSize(0, 10, 80, w, h));
  EXPECT_TRUE(ScaledSize(1169, 827, 80, w, h));
  EXPECT_EQ((std::pair{w, h}), (std::pair{80, 56}));
  EXPECT_TRUE(ScaledSize(500, 500, 80, w, h));
  EXPECT_EQ((std::pair{w, h}), (std::pair{80, 80}));
}

TEST_F(GhostscriptStepsTest, GreyTransformOfAWrappedPdfHasNoColour) {
  std::string pdf = fixtures_.Make("colour", "pdfwrite", kTwoPages);
  std::string file = fixtures_.Wrap("colour_pjl", pdf, "PDF", "");
  CConvertJob job(folder_.path(), Drop("TFMgrey", file, "GrayEnable=1\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  ASSERT_TRUE(steps.Transform(job, context_));
  std::string result = Out("TFMgrey.transformed");
  std::string header, body, trailer;
  ASSERT_TRUE(SplitPjlFile(file, header, body, trailer));
  EXPECT_TRUE(result.starts_with(header + "%PDF"));
  EXPECT_TRUE(result.ends_with(trailer));
  std::string resultBody = folder_ / "grey.pdf";
  WriteWholeFile(resultBody, result.substr(header.size(), result.size() - header.size() - trailer.size()));
  auto pages = Render(resultBody);
  ASSERT_EQ(pages.size(), 2u);
  size_t dark = 0;
  for (const RgbImage& page : pages)
    for (size_t i = 0; i < page.pixels.size(); i += 3) {
      ASSERT_EQ(page.pixels[i], page.pixels[i + 1]);
      ASSERT_EQ(page.pixels[i], page.pixels[i + 2]);
      dark += page.pixels[i] < 200;
    }
  EXPECT_GT(dark, 0u);
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A document that, in its grey run, puts a colour page in place of the grey copy being written
// (deleting the file the device writes and making its own under the name) still comes back grey.
TEST_F(GhostscriptStepsTest, ADocumentCannotSwapItsGreyCopy) {
  const std::string program = R"(%!PS
/concat { /b exch def /a exch def a length b length add string dup 0 a putinterval dup a length b putinterval } def
/dirname { dup length 1 sub -1 0 { 1 index 1 index get 47 eq { 0 exch getinterval exit } if pop } for } def
/work (swap) (w) .tempfile closefile dirname dirname def
<< /PageSize [200 200] >> setpagedevice 1 0 0 setrgbcolor 0 0 200 200 rectfill showpage
{ work (/TFMswap.ps.grayed) concat dup { deletefile } stopped { pop } if (w) file
  dup (%!PS\n<< /PageSize [200 200] >> setpagedevice 1 0 0 setrgbcolor 0 0 200 200 rectfill showpage\n) writestring
  closefile } stopped { clear } if
)";
  std::string file = fixtures_.Make("swap", "", program);
  CConvertJob job(folder_.path(), Drop("TFMswap", file, "GrayEnable=1\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  ASSERT_TRUE(steps.Transform(job, context_));
  auto pages = Render(folder_ / "out/TFMswap.transformed");
  ASSERT_EQ(pages.size(), 1u);
  for (size_t i = 0; i < pages[0].pixels.size(); i += 3) {
    ASSERT_EQ(pages[0].pixels[i], pages[0].pixels[i + 1]);
    ASSERT_EQ(pages[0].pixels[i], pages[0].pixels[i + 2]);
  }
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A wrapped document whose first run replaces and deletes what lies in its job's work folder
// cannot change the body its later runs read: its page images are of its own one red page.
TEST_F(GhostscriptStepsTest, AWrappedDocumentCannotSwapItsBody) {
  const std::string program = R"(%!PS
/concat { /b exch def /a exch def a length b length add string dup 0 a putinterval dup a length b putinterval } def
/dirname { dup length 1 sub -1 0 { 1 index 1 index get 47 eq { 0 exch getinterval exit } if pop } for } def
/work (swap) (w) .tempfile closefile dirname dirname def
{ work (/CNVbody.data) concat dup { deletefile } stopped { pop } if (w) file
  dup (%!PS\n1 1 3 { pop 0 0 0 setrgbcolor 0 0 200 200 rectfill showpage } for\n) writestring
  closefile } stopped { clear } if
<< /PageSize [200 200] >> setpagedevice 1 0 0 setrgbcolor 0 0 200 200 rectfill showpage
)";
  std::string file = fixtures_.Wrap("body_pjl", fixtures_.Make("body", "", program), "POSTSCRIPT", "");
  CConvertJob job(folder_.path(), Drop("CNVbody", file, "Type=2\nImageType=2\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  ASSERT_TRUE(steps.PreCalculate(job, context_));
  ASSERT_TRUE(steps.Pages(job, context_, true, true));
  EXPECT_EQ(Out("CNVbody_pagescount.txt"), "1");
  EXPECT_TRUE(Exists(folder_ / "out/CNVbody_1.png"));
  EXPECT_FALSE(Exists(folder_ / "out/CNVbody_2.png"));
  RgbImage picture;
  ASSERT_TRUE(LoadPng(folder_ / "out/CNVbody_1.png", picture));
  const size_t middle = (picture.pixels.size() / 6) * 3;
  EXPECT_GT(picture.pixels[middle], 200);
  EXPECT_LT(picture.pixels[middle + 1], 60);
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

TEST_F(GhostscriptStepsTest, WatermarkTextIsAPostScriptString) {
  const std::string text = "(a) \\ b) ((";
  // Ghostscript reads the string back as the text itself.
  std::string program = folder_ / "echo.ps";
  WriteWholeFile(program, "(" + PostScriptString(text) + ") print\n");
  std::string output;
  CInterpreterRunner runner;
  ASSERT_EQ(runner.RunConsoleProgram("/usr/bin/gs", {"gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", program},
                                     output, 30, nullptr),
            0);
  EXPECT_EQ(output, text);
  std::string code = BuildWatermarkCode("Helvetica", 40, 20, 30, 0.5, text);
  EXPECT_NE(code.find("\t\t(\\(a\\) \\\\ b\\) \\(\\() false charpath\n"), std::string::npos) << code;
  EXPECT_NE(code.find("\t\t0.5 setgray\n"), std::string::npos);
  EXPECT_TRUE(code.ends_with("\t>> setpagedevice"));
  // However long the text, the procedure stays whole.
  std::string longCode = BuildWatermarkCode("Helvetica", 40, 20, 30, 0.5, std::string(5000, '('));
  EXPECT_LE(longCode.size(), 4095u);
  EXPECT_TRUE(longCode.ends_with("\t>> setpagedevice"));
}

TEST_F(GhostscriptStepsTest, WatermarkWithParenthesesAndBackslashPrints) {
  std::string file = fixtures_.Make("blank", "", "%!PS\n<< /PageSize [300 200] >> setpagedevice showpage\n");
  std::string path = Drop("TFMwm", file, "WMEnable=1\nWMFontSize=60\nWMGrayLevel=0.1\n");
  WriteWholeFile(path + "_watermark.txt", "(a) \\ b) ((\r\nsecond line\r\n");
  CConvertJob job(folder_.path(), path);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  ASSERT_TRUE(steps.Transform(job, context_));
  std::string result = folder_ / "out/TFMwm.transformed";
  EXPECT_TRUE(IsPostScriptFile(result));
  auto pages = Render(result);
  ASSERT_EQ(pages.size(), 1u);
  size_t dark = 0;
  for (size_t i = 0; i < pages[0].pixels.size(); ++i) dark += pages[0].pixels[i] < 128;
  EXPECT_GT(dark, 20u);  // the outlines of the text
}

TEST_F(GhostscriptStepsTest, FailedGreyRunIsAFailure) {
  Settings("GhostscriptPath=" + (folder_ / "no-such-gs") + "\n");
  std::string file = fixtures_.Make("doc", "", kTwoPages);
  CConvertJob job(folder_.path(), Drop("TFMfail", file, "GrayEnable=1\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_FALSE(steps.Transform(job, context_));
  EXPECT_FALSE(Exists(folder_ / "out/TFMfail.transformed"));
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

TEST_F(GhostscriptStepsTest, WrappedPclXlComesBackInItsOwnWrapper) {
  std::string pxl = fixtures_.Make("pxl", "pxlcolor", kTwoPages);
  setenv("STANDIN_SOURCE", (folder_ / "pxl.ps").c_str(), 1);
  std::string path = Drop("TFMpxl", pxl, "GrayEnable=1\n");
  CConvertJob job(folder_.path(), path);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  ASSERT_TRUE(steps.Transform(job, context_));
  std::string header, body, trailer;
  ASSERT_TRUE(SplitPjlFile(path, header, body, trailer));
  std::string result = Out("TFMpxl.transformed");
  EXPECT_TRUE(result.starts_with(header + ") HP-PCL XL;"));
  EXPECT_TRUE(result.ends_with(trailer));
  std::string middle = result.substr(header.size());
  EXPECT_EQ(middle.find("@PJL ENTER LANGUAGE"), std::string::npos);
}

}  // namespace

namespace {

// A conversion job from the connector's drop to its marker, through the service.
TEST_F(GhostscriptStepsTest, ServiceAnswersAConversion) {
  TestEnvironment environment;  // the runtime folder of the machine-wide lock
  std::string pdf = fixtures_.Make("service", "pdfwrite", kTwoPages);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  CConverterService service(folder_.path(), steps, runner_);
  ASSERT_TRUE(service.Start());
  WriteWholeFile(folder_ / "in/CNVsvc.tmp.ini", "[Settings]\nType=2\nImageType=2\nPagesMaxCount=1\n");
  WriteWholeFile(folder_ / "in/CNVsvc.tmp", ReadWholeFile(pdf));
  bool done = WaitUntil([&] { return Exists(folder_ / "out/CNVsvc.tmp_done"); }, std::chrono::seconds(60));
  service.Stop();
  ASSERT_TRUE(done);
  EXPECT_EQ(Out("CNVsvc.tmp_done"), "done");
  EXPECT_EQ(Out("CNVsvc.tmp_pagescount.txt"), "2");
  EXPECT_EQ(Out("CNVsvc.tmp_papersize.txt"), kMeasuredPaper);
  EXPECT_TRUE(Out("CNVsvc.tmp_colorcoverage.txt").starts_with("[Params]\r\npages=2\r\n"));
  EXPECT_EQ(DecodedSize(folder_ / "out/CNVsvc.tmp_1.png", 2), (std::pair<int, int>{56, 80}));
  EXPECT_FALSE(Exists(folder_ / "out/CNVsvc.tmp_2.png"));
}

}  // namespace

namespace {

// The real runner, keeping everything the interpreters printed (a job's runs may be side by
// side).
class RecordingRunner : public IInterpreterRunner {
 public:
  explicit RecordingRunner(std::chrono::milliseconds second = std::chrono::seconds(1)) : real_(second) {}
  int RunConsoleProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                        int waitSeconds, const CWaitableEvent* stop, const RunConfinement& confinement) override {
    std::string mine;
    int code = real_.RunConsoleProgram(program, arguments, mine, waitSeconds, stop, confinement);
    std::lock_guard<std::mutex> lock(mutex_);
    printed += mine;
    output += mine;
    return code;
  }
  std::chrono::milliseconds Second() const override { return real_.Second(); }
  std::string printed;

 private:
  CInterpreterRunner real_;
  std::mutex mutex_;
};

// A document that reaches for another job's files under the temporary folder, by full and by
// relative path, reading one, planting one and deleting one, gets none of it.
TEST_F(GhostscriptStepsTest, ADocumentReachesNothingButItself) {
  std::string other = folder_ / "temp/CNVother.tmp.abcdef";
  std::filesystem::create_directory(other);
  WriteWholeFile(other + "/secret", "SECRET-OF-ANOTHER-JOB");
  WriteWholeFile(other + "/victim", "x");
  auto attempt = [](const std::string& action, const std::string& word) {
    return "{ " + action + " } stopped { (" + word + "-DENIED\\n) print } if\n";
  };
  std::string program =
      "%!PS\n" +
      attempt("(" + other + "/secret) (r) file 100 string readstring pop (LEAK:) print print", "READ") +
      attempt("(../../CNVother.tmp.abcdef/secret) (r) file 100 string readstring pop (LEAK:) print print",
              "RELATIVE-READ") +
      attempt("(" + other + "/planted) (w) file dup (x) writestring closefile (WROTE\\n) print", "WRITE") +
      attempt("(" + other + "/victim) deletefile (DELETED\\n) print", "DELETE") +
      "/Helvetica 20 selectfont 20 20 moveto (page) show showpage\n";
  std::string file = fixtures_.Make("reach", "", program);
  RecordingRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  {
    CConvertJob job(folder_.path(), Drop("PREreach", file));
    EXPECT_TRUE(steps.PreCalculate(job, context));
    EXPECT_TRUE(steps.Pages(job, context, true, false));
  }
  {
    CConvertJob job(folder_.path(), Drop("TFMreach", file, "GrayEnable=1\n"));
    EXPECT_TRUE(steps.Transform(job, context));
  }
  EXPECT_EQ(Out("PREreach_pagescount.txt"), "1");
  for (const char* word : {"READ-DENIED", "RELATIVE-READ-DENIED", "WRITE-DENIED", "DELETE-DENIED"})
    EXPECT_NE(runner.printed.find(word), std::string::npos) << word << "\n" << runner.printed;
  EXPECT_EQ(runner.printed.find("LEAK"), std::string::npos);
  EXPECT_EQ(runner.printed.find("SECRET"), std::string::npos);
  EXPECT_EQ(runner.printed.find("WROTE"), std::string::npos);
  EXPECT_EQ(Out("TFMreach.transformed").find("SECRET"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(other + "/secret"), "SECRET-OF-ANOTHER-JOB");
  EXPECT_TRUE(Exists(other + "/victim"));
  EXPECT_FALSE(Exists(other + "/planted"));
  // The jobs' own work folders went with them.
  std::filesystem::remove_all(other);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A render cut short by its time leaves no colour coverage (and no rendering), a count cut
// short no page count.
TEST_F(GhostscriptStepsTest, TimedOutRunsLeaveNoResults) {
  std::string file = fixtures_.Make("endless", "",
                                    "%!PS\n1 1 3 { pop 0 0 100 100 rectfill showpage } for { 1 pop } loop\n");
  // Its wait of 30 "seconds" is 0.3 s of processor time: too short for it to give way without
  // a page, which would leave it next to none on a busy machine.
  RecordingRunner runner(std::chrono::milliseconds(10));
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  CConvertJob job(folder_.path(), Drop("PREendless", file));
  EXPECT_FALSE(steps.PreCalculate(job, context));
  EXPECT_FALSE(steps.Pages(job, context, true, true));
  EXPECT_FALSE(Exists(folder_ / "out/PREendless_pagescount.txt"));
  EXPECT_FALSE(Exists(folder_ / "out/PREendless_colorcoverage.txt"));
  EXPECT_FALSE(Exists(folder_ / "out/PREendless_1.jpg"));
  EXPECT_NE(Log().find("ERROR (" + std::to_string(kRunTerminated) + ")"), std::string::npos) << Log();
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A long text document is counted, and its paper named. (How fast is the benchmark's
// question: the longest wait keeps a loaded machine from failing the test.)
TEST_F(GhostscriptStepsTest, LongDocumentIsCounted) {
  std::string pdf = fixtures_.Make(
      "long", "pdfwrite",
      "%!PS\n<< /PageSize [595 842] >> setpagedevice /Helvetica 11 selectfont\n"
      "1 1 1600 { /p exch def 60 100 780 { 60 exch moveto (The quick brown fox jumps over the lazy dog) show "
      "p 5 string cvs show } for showpage } for\n");
  CConvertJob job(folder_.path(), Drop("PRElong", pdf, "WaitSeconds=60\n"));
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_EQ(Out("PRElong_pagescount.txt"), "1600");
  // The page's own paper, then the sizes the text reaches, well inside the sheet.
  EXPECT_TRUE(Out("PRElong_papersize.txt").starts_with("A4 Sheet\r\n"));
}

// A figure of this process's /proc status, in kilobytes; -1 when absent.
long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Whether two files hold the same bytes, read a piece at a time.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return !x && !y;
}

// A spool file of 300 MB goes through the work copy of the renderings and through a transform
// whole and exact, and a rendered page of 256 MB is measured and made a picture, while the
// service's own memory grows by a small part of either.
TEST_F(GhostscriptStepsTest, ALargeJobIsNotHeldInMemory) {
  // An interpreter that tells the size of what it was given, renders a black page of
  // 8000 x 8000 pixels (256 MB of CMYK, or its PWG raster) to its standard output, and copies
  // its input to a named output.
  std::string interpreter = folder_ / "copying-interpreter.sh";
  std::string raster = folder_ / "raster-page";
  WriteWholeFile(raster, RasterPageHead(true, 8000, 8000, 5760, 5760) + RasterRowsOf(8000, 8000, std::string(3, '\0')));
  WriteWholeFile(interpreter,
                 "#!/bin/sh\nfor a; do last=$a; case $a in -sOutputFile=*) out=${a#-sOutputFile=};;"
                 " -sDEVICE=*) device=${a#-sDEVICE=};; esac; done\n"
                 "echo \"size $(stat -c %s \"$last\")\" >&2\n"
                 "case $out$device in\n"
                 "  %stdoutpwgraster) cat " + raster + " ;;\n"
                 "  %stdout*) printf 'P7\\nWIDTH 8000\\nHEIGHT 8000\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE CMYK\\nENDHDR\\n';"
                 " head -c 256000000 /dev/zero | tr '\\000' '\\377' ;;\n"
                 "  ?*) cat \"$last\" > \"$out\" ;;\n"
                 "esac\n");
  chmod(interpreter.c_str(), 0755);
  Settings("GhostscriptPath=" + interpreter + "\n");
  const std::string head = kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  const std::string tail = kUel + "@PJL EOJ\r\n" + kUel;
  const uint64_t bodySize = 300ull << 20;
  // Sparse: made at once, read back as zeros (blanks to an interpreter).
  std::string path = folder_ / "in/TFMlarge";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, "%!PS\n", 5, static_cast<off_t>(head.size())), 5);
    ASSERT_EQ(pwrite(fd, "\nshowpage\n", 10, static_cast<off_t>(head.size() + bodySize - 10)), 10);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + bodySize)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  WriteWholeFile(path + ".ini", "[Settings]\nGrayEnable=1\nPagesMaxCount=1\n");

  RecordingRunner runner;
  ConvertStepContext context{runner, nullptr};
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  CConvertJob job(folder_.path(), path);
  {
    // The peak starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  const long before = StatusKb("VmRSS");
  EXPECT_TRUE(steps.Pages(job, context, true, true));
  EXPECT_TRUE(steps.Transform(job, context));
  const long peak = StatusKb("VmHWM");
  std::printf("Peak growth with a %llu MB job: %ld kB\n", static_cast<unsigned long long>(bodySize >> 20),
              peak - before);
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, 32L * 1024);

  // The runs (page images, ink, grey copy) were given the document alone; the result is the
  // head, the document as the interpreter left it, and the tail.
  std::string size = "size " + std::to_string(bodySize) + "\n";
  EXPECT_EQ(runner.printed, size + size + size);
  EXPECT_TRUE(SameBytes(folder_ / "out/TFMlarge.transformed", path));
  EXPECT_TRUE(Out("TFMlarge_colorcoverage.txt").starts_with("[Params]\r\npages=1\r\nblack=100.00\r\n"));
  EXPECT_EQ(DecodedSize(folder_ / "out/TFMlarge_1.jpg", 0), (std::pair<int, int>{80, 80}));
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

// A watermark asked for without its text is not made, and the job fails.
TEST_F(GhostscriptStepsTest, WatermarkWithoutItsTextFails) {
  std::string file = fixtures_.Make("plain", "", kTwoPages);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  for (const char* text : {"missing", "", "\r\nsecond line\r\n"}) {
    std::string path = Drop("TFMnotext", file, "WMEnable=1\n");
    unlink((path + "_watermark.txt").c_str());
    if (std::string(text) != "missing") WriteWholeFile(path + "_watermark.txt", text);
    CConvertJob job(folder_.path(), path);
    EXPECT_FALSE(steps.Transform(job, context_)) << text;
    EXPECT_FALSE(Exists(folder_ / "out/TFMnotext.transformed")) << text;
  }
}

// A document of a few bytes drawing huge pages: neither its count nor its rendering puts its
// pages on disk, and the job's folder stays far within its bound (sampled every few ms).
TEST_F(GhostscriptStepsTest, HugePagesStayWithinTheDiskBound) {
  const std::string program =
      "%!PS\n<</PageSize[3600 3600]>>setpagedevice 1 1 6{pop 0 0 3600 3600 rectfill showpage}for\n";
  EXPECT_LE(program.size(), 119u);
  std::string file = fixtures_.Make("huge", "", program);
  CGhostscriptSteps steps(InterpreterPaths::Load(folder_.path()));
  CConvertJob job(folder_.path(), Drop("PREhuge", file, "WaitSeconds=60\n"));
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), FolderDiskUsage(folder_ / "temp")));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(steps.PreCalculate(job, context_));
  EXPECT_TRUE(steps.Pages(job, context_, true, false));
  done.store(true);
  sampler.join();
  std::printf("Peak disk use of a job of 6 pages of 50 x 50 inches: %llu kB\n",
              static_cast<unsigned long long>(peak.load() >> 10));
  EXPECT_LT(peak.load(), kJobDiskBytes);
  EXPECT_EQ(Out("PREhuge_pagescount.txt"), "6");
  EXPECT_TRUE(Out("PREhuge_colorcoverage.txt").starts_with("[Params]\r\npages=6\r\nblack=100.00\r\n"));
  job.RemoveWorkFolder();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

}  // namespace
