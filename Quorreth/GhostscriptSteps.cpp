#include "Quorreth/GhostscriptSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConverterLog.h"
#include "Quorreth/CountFindings.h"
#include "Quorreth/InterpreterRunner.h"
#include "Quorreth/JobRunBudget.h"
#include "Quorreth/PageImage.h"
#include "Quorreth/PageStream.h"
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

// A new folder of the job's own beside its work folder, removed with its owner: the document
// may write and delete in the work folder while it runs, so it could take or replace what the
// steps make there. Empty when it can't be made.
struct OwnFolder {
  explicit OwnFolder(const CConvertJob& job) : path(job.TempFolder() + "/" + job.Name() + ".XXXXXX") {
    if (!mkdtemp(path.data())) path.clear();
  }
  ~OwnFolder() {
    if (!path.empty()) RemoveFolderTree(path);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  std::string path;
};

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
                           std::vector<std::string> arguments, std::string& output, int waitSeconds,
                           int standardOutput, const std::string& outputFolder, int cpuSeconds,
                           CRunCpuClock* clock) {
  // A new, empty folder of its own for every run, inside the job's work folder.
  std::string run = job.MakeWorkFolder() ? job.WorkFolder() + "/run.XXXXXX" : std::string();
  if (run.empty() || !mkdtemp(run.data())) {
    if (standardOutput >= 0) close(standardOutput);
    return kRunNotStarted;
  }
  std::string work = job.WorkFolder() + "/";
  // Every run is a safe one: a document may read its own spool file (and the copies of its
  // data) and the job's work folder, and write and delete only in the work folder.
  std::vector<std::string> safe = {ProgramName(interpreter), "-q", "-dSAFER", "--permit-file-read=" + job.InPath()};
  // The copies of a wrapped document's data count in the job's disk budget like the files of
  // the work folder.
  uint64_t copyBytes = 0;
  if (!job.DataFolder().empty()) {
    safe.push_back("--permit-file-read=" + job.DataFolder() + "/");
    copyBytes = FolderDiskUsage(job.DataFolder());
  }
  safe.insert(safe.end(), {"--permit-file-read=" + work, "--permit-file-write=" + work, "--permit-file-control=" + work});
  arguments.insert(arguments.begin(), safe.begin(), safe.end());
  RunConfinement confinement;
  confinement.folder = run;
  confinement.limits.fileSizeBytes = limits_.fileSizeBytes;
  confinement.limits.addressSpaceBytes = limits_.addressSpaceBytes;
  confinement.limits.cpuSeconds =
      limits_.cpuSeconds > 0 ? limits_.cpuSeconds : static_cast<uint64_t>(std::max(cpuSeconds, 0));
  confinement.limits.openFiles = limits_.openFiles;
  confinement.limits.outputBytes = limits_.outputBytes;
  confinement.diskFolder = job.WorkFolder();
  confinement.diskBytes = kJobDiskBytes - std::min(copyBytes, kJobDiskBytes - 1);
  confinement.outputFolder = outputFolder;
  confinement.standardOutput = standardOutput;
  confinement.cpuClock = clock;
  // Page images are made for a job the printer already has.
  confinement.background = job.Kind() == ConvertJobKind::Conversion;
  // The service's interpreters side by side weigh no more than the print server's filters.
  confinement.groupNiceness = SharedGroupNiceness(limits_.interpreters);
  int code = context.runner.RunConsoleProgram(paths_.For(interpreter), arguments, output,
                                              waitSeconds > 0 ? waitSeconds : job.Settings().WaitSeconds,
                                              context.abort, confinement);
  RemoveFolderTree(run);
  if (code <= kRunTerminated && !(context.abort && context.abort->IsSet()))
    std::fprintf(stderr, "Quorreth: job %s: the interpreter %s.\n", job.Name().c_str(), RunLimitText(code));
  return code;
}

bool CGhostscriptSteps::ConvertRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                                   const std::vector<std::string>& arguments, const std::string& outputFolder) {
  std::string output;
  // Bounded by the work it does (its processor time, the job's wait), with the longest wait
  // on the clock for a run that waits without working: a busy machine fails nothing.
  const int wait = job.Settings().WaitSeconds;
  int code = Run(interpreter, job, context, arguments, output, std::max(kLongestPagesWait, wait), -1, outputFolder,
                 wait);
  std::string opening = std::string("Converting ") + RunWord(interpreter) + " file " + job.InPath();
  if (code != 0) {
    Log(job, opening + " ERROR (" + std::to_string(code) + ")");
    return false;
  }
  Log(job, opening + " OK");
  return true;
}

