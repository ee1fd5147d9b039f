#include "Quorreth/GhostscriptSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterLog.h"
#include "Quorreth/InterpreterRunner.h"
#include "Quorreth/PageImage.h"
#include "Quorreth/PaperSize.h"
#include "platform/text/CharsetConvert.h"
#include "platform/event/WaitableEvent.h"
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

// An open descriptor, closed with its owner.
struct OpenFile {
  explicit OpenFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// The length of the body for CopyFileBytes.
uint64_t BodyLength(const PjlParts& parts) {
  return parts.bodyEnd == kToEnd ? UINT64_MAX : parts.bodyEnd - parts.bodyStart;
}

// A new file of the work folder holding the body of the open file, copied a piece at a time.
bool WriteBody(int from, const PjlParts& parts, const std::string& to) {
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = CopyFileBytes(from, parts.bodyStart, BodyLength(parts), fd);
  return close(fd) == 0 && ok;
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
bool MakeWorkCopy(const std::string& from, const std::string& to) {
  OpenFile in(from);
  if (in.fd < 0) return false;
  PjlParts parts;
  LocatePjlSpoolParts(in.fd, parts);
  return WriteBody(in.fd, parts, to);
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
  CIniFile ini(Utf8ToWide(ConverterSettingsPath(programFolder)).c_str());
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

int CountPbmPages(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return -1;
  const std::streamoff size = in.tellg();
  in.seekg(0);
  int pages = 0;
  auto number = [&](long long& value) {
    int c = in.get();
    for (;;) {
      if (c == '#') {
        while (c != EOF && c != '\n') c = in.get();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        c = in.get();
      } else {
        break;
      }
    }
    value = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && digits < 9) {
      value = value * 10 + (c - '0');
      c = in.get();
      ++digits;
    }
    // One white-space character ends the number (after the height, it starts the data).
    return digits > 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  };
  for (;;) {
    int p = in.get();
    if (p == EOF) return pages;
    long long width = 0, height = 0;
    if (p != 'P' || in.get() != '4' || !number(width) || !number(height)) return pages;
    std::streamoff bytes = static_cast<std::streamoff>((width + 7) / 8 * height);
    std::streamoff at = in.tellg();
    // The last page counts only when its data is all there.
    if (at < 0 || at + bytes > size) return pages;
    in.seekg(at + bytes);
    ++pages;
  }
}

int CGhostscriptSteps::Run(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                           std::vector<std::string> arguments, std::string& output) {
  if (!job.MakeWorkFolder()) return kRunNotStarted;
  // A new, empty folder of its own for every run, inside the job's work folder.
  std::string run = job.WorkFolder() + "/run.XXXXXX";
  if (!mkdtemp(run.data())) return kRunNotStarted;
  std::string work = job.WorkFolder() + "/";
  // Every run is a safe one: a document may read its own spool file and the job's work folder,
  // and write and delete only in the work folder.
  arguments.insert(arguments.begin(), {ProgramName(interpreter), "-q", "-dSAFER",
                                       "--permit-file-read=" + job.InPath(), "--permit-file-read=" + work,
                                       "--permit-file-write=" + work, "--permit-file-control=" + work});
  RunConfinement confinement;
  confinement.folder = run;
  confinement.limits.fileSizeBytes = limits_.fileSizeBytes;
  confinement.limits.addressSpaceBytes = limits_.addressSpaceBytes;
  confinement.limits.cpuSeconds = limits_.cpuSeconds;
  confinement.limits.openFiles = limits_.openFiles;
  confinement.limits.outputBytes = limits_.outputBytes;
  int code = context.runner.RunConsoleProgram(paths_.For(interpreter), arguments, output, job.Settings().WaitSeconds,
                                              context.abort, confinement);
  RemoveFolderTree(run);
  if (code <= kRunTerminated && !(context.abort && context.abort->IsSet()))
    std::fprintf(stderr, "Quorreth: job %s: the interpreter %s.\n", job.Name().c_str(), RunLimitText(code));
  return code;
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

// Every page as a 10 x 10 pixel page of one file: cheap, bounded in size whatever the
// document's page sizes, and the file only the device writes pages into.
int CGhostscriptSteps::CountPages(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                                  int& code) {
  if (!job.MakeWorkFolder()) {
    code = kRunNotStarted;
    return 0;
  }
  std::string counted = job.WorkFolder() + "/" + job.Name() + "_count.pbm_";
  std::string output;
  code = Run(interpreter, job, context,
             {"-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-g10x10", "-dFIXEDMEDIA", OutputArgument(counted), job.InPath()},
             output);
  int pages = code == 0 ? std::max(CountPbmPages(counted), 0) : 0;
  unlink(counted.c_str());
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
      job.WriteResult("_papersize.txt", row.paperName);
      Log(job, "Calculating page size file " + path + " OK");
      paperFromPjl = true;
      break;
    }
  }
  Interpreter interpreter = InterpreterFor(DetectLanguageForRendering(path));
  if (interpreter == Interpreter::None) return false;
  std::string opening = std::string("Calculating ") + RunWord(interpreter) + " file " + path;
  int code = 0;
  int pages = CountPages(interpreter, job, context, code);
  if (code != 0) {
    Log(job, opening + " ERROR (" + std::to_string(code) + ")");
    return false;
  }
  if (pages == 0) {
    Log(job, opening + " ERROR (0 pages)");
    return false;
  }
  job.SetKnownPageCount(pages);
  job.WriteResult("_pagescount.txt", std::to_string(static_cast<long long>(pages) * GetPjlQuantity(path)));
  Log(job, opening + " OK");
  if (paperFromPjl) return true;
  // At 720 dots per inch the boxes are a tenth of a point exact, and a long job's pages are
  // measured in about the time of its count (the device's own 4000 take twenty times longer).
  std::string output;
  code = Run(interpreter, job, context, {"-dNOPAUSE", "-dBATCH", "-r720", "-sDEVICE=bbox", path}, output);
  if (code != 0) {
    Log(job, "Calculating page size " + std::string(RunWord(interpreter)) + " file " + path + " ERROR (" +
                 std::to_string(code) + ")");
    return true;
  }
  float width = 0, height = 0;
  MeasurePageSize(output, width, height);
  PaperSizeTable matched;
  MatchPaperSizes(matched, width, height, 5.0f);
  std::string lines;
  for (const auto& [key, row] : matched) lines += row.paperName + "\r\n";
  job.WriteResult("_papersize.txt", lines);
  if (interpreter == Interpreter::GhostPcl) Log(job, "Calculating page size PCL file " + path + " OK");
  return true;
}

namespace {

int Darkness(int r, int g, int b) { return static_cast<int>((255 - r) * 0.299 + (255 - g) * 0.587 + (255 - b) * 0.114); }

const std::array<int, 256> kNeutralDarkness = [] {
  std::array<int, 256> table{};
  for (int v = 0; v < 256; ++v) table[static_cast<size_t>(v)] = Darkness(v, v, v);
  return table;
}();

// Black, cyan, magenta, yellow and gray of one page, in percent. A page that can't be read
// counts as blank with nothing on it.
void MeasurePage(CPageRows& page, float percent[5]) {
  int64_t sums[5] = {0, 0, 0, 0, 0};
  const size_t width = static_cast<size_t>(page.Width());
  const size_t count = width * static_cast<size_t>(page.Height());
  for (int line = 0; line < page.Height(); ++line) {
    const uint8_t* row = page.Row(line);
    if (!row) return;
    for (size_t i = 0; i < width; ++i) {
      int r = row[i * 3], g = row[i * 3 + 1], b = row[i * 3 + 2];
      // Neutral pixels, most of a page, need no division: K alone, and the darkness from a
      // table made by the same formula.
      if (r == g && g == b) {
        sums[0] += 255 - r;
        sums[4] += kNeutralDarkness[static_cast<size_t>(r)];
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
  }
  if (count == 0) return;
  float pixels = static_cast<float>(static_cast<uint32_t>(count));
  for (int i = 0; i < 5; ++i)
    percent[i] = static_cast<float>(static_cast<double>(static_cast<float>(sums[i])) * 100.0 / pixels / 255.0);
}

}  // namespace

bool CGhostscriptSteps::Pages(CConvertJob& job, ConvertStepContext& context, bool coverage, bool images) {
  const std::string& path = job.InPath();
  if (path.empty()) return false;
  const ConvertSettings& s = job.Settings();
  PictureType type = PictureType::Png;
  std::string extension;
  bool ok = true;
  int wanted = coverage ? kCoveragePages : 0;
  if (images) {
    if (!PictureTypeOf(s.ImageType, type, extension)) {
      Log(job, "Unknown image type " + std::to_string(s.ImageType) + " for " + path);
      ok = false;
    }
    wanted = std::max(wanted, std::min(s.PagesMaxCount, kImagePages));
  }
  if (job.KnownPageCount() > 0) wanted = std::min(wanted, job.KnownPageCount());
  if (wanted <= 0) return ok && !coverage;
  Interpreter interpreter = InterpreterFor(DetectLanguageForRendering(path));
  if (interpreter == Interpreter::None || !job.MakeWorkFolder()) return false;
  std::string work = job.WorkFolder() + "/" + job.Name();
  if (!MakeWorkCopy(path, work)) {
    unlink(work.c_str());
    return false;
  }

  float totals[5] = {0, 0, 0, 0, 0};  // black, cyan, magenta, yellow, gray
  std::string blank;
  int measured = 0;
  bool complete = true;
  // A bounded number of pages a run: the renderings on disk never exceed one run's.
  const int perRun = std::max(limits_.pagesPerRun, 1);
  for (int first = 1; first <= wanted;) {
    int last = std::min(first + perRun - 1, wanted);
    complete = ConvertRun(interpreter, job, context,
                          {"-dNOPAUSE", "-dBATCH", "-r100x100", "-sDEVICE=ppmraw",
                           OutputArgument(work) + "_%d" + kRenderingSuffix, "-dFirstPage=" + std::to_string(first),
                           "-dLastPage=" + std::to_string(last), work});
    int rendered = 0;
    for (int i = 1;; ++i) {
      std::string file = job.RenderingPath(i);
      if (!IsFile(file)) break;
      ++rendered;
      int page = first + i - 1;
      // A run cut short may have left its last page half written: nothing of it counts.
      CPageRows image;
      bool loaded = complete && image.Open(file);
      if (complete && coverage && page <= kCoveragePages) {
        float percent[5] = {0, 0, 0, 0, 0};
        if (loaded) MeasurePage(image, percent);
        if (percent[0] == 0 && percent[1] == 0 && percent[2] == 0 && percent[3] == 0) {
          if (!blank.empty()) blank += ",";
          blank += std::to_string(page);
        }
        for (int k = 0; k < 5; ++k) totals[k] += percent[k];
        ++measured;
      }
      if (complete && images && !extension.empty() && page <= s.PagesMaxCount) {
        int width = 0, height = 0;
        std::string suffix(1, '_');
        suffix += std::to_string(page);
        suffix += extension;
        if (!loaded || !ScaledSize(image.Width(), image.Height(), s.LongPixelLength, width, height)) {
          Log(job, "Can not read page image " + file);
          ok = false;
        } else if (static_cast<int64_t>(width) * height > kMaxPicturePixels) {
          Log(job, "Page image too large for " + path);
          ok = false;
        } else {
          std::string picture = work + suffix;
          if (!SavePicture(picture, ScalePage(image, width, height), type, s.Quality) ||
              !job.PublishResult(picture, suffix))
            ok = false;
          unlink(picture.c_str());
        }
      }
      unlink(file.c_str());
    }
    if (!complete || rendered < last - first + 1) break;  // a failure, or the document's end
    first = last + 1;
  }
  unlink(work.c_str());
  if (!complete) return false;
  if (!coverage) return ok;
  if (measured == 0) return false;
  char text[512];
  float n = static_cast<float>(measured);
  std::snprintf(text, sizeof text,
                "[Params]\r\npages=%d\r\nblack=%.2f\r\ncyan=%.2f\r\nmagenta=%.2f\r\nyellow=%.2f\r\ngray=%.2f\r\nempty=",
                measured, static_cast<double>(totals[0] / n), static_cast<double>(totals[1] / n),
                static_cast<double>(totals[2] / n), static_cast<double>(totals[3] / n),
                static_cast<double>(totals[4] / n));
  return job.WriteResult("_colorcoverage.txt", text + blank) && ok;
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
  // The document alone goes through the interpreter; its PJL head and tail go back around the
  // result, straight from the spool file.
  OpenFile in(path);
  if (in.fd < 0) return false;
  PjlParts parts;
  LocatePjlSpoolParts(in.fd, parts);
  if (!job.MakeWorkFolder()) return false;
  std::string base = job.WorkFolder() + "/" + job.Name();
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
  if (language == SpoolLanguage::PostScript) {
    if (!WriteBody(in.fd, parts, ps)) {
      cleanUp();
      return false;
    }
  } else {
    if (!WriteBody(in.fd, parts, base)) {
      cleanUp();
      return false;
    }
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
    // A watermark asked for and not made is a failure: the connector would print the job
    // without it as if it had been stamped.
    if (!IsFile(side)) {
      Log(job, "Can not find " + path + "_watermark.txt");
      cleanUp();
      return false;
    }
    if (text.empty()) {
      Log(job, "Watermark text is empty in " + path + "_watermark.txt");
      cleanUp();
      return false;
    }
    {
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
  // The interpreter's own PJL wrapper, if it wrote one, gives way to the job's.
  OpenFile made(resultPath);
  PjlParts madeParts;
  if (made.fd >= 0) LocatePjlParts(made.fd, madeParts);
  bool ok = made.fd >= 0 && job.WriteResultWith(".transformed", [&](int out) {
    return CopyFileBytes(in.fd, 0, parts.bodyStart, out) &&
           CopyFileBytes(made.fd, madeParts.bodyStart, BodyLength(madeParts), out) &&
           (parts.bodyEnd == kToEnd || CopyFileBytes(in.fd, parts.bodyEnd, UINT64_MAX, out));
  });
  if (!ok) Log(job, "Cannot create " + job.OutFolder() + "/" + job.Name() + ".transformed");
  cleanUp();
  return ok;
}
