#include "Quorreth/GhostscriptSteps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterLog.h"
#include "Quorreth/InterpreterRunner.h"
#include "Quorreth/PageImage.h"
#include "Quorreth/PaperSize.h"
#include "common/CharsetConvert.h"
#include "dataaccess/IniFile.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  out.flush();
  return static_cast<bool>(out);
}

bool ReadFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  data = text.str();
  return true;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Log(const CConvertJob& job, const std::string& text) {
  if (job.Settings().IsLog) WriteLogLine(job.ProgramFolder(), AnsiStringToWide(text));
}

const char* RunWord(Interpreter interpreter) {
  switch (interpreter) {
    case Interpreter::GhostPcl:
      return "PCL";
    case Interpreter::GhostXps:
      return "XPS";
    default:
      return "PS";
  }
}

std::string ProgramName(Interpreter interpreter) {
  switch (interpreter) {
    case Interpreter::GhostPcl:
      return "gpcl6";
    case Interpreter::GhostXps:
      return "gxps";
    default:
      return "gs";
  }
}

std::string OutputArgument(const std::string& path) { return "-sOutputFile=" + EscapeOutputName(path); }

// The work copy an interpreter reads: the PJL body alone when the file is wrapped, else the
// whole file.
void MakeWorkCopy(const std::string& from, const std::string& to) {
  std::string header, body, trailer;
  if (SplitPjlFile(from, header, body, trailer)) {
    WriteFile(to, body);
    return;
  }
  std::string data;
  ReadFile(from, data);
  WriteFile(to, data);
}

// Upper-right corners of the pages as the bounding-box device reports them.
void MeasurePageSize(const std::string& text, float& widthMm, float& heightMm) {
  static const std::string kKey = "%%HiResBoundingBox: ";
  float maxX = 0, maxY = 0;
  std::vector<std::string> lines;
  SplitByDelimiter(text, "\n", lines, true);
  if (lines.empty()) lines.push_back(text);
  for (const std::string& line : lines) {
    size_t at = line.find(kKey);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + kKey.size());
    std::vector<std::string> fields;
    if (SplitByDelimiter(rest, " ", fields, true) != 3) continue;
    // A line whose corner fields are not numbers is none of the device's.
    char* end = nullptr;
    float x = std::strtof(fields[2].c_str(), &end);
    if (end == fields[2].c_str()) continue;
    float y = std::strtof(fields[3].c_str(), &end);
    if (end == fields[3].c_str()) continue;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
  }
  widthMm = static_cast<float>(static_cast<double>(maxX) / 72.0 * 25.4);
  heightMm = static_cast<float>(static_cast<double>(maxY) / 72.0 * 25.4);
}

}  // namespace