int CGhostscriptSteps::StreamRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                                 std::vector<std::string> arguments, const std::string& prologue,
                                 const std::string& data, int waitSeconds, const StreamReader& read,
                                 CJobRunBudget* budget) {
  if (data.empty() || !job.MakeWorkFolder()) return kRunNotStarted;
  std::string pipe;  // the named pipe, when there is one
  int fd = -1, writer = -1;
  if (interpreter == Interpreter::Ghostscript) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return kRunNotStarted;
    fd = ends[0];
    writer = ends[1];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // As CUPS's raster filter has it: what the document prints goes to standard error.
    arguments.push_back("-sstdout=%stderr");
    arguments.push_back("-sOutputFile=%stdout");
  } else {
    pipe = job.WorkFolder() + "/" + job.Name() + ".pages";
    unlink(pipe.c_str());
    if (mkfifo(pipe.c_str(), 0600) != 0) return kRunNotStarted;
    // Held open by the reader from the start, so the interpreter's open never waits.
    fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      unlink(pipe.c_str());
      return kRunNotStarted;
    }
    arguments.push_back(OutputArgument(pipe));
  }
  // A larger pipe lets the interpreter run on while a row is measured (not all systems allow it).
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  if (!prologue.empty()) arguments.insert(arguments.end(), {"-c", prologue, "-f"});
  arguments.push_back(data);
  CWaitableEvent runStop, runEnded;
  CRunCpuClock clock;
  ConvertStepContext runContext{context.runner, &runStop};
  int code = kRunNotStarted;
  std::string output;
  bool readOk = false;
  try {
    std::thread run([&] {
      int given = writer;
      writer = -1;
      // A budget ends its runs by itself, by their work and by the time they waited other than
      // for a processor.
      const int wait = budget ? CJobRunBudget::RunnerWait(waitSeconds) : waitSeconds;
      code = Run(interpreter, job, runContext, arguments, output, wait, given, {}, waitSeconds + 2, &clock);
      runEnded.Set();
    });
    {
      CPageStream stream(fd, runEnded, context.abort);
      readOk = read(stream, clock);
      // Anything after the pages is not the device's: the run is over. A stream cut short by
      // its deadline or a stop is no end: the run is stopped at once, not waited for.
      readOk = readOk && stream.AtEnd() && !stream.CutShort();
    }
    if (!readOk || (context.abort && context.abort->IsSet())) runStop.Set();
    close(fd);
    fd = -1;
    run.join();
    if (budget) budget->Ended(clock);
  } catch (const std::system_error&) {
  }
  if (fd >= 0) close(fd);
  if (writer >= 0) close(writer);  // no thread to be had: never given to a run
  if (!pipe.empty()) unlink(pipe.c_str());
  if (code == 0 && !readOk) code = kRunTerminated;
  return code;
}

namespace {

// The sections of the open file as runs read them, into `sections`: a file of one section
// that is all of it is read where it lies; any other's sections are copied into the job's data
// folder (named with `tag`), where runs may read them but never write, delete or rename over
// them. `already`: bytes copied for the job before. False when they can't be had.
bool CopySections(CConvertJob& job, int fd, uint64_t size, const std::vector<SpoolSection>& found,
                  const std::string& tag, uint64_t already, std::vector<CConvertJob::DataSection>& sections) {
  sections.clear();
  if (found.size() == 1 && found[0].start == 0 && found[0].end == size) {
    sections.push_back({job.InPath(), found[0]});
    return true;
  }
  // The interpreters never see the PJL commands: a PDF's offsets count from its own start.
  uint64_t bytes = already;
  for (const SpoolSection& section : found) bytes += section.end - section.start;
  if (bytes > kJobDiskBytes || !job.MakeDataFolder()) {
    Log(job, "Can not copy the document of " + job.InPath());
    return false;
  }
  for (size_t i = 0; i < found.size(); ++i) {
    std::string copy;
    // A section no interpreter here reads is never run: it needs no copy.
    if (InterpreterFor(found[i].language) != Interpreter::None) {
      copy = job.DataFolder() + "/" + job.Name() + "." + tag + std::to_string(i) + ".data";
      if (!WriteBody(fd, PjlParts{found[i].start, found[i].end}, copy)) {
        unlink(copy.c_str());
        return false;
      }
    }
    sections.push_back({copy, found[i]});
  }
  return true;
}

bool SameCuts(const std::vector<SpoolSection>& a, const std::vector<CConvertJob::DataSection>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].section.start || a[i].end != b[i].section.end || a[i].language != b[i].section.language)
      return false;
  return true;
}

}  // namespace

const std::vector<CConvertJob::DataSection>& CGhostscriptSteps::JobSections(CConvertJob& job) {
  if (!job.Sections().empty()) return job.Sections();
  std::vector<SpoolSection> found;
  OpenFile in(job.InPath());
  struct stat st;
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || !LocateSpoolSections(job.InPath(), found) || found.empty())
    return job.Sections();
  std::vector<CConvertJob::DataSection> sections;
  if (CopySections(job, in.fd, static_cast<uint64_t>(st.st_size), found, "", 0, sections))
    job.SetSections(std::move(sections));
  return job.Sections();
}

bool CGhostscriptSteps::CommandSections(CConvertJob& job, std::vector<CConvertJob::DataSection>& sections) {
  sections.clear();
  const std::vector<CConvertJob::DataSection>& bySyntax = JobSections(job);
  std::vector<SpoolSection> found;
  OpenFile in(job.InPath());
  struct stat st;
  if (bySyntax.empty() || in.fd < 0 || fstat(in.fd, &st) != 0 ||
      !LocateSpoolSections(job.InPath(), found, SpoolCut::Command) || found.empty())
    return false;
  if (SameCuts(found, bySyntax)) return true;
  uint64_t already = 0;
  for (const CConvertJob::DataSection& section : bySyntax)
    if (section.path != job.InPath()) already += section.section.end - section.section.start;
  if (CopySections(job, in.fd, static_cast<uint64_t>(st.st_size), found, "c", already, sections)) return true;
  sections.clear();
  return false;
}

