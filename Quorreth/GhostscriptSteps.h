// The page work of the converter with the interpreters of the Ghostscript family: Ghostscript
// for PostScript and PDF, GhostPCL for PCL and PCL XL, GhostXPS for XPS.
#pragma once

#include <string>
#include <vector>

#include "Quorreth/ConvertSettings.h"
#include "Quorreth/ConvertSteps.h"
#include "Quorreth/SpoolFormat.h"

class CConvertJob;

// Where the interpreters are: keys "GhostscriptPath", "GhostPclPath" and "GhostXpsPath" of the
// section "Settings" of the service-wide "settings.ini". Ghostscript defaults to the system's
// "/usr/bin/gs"; GhostPCL and GhostXPS to "gpcl6" and "gxps" beside the program. A missing
// program fails its runs with the code -1, so the jobs of its formats are refused.
struct InterpreterPaths {
  std::string ghostscript;
  std::string ghostPcl;
  std::string ghostXps;

  static InterpreterPaths Load(const std::string& programFolder);
  const std::string& For(Interpreter interpreter) const;
};

// The text of the "EndPage" procedure that stamps the watermark: the text is written as a
// PostScript string with "\", "(" and ")" escaped (and shortened so the procedure stays whole
// within 4095 bytes), the grey level as the number it reads as.
std::string BuildWatermarkCode(const std::string& fontName, int fontSize, int left, int bottom, double grayLevel,
                               const std::string& text);

// The text as the inside of a PostScript string: "\\", "(" and ")" escaped, control bytes as
// octal escapes.
std::string PostScriptString(const std::string& text);

// One colour: red, green and blue to C, M, Y and K, each 0..255.
void RgbToCmykBytes(int red, int green, int blue, int& c, int& m, int& y, int& k);

// A "%" in a path given to "-sOutputFile=" written as "%%", so that only the page number's
// "%d" is replaced.
std::string EscapeOutputName(const std::string& path);

// The number of complete pages in a file of binary PBM pages one after another (what the
// "pbmraw" device writes for a whole document into one file); -1 when it can't be read.
int CountPbmPages(const std::string& path);

// Pages measured for the colour coverage, and the most pages made into page images.
constexpr int kCoveragePages = 499;
constexpr int kImagePages = 999;
// The largest page image made, in pixels.
constexpr int64_t kMaxPicturePixels = 25'000'000;

// Every interpreter run of a job is confined: it runs with -dSAFER in a new empty folder of the
// job's work folder (its current folder and temporary folder), may read the spool file and the
// work folder and write and delete only in the work folder, and has the limits of the
// service's settings (ConverterLimits).
class CGhostscriptSteps : public IConvertSteps {
 public:
  explicit CGhostscriptSteps(InterpreterPaths paths, ConverterLimits limits = {})
      : paths_(std::move(paths)), limits_(limits) {}

  // The page count from a run that makes one tiny page per document page into one file (a
  // document can print what it likes, but can't make pages that way), written at once; then
  // the paper from a bounding-box run, unless PJL named it. A bounding-box run that fails
  // leaves the count and writes no paper.
  bool PreCalculate(CConvertJob& job, ConvertStepContext& context) override;
  bool Pages(CConvertJob& job, ConvertStepContext& context, bool coverage, bool images) override;
  bool Transform(CConvertJob& job, ConvertStepContext& context) override;

  // A convert run: the interpreter with "-q" and the arguments, logged as "Converting ... file".
  bool ConvertRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                  const std::vector<std::string>& arguments);

 private:
  int Run(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context, std::vector<std::string> arguments,
          std::string& output);
  // The number of pages; `code` is the run's result.
  int CountPages(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context, int& code);

  InterpreterPaths paths_;
  ConverterLimits limits_;
};