std::string PostScriptString(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeOutputName(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

InterpreterPaths InterpreterPaths::Load(const std::string& programFolder) {
  CIniFile ini(Utf8ToWide(programFolder + "/settings.ini").c_str());
  auto read = [&](const char16_t* key, const std::string& def) {
    std::u16string value = ini.GetString(u"Settings", key, u"");
    return value.empty() ? def : WideToUtf8(value);
  };
  InterpreterPaths paths;
  paths.ghostscript = read(u"GhostscriptPath", "/usr/bin/gs");
  paths.ghostPcl = read(u"GhostPclPath", programFolder + "/gpcl6");
  paths.ghostXps = read(u"GhostXpsPath", programFolder + "/gxps");
  return paths;
}

const std::string& InterpreterPaths::For(Interpreter interpreter) const {
  switch (interpreter) {
    case Interpreter::GhostPcl:
      return ghostPcl;
    case Interpreter::GhostXps:
      return ghostXps;
    default:
      return ghostscript;
  }
}

std::string BuildWatermarkCode(const std::string& fontName, int fontSize, int left, int bottom, double grayLevel,
                               const std::string& text) {
  static const char kTemplate[] =
      "<<\n"
      "\t/EndPage\n"
      "\t{\n"
      "\t  exch pop 0 eq\n"
      "\t  {\n"
      "\t\tsave initgraphics\n"
      "\t\t/%s %i selectfont\n"
      "\t\t%i %i moveto\n"
      "\t\t%s setgray\n"
      "\t\t(%s) false charpath\n"
      "\t\tstroke\n"
      "\t\trestore\n"
      "\t\ttrue\n"
      "\t  }\n"
      "\t  {\n"
      "\t\tfalse\n"
      "\t  } ifelse\n"
      "\t}\n"
      "\t>> setpagedevice";
  char level[32];
  std::snprintf(level, sizeof level, "%g", grayLevel);
  // The text is shortened, never the procedure: a cut string would leave it open.
  std::string source = text;
  char buffer[4096];
  for (;;) {
    std::string escaped = PostScriptString(source);
    int need = std::snprintf(buffer, sizeof buffer, kTemplate, fontName.c_str(), fontSize, left, bottom, level,
                             escaped.c_str());
    if (need < 0) return {};
    if (static_cast<size_t>(need) < sizeof buffer || source.empty())
      return std::string(buffer, std::min(static_cast<size_t>(need), sizeof buffer - 1));
    size_t over = static_cast<size_t>(need) - (sizeof buffer - 1);
    source.resize(source.size() - std::min(source.size(), over));
  }
}

void RgbToCmykBytes(int red, int green, int blue, int& c, int& m, int& y, int& k) {
  int c0 = 255 - red, m0 = 255 - green, y0 = 255 - blue;
  k = std::min(c0, std::min(m0, y0));
  if (k == 255) {
    c = m = y = 0;
    return;
  }
  c = (c0 - k) * 255 / (255 - k);
  m = (m0 - k) * 255 / (255 - k);
  y = (y0 - k) * 255 / (255 - k);
}

int CGhostscriptSteps::Run(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                           std::vector<std::string> arguments, std::string& output) {
  // Every run is a safe one: a document may not read or write files of its own choosing.
  arguments.insert(arguments.begin(), {ProgramName(interpreter), "-q", "-dSAFER"});
  return context.runner.RunConsoleProgram(paths_.For(interpreter), arguments, output, job.Settings().WaitSeconds,
                                          context.abort);
}

bool CGhostscriptSteps::ConvertRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                                   const std::vector<std::string>& arguments) {
  std::string output;
  int code = Run(interpreter, job, context, arguments, output);
  std::string opening = std::string("Converting ") + RunWord(interpreter) + " file " + job.InPath();
  if (code != 0) {
    Log(job, opening + " ERROR (" + std::to_string(code) + ")");
    return false;
  }
  Log(job, opening + " OK");
  return true;
}

// The pages counted from files the interpreter writes, one per page at ten dots per inch
// (coarser makes the halftone set-up fail): a document can print whatever it likes to the
// output, but can make no page files.
int CGhostscriptSteps::CountPages(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                                  int& code) {
  std::string prefix = job.Name() + "_count_";
  std::string pattern = job.TempFolder() + "/" + prefix;
  DeleteMatchingFiles(job.TempFolder(), prefix, ".pbm_");
  std::string output;
  code = Run(interpreter, job, context,
             {"-dNOPAUSE", "-dBATCH", "-r10", "-sDEVICE=pbmraw", OutputArgument(pattern) + "%d.pbm_", job.InPath()},
             output);
  int pages = 0;
  if (code == 0)
    while (IsFile(pattern + std::to_string(pages + 1) + ".pbm_")) ++pages;
  DeleteMatchingFiles(job.TempFolder(), prefix, ".pbm_");
  return pages;
}

bool CGhostscriptSteps::PreCalculate(CConvertJob& job, ConvertStepContext& context) {
  const std::string& path = job.InPath();
  if (path.empty()) return false;
  bool paperFromPjl = false;
  std::string paper = GetPjlPaper(path);
  if (!paper.empty()) {
    PaperSizeTable table;
    BuildPaperSizeTable(table);
    for (const auto& [key, row] : table) {
      std::string pjl = row.pjlName;
      for (char& c : pjl)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (pjl != paper) continue;
      WriteFile(job.PaperSizePath(), row.paperName);
      Log(job, "Calculating page size file " + path + " OK");
      paperFromPjl = true;
      break;
    }
  }
  Interpreter interpreter = InterpreterFor(DetectLanguageForRendering(path));
  if (interpreter == Interpreter::None) return false;
  std::string opening = std::string("Calculating ") + RunWord(interpreter) + " file " + path;
  std::string output;
  int code = Run(interpreter, job, context, {"-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", path}, output);
  if (code != 0) {
    Log(job, opening + " ERROR (" + std::to_string(code) + ")");
    return false;
  }
  int pages = CountPages(interpreter, job, context, code);
  if (code != 0) {
    Log(job, opening + " ERROR (" + std::to_string(code) + ")");
    return false;
  }
  if (pages == 0) {
    Log(job, opening + " ERROR (0 pages)");
    return false;
  }
  WriteFile(job.PagesCountPath(), std::to_string(static_cast<long long>(pages) * GetPjlQuantity(path)));
  Log(job, opening + " OK");
  if (!paperFromPjl) {
    float width = 0, height = 0;
    MeasurePageSize(output, width, height);
    PaperSizeTable matched;
    MatchPaperSizes(matched, width, height, 5.0f);
    std::string lines;
    for (const auto& [key, row] : matched) lines += row.paperName + "\r\n";
    WriteFile(job.PaperSizePath(), lines);
    if (interpreter == Interpreter::GhostPcl) Log(job, "Calculating page size PCL file " + path + " OK");
  }
  return true;
}

bool CGhostscriptSteps::RenderPages(CConvertJob& job, ConvertStepContext& context) {
  const std::string& path = job.InPath();
  if (path.empty()) return false;
  std::string work = job.TempFolder() + "/" + job.Name();
  MakeWorkCopy(path, work);
  const ConvertSettings& s = job.Settings();
  std::vector<std::string> arguments = {"-dNOPAUSE", "-dBATCH", "-r100x100", "-sDEVICE=ppmraw",
                                        OutputArgument(work) + "_%d" + kRenderingSuffix, "-dFirstPage=1"};
  // The colour coverage measures every page of the job; page images alone need no more than
  // the pages they show.
  bool coverage = job.Kind() == ConvertJobKind::PreCalculation || s.Type >= 2;
  if (!coverage) arguments.push_back("-dLastPage=" + std::to_string(s.PagesMaxCount));
  arguments.push_back(work);
  Interpreter interpreter = InterpreterFor(DetectLanguageForRendering(path));
  if (interpreter == Interpreter::None) return false;
  bool ok = ConvertRun(interpreter, job, context, arguments);
  unlink(work.c_str());
  return ok;
}

namespace {

int Darkness(int r, int g, int b) { return static_cast<int>((255 - r) * 0.299 + (255 - g) * 0.587 + (255 - b) * 0.114); }

const std::array<int, 256> kNeutralDarkness = [] {
  std::array<int, 256> table{};
  for (int v = 0; v < 256; ++v) table[static_cast<size_t>(v)] = Darkness(v, v, v);
  return table;
}();

}  // namespace

bool CGhostscriptSteps::CalculateColorCoverage(CConvertJob& job, ConvertStepContext&) {
  if (job.InPath().empty()) return false;
  float black = 0, cyan = 0, magenta = 0, yellow = 0, gray = 0;
  std::string blank;
  int pages = 0;
  for (int n = 1;; ++n) {
    std::string page = job.RenderingPath(n);
    if (!IsFile(page)) break;
    ++pages;
    RgbImage image;
    float percent[5] = {0, 0, 0, 0, 0};  // black, cyan, magenta, yellow, gray
    // A page that can't be read counts as blank with nothing on it.
    if (LoadPageImage(page, image)) {
      int64_t sums[5] = {0, 0, 0, 0, 0};
      const size_t count = static_cast<size_t>(image.width) * image.height;
      for (size_t i = 0; i < count; ++i) {
        int r = image.pixels[i * 3], g = image.pixels[i * 3 + 1], b = image.pixels[i * 3 + 2];
        // Neutral pixels, most of a page, need no division: K alone, and the darkness from a
        // table made by the same formula.
        if (r == g && g == b) {
          sums[0] += 255 - r;
          sums[4] += kNeutralDarkness[r];
          continue;
        }
        int c, m, y, k;
        RgbToCmykBytes(r, g, b, c, m, y, k);
        if (c == m && m == y) {
          sums[0] += k;
        } else {
          sums[1] += c;
          sums[2] += m;
          sums[3] += y;
        }
        sums[4] += Darkness(r, g, b);
      }
      float pixels = static_cast<float>(static_cast<uint32_t>(count));
      for (int i = 0; i < 5; ++i)
        percent[i] = static_cast<float>(static_cast<double>(static_cast<float>(sums[i])) * 100.0 / pixels / 255.0);
    }
    if (percent[0] == 0 && percent[1] == 0 && percent[2] == 0 && percent[3] == 0) {
      if (!blank.empty()) blank += ",";
      blank += std::to_string(n);
    }
    black += percent[0];
    cyan += percent[1];
    magenta += percent[2];
    yellow += percent[3];
    gray += percent[4];
  }
  if (pages == 0) return false;
  char text[512];
  float n = static_cast<float>(pages);
  std::snprintf(text, sizeof text,
                "[Params]\r\npages=%d\r\nblack=%.2f\r\ncyan=%.2f\r\nmagenta=%.2f\r\nyellow=%.2f\r\ngray=%.2f\r\nempty=",
                pages, static_cast<double>(black / n), static_cast<double>(cyan / n), static_cast<double>(magenta / n),
                static_cast<double>(yellow / n), static_cast<double>(gray / n));
  return WriteFile(job.ColorCoveragePath(), text + blank);
}

bool CGhostscriptSteps::SavePageImages(CConvertJob& job, ConvertStepContext&) {
  if (job.InPath().empty()) return false;
  const ConvertSettings& s = job.Settings();
  std::string target = job.OutFolder() + "/" + job.Name() + "_";
  PictureType type;
  std::string extension;
  bool known = PictureTypeOf(s.ImageType, type, extension);
  if (!known) Log(job, "Unknown image type " + std::to_string(s.ImageType) + " for " + job.InPath());
  bool ok = known;
  for (int n = 1;; ++n) {
    std::string from = job.RenderingPath(n);
    if (!IsFile(from)) break;
    if (known && n <= s.PagesMaxCount) {
      RgbImage image;
      int width = 0, height = 0;
      // An image that can't be read, or has no size, gives no picture and fails the job.
      if (LoadPageImage(from, image) && ScaledSize(image.width, image.height, s.LongPixelLength, width, height)) {
        if (!SavePicture(target + std::to_string(n) + extension, ScaleImage(image, width, height), type, s.Quality))
          ok = false;
      } else {
        Log(job, "Can not read page image " + from);
        ok = false;
      }
    }
    if (!s.IsLog) unlink(from.c_str());
  }
  DeleteMatchingFiles(job.TempFolder(), job.Name() + "_", "_");
  return ok;
}

bool CGhostscriptSteps::Transform(CConvertJob& job, ConvertStepContext& context) {
  const std::string& path = job.InPath();
  const ConvertSettings& s = job.Settings();
  if (path.empty()) {
    Log(job, "File for converting is empty");
    return false;
  }
  if (!s.WMEnable && !s.GrayEnable) {
    Log(job, "No watermaking and graying for " + path);
    return true;
  }
  SpoolLanguage language = DetectLanguageByContent(path);
  if (language == SpoolLanguage::Unknown) {
    Log(job, "Unknown file format for converting - " + path);
    return false;
  }
  std::string header, body, trailer;
  if (!SplitPjlFile(path, header, body, trailer)) {
    header.clear();
    trailer.clear();
    ReadFile(path, body);
  }
  std::string base = job.TempFolder() + "/" + job.Name();
  std::string ps = base + ".ps", code = base + "_watermark.code", watermarked = base + ".ps.watermarked",
              grayed = base + ".ps.grayed", result = base + ".temp";
  auto cleanUp = [&] {
    for (const std::string& f : {base, ps, code, watermarked, grayed, result}) unlink(f.c_str());
  };
  // A run that says it succeeded but left no file has failed all the same.
  auto produced = [](const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  };
  WriteFile(base, body);
  if (language == SpoolLanguage::PostScript) {
    WriteFile(ps, body);
  } else {
    unlink(ps.c_str());
    if (!ConvertRun(InterpreterFor(language), job, context,
                    {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-dDisplayResolution=300", OutputArgument(ps), base}) ||
        !produced(ps)) {
      Log(job, "Can not convert " + path + " to PostScript format");
      unlink(base.c_str());
      return false;
    }
  }
  std::string current = ps;
  if (s.WMEnable) {
    std::string side = path + "_watermark.txt";
    std::string text = IsFile(side) ? FirstLine(side) : std::string();
    if (!IsFile(side)) {
      Log(job, "Can not find " + path + "_watermark.txt");
    } else if (text.empty()) {
      Log(job, "Watermark text is empty in " + path + "_watermark.txt");
    } else {
      std::string procedure = BuildWatermarkCode(WideToUtf8(s.WMFontType), s.WMFontSize, s.WMLeftOffset,
                                                 s.WMBottomOffset, LeadingDecimal(s.WMGrayLevel), text);
      std::string crlf;
      for (char c : procedure) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      WriteFile(code, crlf);
      unlink(watermarked.c_str());
      if (!ConvertRun(Interpreter::Ghostscript, job, context,
                      {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", OutputArgument(watermarked), code, ps}) ||
          !produced(watermarked)) {
        cleanUp();
        return false;
      }
      current = watermarked;
    }
  }
  if (s.GrayEnable) {
    unlink(grayed.c_str());
    if (!ConvertRun(Interpreter::Ghostscript, job, context,
                    {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-sColorConversionStrategy=Gray",
                     "-sProcessColorModel=DeviceGray", OutputArgument(grayed), current}) ||
        !produced(grayed)) {
      cleanUp();
      return false;
    }
    current = grayed;
  }
  std::vector<std::string> back;
  switch (language) {
    case SpoolLanguage::Pcl:
      back = {"-dBATCH", "-dNOPAUSE", "-sDEVICE=cljet5c", "-dDisplayResolution=300"};
      break;
    case SpoolLanguage::PclXl:
      back = {"-dBATCH", "-dNOPAUSE", "-sDEVICE=pxlcolor", "-dDisplayResolution=300"};
      break;
    case SpoolLanguage::Pdf:
      back = {"-dBATCH",           "-dNOPAUSE",           "-sDEVICE=pdfwrite",    "-dPDFSETTINGS=/prepress",
              "-dHaveTrueTypes=true", "-dEmbedAllFonts=true", "-dSubsetFonts=false"};
      break;
    case SpoolLanguage::Xps:
      back = {"-dBATCH", "-dNOPAUSE", "-sDEVICE=xpswrite"};
      break;
    default:
      break;
  }
  std::string resultPath = current;
  if (!back.empty()) {
    unlink(result.c_str());
    back.push_back(OutputArgument(result));
    back.push_back(current);
    if (!ConvertRun(Interpreter::Ghostscript, job, context, back) || !produced(result)) {
      cleanUp();
      return false;
    }
    resultPath = result;
  }
  std::string data, resultHeader, resultBody, resultTrailer;
  ReadFile(resultPath, data);
  if (!SplitPjlBytes(data, resultHeader, resultBody, resultTrailer)) resultBody = data;
  std::string out = job.OutFolder() + "/" + job.Name() + ".transformed";
  bool ok = WriteFile(out, header + resultBody + trailer);
  if (!ok) {
    Log(job, "Cannot create " + out);
    unlink(out.c_str());
  }
  cleanUp();
  return ok;
}