std::string CGhostscriptSteps::JobData(CConvertJob& job) {
  const std::vector<CConvertJob::DataSection>& sections = JobSections(job);
  return sections.size() == 1 ? sections.front().path : std::string();
}

namespace {

int Darkness(int r, int g, int b) { return static_cast<int>((255 - r) * 0.299 + (255 - g) * 0.587 + (255 - b) * 0.114); }

const std::array<int, 256> kNeutralDarkness = [] {
  std::array<int, 256> table{};
  for (int v = 0; v < 256; ++v) table[static_cast<size_t>(v)] = Darkness(v, v, v);
  return table;
}();

// The sums of a page of `pixels` pixels as percentages.
void SumsToPercent(const int64_t sums[5], uint64_t pixels, float percent[5]) {
  if (pixels == 0) return;
  float count = static_cast<float>(pixels);
  for (int i = 0; i < 5; ++i)
    percent[i] = static_cast<float>(static_cast<double>(static_cast<float>(sums[i])) * 100.0 / count / 255.0);
}

// Whether the eight bytes at p are all white.
bool White8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v == UINT64_MAX;
}

// The number of pixels of an RGB row up to and including its last one that is not white.
int MarkedWidth(const uint8_t* row, int width) {
  size_t bytes = static_cast<size_t>(width) * 3;
  while (bytes >= 8 && White8(row + bytes - 8)) bytes -= 8;
  while (bytes > 0 && row[bytes - 1] == 255) --bytes;
  return static_cast<int>((bytes + 2) / 3);
}

// A CMYK row as the colours it shows.
void CmykToRgbRow(const uint8_t* cmyk, int width, uint8_t* rgb) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    int k = cmyk[3];
    rgb[0] = static_cast<uint8_t>(255 - std::min(255, cmyk[0] + k));
    rgb[1] = static_cast<uint8_t>(255 - std::min(255, cmyk[1] + k));
    rgb[2] = static_cast<uint8_t>(255 - std::min(255, cmyk[2] + k));
  }
}

// The sheet, in points, a page that sets no size of its own is printed on in this section: the
// paper PJL names before it, else the job's queue's; 0 x 0 leaves it to the interpreter's own
// default, the site's paper (Debian's Ghostscript reads /etc/papersize).
void DefaultSheet(const CConvertJob& job, const SpoolSection& section, double& widthPt, double& heightPt) {
  widthPt = heightPt = 0;
  if (!section.paper.empty()) {
    PaperSizeTable table;
    BuildPaperSizeTable(table);
    for (const auto& [key, row] : table) {
      std::string pjl = row.pjlName;
      for (char& c : pjl)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (pjl != section.paper || row.widthMm <= 0) continue;
      widthPt = row.widthMm / 25.4 * 72.0;
      heightPt = row.heightMm / 25.4 * 72.0;
      return;
    }
  }
  const ConvertSettings& s = job.Settings();
  if (s.PaperWidth > 0 && s.PaperLength > 0) {
    widthPt = s.PaperWidth / 254.0 * 72.0;
    heightPt = s.PaperLength / 254.0 * 72.0;
  }
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// How a run of the section is set up. Ghostscript is given its device's set-up as PostScript run
// before the document (the "-c" prologue), so none of it is a name of systemdict a document can
// look up, and a page without a size of its own is on the sheet a printer would take; the
// other interpreters take options.
void SectionSetup(const CConvertJob& job, Interpreter interpreter, const SpoolSection& section,
                  const std::string& deviceParameters, std::vector<std::string>& arguments, std::string& prologue) {
  double width = 0, height = 0;
  DefaultSheet(job, section, width, height);
  if (interpreter == Interpreter::Ghostscript) {
    prologue = "<< " + deviceParameters;
    if (width > 0) prologue += " /PageSize [" + Number(width) + " " + Number(height) + "]";
    prologue += " >> setpagedevice";
    return;
  }
  prologue.clear();
  if (width > 0) {
    arguments.push_back("-dDEVICEWIDTHPOINTS=" + Number(width));
    arguments.push_back("-dDEVICEHEIGHTPOINTS=" + Number(height));
  }
}

// The log's opening words of a pre-calculation run and of a render.
std::string Opening(const char* verb, Interpreter interpreter, const std::string& path) {
  return std::string(verb) + " " + RunWord(interpreter) + " file " + path;
}

// A language's name as an administrator reads it.
const char* LanguageName(SpoolLanguage language) {
  switch (language) {
    case SpoolLanguage::PostScript:
      return "PostScript";
    case SpoolLanguage::Pdf:
      return "PDF";
    case SpoolLanguage::Pcl:
      return "PCL";
    case SpoolLanguage::PclXl:
      return "PCL XL";
    case SpoolLanguage::Xps:
      return "XPS";
    default:
      return "no known language";
  }
}

std::string ResultText(int code) { return code == 0 ? std::string(" OK") : " ERROR (" + std::to_string(code) + ")"; }

}  // namespace

void AddRgbRow(const uint8_t* row, int width, int64_t sums[5]) {
  for (int x = 0; x < width; ++x, row += 3) {
    // White, most of a page, is passed over eight pixels at a time.
    if (x + 8 <= width && White8(row) && White8(row + 8) && White8(row + 16)) {
      x += 7;
      row += 21;
      continue;
    }
    int r = row[0], g = row[1], b = row[2];
    int high = std::max(r, std::max(g, b)), low = std::min(r, std::min(g, b));
    if (low == 255) continue;
    if (high - low <= kNeutralSpread) {
      sums[0] += 255 - high;
      sums[4] += r == g && g == b ? kNeutralDarkness[static_cast<size_t>(r)] : Darkness(r, g, b);
      continue;
    }
    int c, m, y, k;
    RgbToCmykBytes(r, g, b, c, m, y, k);
    sums[1] += c;
    sums[2] += m;
    sums[3] += y;
    sums[4] += Darkness(r, g, b);
  }
}

std::string CoverageText(const PageSurvey& survey) {
  const float n = static_cast<float>(std::max(survey.measured, 1));
  double average[5];
  for (int k = 0; k < 5; ++k) average[k] = static_cast<double>(survey.totals[k] / n);
  for (int k = 1; k <= 3; ++k) {
    if (!survey.colour)
      average[k] = 0;
    else if (survey.colourTotals[k - 1] > 0)
      average[k] = std::max(average[k], 0.01);
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "[Params]\r\npages=%d\r\nblack=%.2f\r\ncyan=%.2f\r\nmagenta=%.2f\r\nyellow=%.2f\r\ngray=%.2f\r\nempty=",
                survey.measured, average[0], average[1], average[2], average[3], average[4]);
  return text + survey.blank;
}

int CGhostscriptSteps::Survey(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                              const CConvertJob::DataSection& section, int coveragePages, PageSurvey& survey,
                              CJobRunBudget& budget) {
  // Ghostscript draws PWG raster, as CUPS's raster filter has it do for a driverless printer
  // (white rows come compressed to a few bytes); the other interpreters write Netpbm pages.
  const bool raster = interpreter == Interpreter::Ghostscript;
  const ConvertSettings& s = job.Settings();
  const int perRun = std::max(limits_.pagesPerRun, 1);
  const int longest = std::max(kLongestPagesWait, s.WaitSeconds);
  // Images are drawn interpolated, so a sample between two pixel centres still tints its pixel.
  std::vector<std::string> arguments = {"-dNOPAUSE", "-dBATCH"};
  std::string prologue;
  if (raster) {
    arguments.push_back("-sDEVICE=pwgraster");
    // A PDF page whose box is empty is printed on the sheet a page without a size is, as CUPS's
    // filters print it, not refused.
    const char* pdfPolicy = section.section.language == SpoolLanguage::Pdf ? " /Policies << /PageSize 1 >>" : "";
    SectionSetup(job, interpreter, section.section,
                 "/HWResolution [" + std::to_string(kMeasureDpi) + " " + std::to_string(kMeasureDpi) +
                     "] /InterpolateControl -1 /UseFastColor true /cupsColorSpace 19 /cupsBitsPerColor 8" + pdfPolicy,
                 arguments, prologue);
  } else {
    arguments.insert(arguments.end(), {"-r" + std::to_string(kMeasureDpi), "-sDEVICE=ppmraw"});
    SectionSetup(job, interpreter, section.section, {}, arguments, prologue);
  }
  // The page whose sheet was named last, and its name: most documents keep one size.
  float namedWidth = -1, namedHeight = -1;
  int named = -1;
  const int code = StreamRun(
      interpreter, job, context, arguments, prologue, section.path, longest,
      [&](CPageStream& stream, const CRunCpuClock& clock) {
        // The job's wait in processor time, and that again for every PagesPerRun pages of the
        // job delivered: a document is bounded by the work it makes, not by how busy the
        // machine is. The longest wait on the clock ends one that waits without working.
        stream.SetDeadline([&] {
          int64_t allowed =
              std::min<int64_t>(longest, int64_t{s.WaitSeconds} * (1 + (survey.earlierPages + survey.pages) / perRun));
          return budget.Expired(clock, static_cast<double>(allowed));
        });
        std::vector<uint8_t> raw, rgb;
        bool started = false;
        for (;;) {
          StreamPageHeader header;
          StreamPage next =
              raster ? ReadRasterPageHeader(stream, header, started) : ReadStreamPageHeader(stream, header);
          if (next == StreamPage::End) return true;
          if (next == StreamPage::Bad || header.kind == StreamPageHeader::Kind::Bitmap) {
            survey.unread = true;
            return false;
          }
          const bool cmyk = header.kind == StreamPageHeader::Kind::Cmyk;
          raw.resize(header.RowBytes());
          rgb.resize(static_cast<size_t>(header.width) * 3);
          // The coverage figures are of the first pages; colour is looked for on every page, so
          // one colour page late in a long job still makes it colour (until every colour is seen).
          const bool measure = survey.pages < coveragePages;
          const bool lookForColour =
              coveragePages > 0 && (measure || std::min({survey.colourTotals[0], survey.colourTotals[1],
                                                        survey.colourTotals[2]}) == 0);
          int64_t sums[5] = {0, 0, 0, 0, 0};
          int top = -1, right = 0;
          for (int y = 0, same = 1; y < header.height; y += same) {
            // A raster row may stand for several alike: it is measured once and counted for each.
            if (raster ? !ReadRasterRows(stream, header, raw.data(), same) || same > header.height - y
                       : !stream.Read(raw.data(), raw.size())) {
              survey.unread = true;
              return false;
            }
            const uint8_t* row = raw.data();
            if (cmyk) {
              CmykToRgbRow(raw.data(), header.width, rgb.data());
              row = rgb.data();
            }
            int marked = MarkedWidth(row, header.width);
            if (marked > 0) {
              if (top < 0) top = y;
              right = std::max(right, marked);
            }
            if (lookForColour && marked > 0) {
              int64_t rowSums[5] = {0, 0, 0, 0, 0};
              AddRgbRow(row, marked, rowSums);
              for (int k = 0; k < 5; ++k) sums[k] += rowSums[k] * same;
            }
          }
          ++survey.pages;
          budget.Page(clock);
          // The sheet the page is printed on: its raster's media size, or its pixels' extent.
          const float widthPt = raster ? static_cast<float>(header.mediaWidthPt)
                                       : static_cast<float>(header.width * 72.0 / kMeasureDpi);
          const float heightPt = raster ? static_cast<float>(header.mediaHeightPt)
                                        : static_cast<float>(header.height * 72.0 / kMeasureDpi);
          if (widthPt != namedWidth || heightPt != namedHeight) {
            namedWidth = widthPt;
            namedHeight = heightPt;
            named = SheetForPage(static_cast<float>(widthPt / 72.0 * 25.4), static_cast<float>(heightPt / 72.0 * 25.4));
          }
          survey.sheet = LargerSheet(survey.sheet, named);
          survey.copies += header.copies;
          if (top >= 0) {
            survey.reachXPt = std::max(survey.reachXPt, static_cast<float>(right * 72.0 / kMeasureDpi));
            survey.reachYPt =
                std::max(survey.reachYPt, static_cast<float>((header.height - top) * 72.0 / kMeasureDpi));
          }
          if (!lookForColour) continue;
          float percent[5] = {0, 0, 0, 0, 0};
          SumsToPercent(sums, static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height), percent);
          if (measure) {
            ++survey.measured;
            // A page without any ink is blank.
            if (percent[0] == 0 && percent[1] == 0 && percent[2] == 0 && percent[3] == 0) {
              if (!survey.blank.empty()) survey.blank += ",";
              survey.blank += std::to_string(survey.measured);
            }
            for (int k = 0; k < 5; ++k) survey.totals[k] += percent[k];
          }
          if (std::max(percent[1], std::max(percent[2], percent[3])) > kColourPagePercent) {
            survey.colour = true;
            for (int k = 0; k < 3; ++k) survey.colourTotals[k] += percent[k + 1];
          }
        }
      },
      &budget);
  return code;
}

int CGhostscriptSteps::SurveySections(CConvertJob& job, ConvertStepContext& context,
                                      const std::vector<CConvertJob::DataSection>& sections, int coveragePages,
                                      PageSurvey& survey, int64_t& printed, std::string& opening,
                                      CJobRunBudget& budget, bool guessed, int& failed) {
  const std::string& path = job.InPath();
  failed = 0;
  // Every section or none: one that no interpreter here reads would print pages uncounted. Cut
  // where data only may lie (a guessed reading), such pieces are no printer's: the reading
  // stands for none.
  if (sections.size() > kMaxSpoolSections) {
    if (guessed) {
      failed = kRunUnknownSection;
      return 0;
    }
    job.NoteFailure("more than " + std::to_string(kMaxSpoolSections) + " sections");
    return kRunUnknownSection;
  }
  for (const CConvertJob::DataSection& section : sections) {
    const Interpreter interpreter = InterpreterFor(section.section.language);
    if (interpreter == Interpreter::None && guessed) {
      failed = kRunUnknownSection;
      continue;
    }
    if (interpreter == Interpreter::None) {
      job.NoteFailure(sections.size() == 1 ? "the document is in no known language" : "a section in no known language");
      return kRunUnknownSection;
    }
    if (access(paths_.For(interpreter).c_str(), X_OK) != 0) {
      opening = Opening("Calculating", interpreter, path);
      const char* name = LanguageName(section.section.language);
      job.NoteFailure(std::string("a section in ") + name + ", and no " + name + " interpreter is installed");
      return kRunNotStarted;
    }
  }
  for (const CConvertJob::DataSection& section : sections) {
    Interpreter interpreter = InterpreterFor(section.section.language);
    if (interpreter == Interpreter::None) continue;
    opening = Opening("Calculating", interpreter, path);
    const int64_t before = survey.copies;
    int code = Survey(interpreter, job, context, section, coveragePages, survey, budget);
    printed += (survey.copies - before) * section.section.quantity * section.section.copies;
    if (code == 0) continue;
    // A stop or the service's own limit ended it: not the document's doing.
    if (context.abort && context.abort->IsSet()) return code;
    const char* limit = RunLimitText(code);
    if (code > 0 && !limit && !survey.unread && budget.Met().empty()) {
      // The document failed: the pages it made before are printed, and the printer goes on.
      if (failed == 0) failed = code;
      continue;
    }
    job.NoteFailure(!budget.Met().empty() ? budget.Met()
                    : limit              ? std::string("the interpreter ") + limit
                                         : "the interpreter failed (" + std::to_string(code) + ")");
    return code;
  }
  return 0;
}

int CGhostscriptSteps::SurveyAll(CConvertJob& job, ConvertStepContext& context, int coveragePages,
                                 PageSurvey& survey, int64_t& printed, std::string& opening) {
  survey = PageSurvey{};
  printed = 0;
  const std::string& path = job.InPath();
  opening = Opening("Calculating", Interpreter::Ghostscript, path);
  const std::vector<CConvertJob::DataSection>& sections = JobSections(job);
  std::vector<CConvertJob::DataSection> byCommand;
  if (sections.empty() || !CommandSections(job, byCommand)) {
    job.NoteFailure("the document could not be read");
    return kRunNotStarted;
  }
  opening = Opening("Calculating", InterpreterFor(sections.front().section.language), path);
  // The readings: as a PJL printer cuts the stream by its syntax, at the next command where
  // that differs, and, for a stream whose cut matters, as CUPS's filters read it: one
  // Ghostscript over all of it, passing over the PJL commands.
  std::vector<const std::vector<CConvertJob::DataSection>*> readings = {&sections};
  if (!byCommand.empty()) readings.push_back(&byCommand);
  std::vector<CConvertJob::DataSection> whole;
  if ((sections.size() > 1 || byCommand.size() > 1) && BeginsAsPjlStream(path)) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      job.NoteFailure("the document could not be read");
      return kRunNotStarted;
    }
    whole.push_back({path, SpoolSection{0, static_cast<uint64_t>(st.st_size), SpoolLanguage::PostScript, {}, 1, 1}});
    readings.push_back(&whole);
  }
  const ConvertSettings& s = job.Settings();
  CJobRunBudget budget(context.runner.Second(), std::max(kLongestPagesWait, s.WaitSeconds), s.WaitSeconds);
  int firstFailure = 0;
  bool anyWhole = false;  // a reading the document did not fail in
  int delivered = 0;
  int sheet = -1;
  for (const auto* reading : readings) {
    PageSurvey next;
    next.earlierPages = delivered;
    int64_t nextPrinted = 0;
    int failed = 0;
    int code = SurveySections(job, context, *reading, coveragePages, next, nextPrinted, opening, budget,
                              reading == &byCommand, failed);
    if (code != 0) return code;
    delivered += next.pages;
    if (next.pages > 0) sheet = LargerSheet(sheet, next.sheet);
    if (failed != 0 && firstFailure == 0) firstFailure = failed;
    anyWhole = anyWhole || failed == 0;
    const bool more = nextPrinted > printed || (nextPrinted == printed && next.colour && !survey.colour);
    if (reading == readings.front() || more) {
      survey = std::move(next);
      printed = nextPrinted;
    }
  }
  if (!anyWhole) {
    job.NoteFailure("the interpreter failed (" + std::to_string(firstFailure) + ")");
    return firstFailure;
  }
  survey.sheet = sheet;
  if (survey.pages == 0) job.NoteFailure("no pages");
  return 0;
}

namespace {

// Whether the job's steps ask for the colour coverage.
bool WantsCoverage(const CConvertJob& job) {
  return job.Kind() == ConvertJobKind::PreCalculation ||
         (job.Kind() == ConvertJobKind::Conversion && job.Settings().Type > 1);
}

}  // namespace

bool CGhostscriptSteps::CountKeyOf(CConvertJob& job, int coveragePages, CountKey& key, DocumentStamp& stamp) const {
  // What a count's result depends on besides the document: the sheet of pages without a size
  // of their own, what it measures, and its bounds.
  const ConvertSettings& s = job.Settings();
  const std::string settings = "sheet " + std::to_string(s.PaperWidth) + "x" + std::to_string(s.PaperLength) +
                               " coverage " + std::to_string(coveragePages) + " wait " +
                               std::to_string(s.WaitSeconds) + " per-run " + std::to_string(limits_.pagesPerRun);
  // The spool file itself, never a file a link planted in its place leads to.
  const int fd = job.OpenInFile();
  const bool read = ReadCountKey(fd, kCountFindingsLargestDocument, settings, key, stamp);
  if (fd >= 0) close(fd);
  return read;
}

bool CGhostscriptSteps::PreCalculate(CConvertJob& job, ConvertStepContext& context) {
  const std::string& path = job.InPath();
  if (path.empty()) return false;
  // Until a count succeeds, the document is not rendered.
  job.SetKnownPageCount(0);
  job.SetMeasuredCoverage({});
  const int coveragePages = WantsCoverage(job) ? kCoveragePages : 0;
  // Read before the count: the key is of the bytes the count reads.
  CountKey key;
  DocumentStamp stamp;
  const bool keyed = CountKeyOf(job, coveragePages, key, stamp);
  // Page images of a document counted just before take that count: they picture what was
  // counted, and the connector waits for no second count. A job's own count, which it is
  // charged by, is always made.
  if (keyed && job.Kind() == ConvertJobKind::Conversion) {
    if (std::optional<CountFinding> found = findings_.Find(key)) {
      job.SetKnownPageCount(found->pages);
      job.WriteResult("_pagescount.txt", found->pagesCount);
      job.WriteResult("_papersize.txt", found->paperSizes);
      if (!found->coverage.empty()) job.SetMeasuredCoverage(found->coverage);
      Log(job, "Calculating file " + path + " OK (counted before)");
      return true;
    }
  }
  PageSurvey survey;
  int64_t printed = 0;
  std::string opening;
  int code = SurveyAll(job, context, coveragePages, survey, printed, opening);
  // A document in no language here runs nothing and says nothing, as before; a stream with
  // such a section among others fails with its reason.
  if (code == kRunUnknownSection && JobSections(job).size() <= 1) return false;
  if (code != 0 || survey.pages == 0) {
    std::string reason = code == kRunUnknownSection ? std::string("a section in no known language")
                         : code != 0                ? std::to_string(code)
                                                    : std::string("0 pages");
    Log(job, opening + " ERROR (" + reason + ")");
    return false;
  }
  job.SetKnownPageCount(survey.pages);
  job.WriteResult("_pagescount.txt", std::to_string(printed));
  Log(job, opening + " OK");
  if (survey.measured > 0) job.SetMeasuredCoverage(CoverageText(survey));
  // The paper the connector charges, first: the largest sheet any page needs (never "Unknown"
  // for pages with a size, SheetForPage); then the papers the marks reach.
  PaperSizeTable table;
  BuildPaperSizeTable(table);
  std::string lines = table.at(survey.sheet < 0 ? 0 : survey.sheet).paperName + "\r\n";
  PaperSizeTable matched;
  MatchPaperSizes(matched, static_cast<float>(static_cast<double>(survey.reachXPt) / 72.0 * 25.4),
                  static_cast<float>(static_cast<double>(survey.reachYPt) / 72.0 * 25.4), 5.0f);
  for (const auto& [sheet, row] : matched) lines += row.paperName + "\r\n";
  job.WriteResult("_papersize.txt", lines);
  for (const CConvertJob::DataSection& section : JobSections(job))
    if (InterpreterFor(section.section.language) == Interpreter::GhostPcl) {
      Log(job, "Calculating page size PCL file " + path + " OK");
      break;
    }
  // Kept only when the file is still the one the key was read from.
  DocumentStamp now;
  if (keyed && StampOf(path, now) && now == stamp)
    findings_.Keep(key, CountFinding{survey.pages, std::to_string(printed), lines, job.MeasuredCoverage()});
  return true;
}

bool CGhostscriptSteps::Pages(CConvertJob& job, ConvertStepContext& context, bool coverage, bool images) {
  const std::string& path = job.InPath();
  if (path.empty()) return false;
  // A document that could not be counted (an endless one, say) is not rendered either.
  if (job.KnownPageCount() == 0) return false;
  const ConvertSettings& s = job.Settings();
  const std::vector<CConvertJob::DataSection>& sections = JobSections(job);
  if (sections.empty() || !job.MakeWorkFolder()) return false;
  for (const CConvertJob::DataSection& section : sections)
    if (InterpreterFor(section.section.language) == Interpreter::None) return false;
  const std::string opening = Opening("Converting", InterpreterFor(sections.front().section.language), path);
  if (coverage) {
    std::string text = job.MeasuredCoverage();
    if (text.empty()) {
      PageSurvey survey;
      int64_t printed = 0;
      std::string ignored;
      int code = SurveyAll(job, context, kCoveragePages, survey, printed, ignored);
      Log(job, opening + ResultText(code));
      if (code != 0 || survey.measured == 0) return false;
      text = CoverageText(survey);
    }
    if (!job.WriteResult("_colorcoverage.txt", text)) return false;
  }
  if (!images) return true;
  PictureType type = PictureType::Png;
  std::string extension;
  if (!PictureTypeOf(s.ImageType, type, extension)) {
    Log(job, "Unknown image type " + std::to_string(s.ImageType) + " for " + path);
    return false;
  }
  const int known = job.KnownPageCount() > 0 ? job.KnownPageCount() : INT32_MAX;
  const int imagePages = std::min({s.PagesMaxCount, kImagePages, known});
  if (imagePages <= 0) return true;
  // The pictures are made in a folder of their own, out of the document's reach.
  OwnFolder own(job);
  if (own.path.empty()) return false;
  std::string work = own.path + "/" + job.Name();
  // A run is given the time its pages had when every PagesPerRun of them had a run, in
  // processor time; the longest wait on the clock.
  const int perRun = std::max(limits_.pagesPerRun, 1);
  const int longest = std::max(kLongestPagesWait, s.WaitSeconds);
  const int wait = std::min(s.WaitSeconds * ((imagePages + perRun - 1) / perRun), longest);
  // The sections' runs share the wait, as the count's do.
  CJobRunBudget budget(context.runner.Second(), longest, s.WaitSeconds);
  bool ok = true;
  int page = 0;
  int code = 0;
  for (const CConvertJob::DataSection& section : sections) {
    if (page >= imagePages) break;
    const Interpreter interpreter = InterpreterFor(section.section.language);
    bool unread = true;  // the run's pages could not all be read (until its end is)
    auto readPages = [&](CPageStream& stream, const CRunCpuClock& clock) {
      stream.SetDeadline([&] { return budget.Expired(clock, wait); });
      for (;;) {
        StreamPageHeader header;
        StreamPage next = ReadStreamPageHeader(stream, header);
        if (next == StreamPage::End) {
          unread = false;
          return true;
        }
        if (next == StreamPage::Bad || header.kind != StreamPageHeader::Kind::Cmyk) return false;
        ++page;
        budget.Page(clock);
        CPageRows rows;
        rows.OpenStream(stream, header);
        if (page <= imagePages) {
          int width = 0, height = 0;
          // Built piece by piece: GCC 12 takes "_" + a temporary for an overlapping copy.
          std::string suffix = "_";
          suffix += std::to_string(page);
          suffix += extension;
          if (!ScaledSize(rows.Width(), rows.Height(), s.LongPixelLength, width, height)) {
            Log(job, "Can not read page image of page " + std::to_string(page) + " of " + path);
            ok = false;
          } else if (static_cast<int64_t>(width) * height > kMaxPicturePixels) {
            Log(job, "Page image too large for " + path);
            ok = false;
          } else {
            RgbImage picture = ScalePage(rows, width, height);
            std::string file = work + suffix;
            if (picture.pixels.empty() || !SavePicture(file, picture, type, s.Quality) ||
                !job.PublishResult(file, suffix))
              ok = false;
            unlink(file.c_str());
          }
        }
        // A page cut short counts for nothing, and ends the run.
        if (!rows.Finish()) return false;
      }
    };
    std::vector<std::string> arguments = {"-dNOPAUSE", "-dBATCH", "-sDEVICE=pamcmyk32",
                                          "-dLastPage=" + std::to_string(imagePages - page)};
    std::string prologue;
    if (interpreter == Interpreter::Ghostscript) {
      SectionSetup(job, interpreter, section.section, "/HWResolution [100 100] /UseFastColor true", arguments,
                   prologue);
    } else {
      arguments.insert(arguments.end(), {"-r100x100", "-dUseFastColor"});
      SectionSetup(job, interpreter, section.section, {}, arguments, prologue);
    }
    code = StreamRun(interpreter, job, context, arguments, prologue, section.path, longest, readPages, &budget);
    // The job was counted: a section the document fails in has printed the pages it made
    // before, and the printer goes on with the next, as the count has it.
    if (code > 0 && !unread && !RunLimitText(code) && budget.Met().empty() && !(context.abort && context.abort->IsSet()))
      code = 0;
    if (code != 0) break;
  }
  Log(job, opening + ResultText(code));
  return code == 0 && ok;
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
  // Only one section goes through the chain: the others would print as they came, neither grey
  // nor stamped.
  if (JobSections(job).size() > 1) {
    Log(job, "Can not convert " + path + ": it holds more than one document section");
    return false;
  }
  // The document alone goes through the interpreter; its PJL head and tail (what lies before
  // and after its one section) go back around the result, straight from the spool file.
  OpenFile in(path);
  if (in.fd < 0 || JobSections(job).empty()) return false;
  const SpoolSection& only = JobSections(job).front().section;
  PjlParts parts{only.start, only.end};
  if (!job.MakeWorkFolder()) return false;
  // The document alone, copied once for the job when it is wrapped: every run reads it.
  std::string data = JobData(job);
  if (data.empty()) return false;
  // Every step's output, and the watermark's code, in a folder of their own: the next run, or
  // the result read back, is what the step made, never a file the document put in its place.
  OwnFolder own(job);
  if (own.path.empty()) return false;
  std::string base = own.path + "/" + job.Name();
  std::string ps = base + ".ps", code = base + "_watermark.code", watermarked = base + ".ps.watermarked",
              grayed = base + ".ps.grayed", result = base + ".temp";
  auto cleanUp = [&] {
    for (const std::string& f : {ps, code, watermarked, grayed, result}) unlink(f.c_str());
  };
  // A run that says it succeeded but left no file has failed all the same.
  auto produced = [](const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  };
  std::string current = data;
  // Each step's input goes once the next is made, so the job's files stay within its disk
  // budget; the document itself stays for the steps after.
  auto advance = [&](const std::string& next) {
    if (current != data) unlink(current.c_str());
    current = next;
  };
  if (language != SpoolLanguage::PostScript) {
    unlink(ps.c_str());
    if (!ConvertRun(InterpreterFor(language), job, context,
                    {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-dDisplayResolution=300", OutputArgument(ps), data},
                    own.path) ||
        !produced(ps)) {
      Log(job, "Can not convert " + path + " to PostScript format");
      cleanUp();
      return false;
    }
    advance(ps);
  }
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
                      {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", OutputArgument(watermarked), code, current},
                      own.path) ||
          !produced(watermarked)) {
        cleanUp();
        return false;
      }
      advance(watermarked);
    }
  }
  if (s.GrayEnable) {
    unlink(grayed.c_str());
    if (!ConvertRun(Interpreter::Ghostscript, job, context,
                    {"-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-sColorConversionStrategy=Gray",
                     "-sProcessColorModel=DeviceGray", OutputArgument(grayed), current}, own.path) ||
        !produced(grayed)) {
      cleanUp();
      return false;
    }
    advance(grayed);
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
    if (!ConvertRun(Interpreter::Ghostscript, job, context, back, own.path) || !produced(result)) {
      cleanUp();
      return false;
    }
    advance(result);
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
