// The page work of the converter with the interpreters of the Ghostscript family: Ghostscript
// for PostScript and PDF, GhostPCL for PCL and PCL XL, GhostXPS for XPS.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Quorreth/ConvertJob.h"
#include "Quorreth/ConvertSettings.h"
#include "Quorreth/ConvertSteps.h"
#include "Quorreth/CountFindings.h"
#include "Quorreth/JobRunBudget.h"
#include "Quorreth/SpoolFormat.h"

class CConvertJob;
class CPageStream;
class CRunCpuClock;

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

// Pages measured for the colour coverage figures (colour itself is looked for on every page),
// and the most pages made into page images.
constexpr int kCoveragePages = 499;
constexpr int kImagePages = 999;
// The largest page image made, in pixels.
constexpr int64_t kMaxPicturePixels = 25'000'000;

// The space a job's work folder may take while an interpreter runs: the copy of a wrapped
// spool file's body and every file the interpreter makes (pages never lie on disk: they come
// through a pipe). Looked at every kDiskLookMs, with no file above the file size limit (512 MB
// by default), a job's files stay below 1 GB whatever the document.
constexpr uint64_t kJobDiskBytes = 768ull << 20;

// The longest wait of one page run, in seconds, below the job's own overrun limit.
constexpr int kLongestPagesWait = 240;

// Black, cyan, magenta, yellow and gray sums of one row of RGB pixels (three bytes each): a
// pixel whose red, green and blue lie within kNeutralSpread of each other is neutral and adds
// its black, any other adds its cyan, magenta and yellow (RgbToCmykBytes); every pixel adds its
// darkness to gray.
void AddRgbRow(const uint8_t* row, int width, int64_t sums[5]);
// How far apart a neutral pixel's red, green and blue may lie: what colour management leaves of
// a grey, not a colour anyone sees.
constexpr int kNeutralSpread = 2;
// A page carries colour when its cyan, magenta or yellow coverage is above this percentage
// (about ten fully coloured pixels of an A4 page at kMeasureDpi); a job carries colour when
// any of its pages does, measured or not.
constexpr float kColourPagePercent = 0.001f;
// The resolution of the pass that counts, sizes and measures the pages: the converter's page
// images' own, where a measurement at 72 dpi both missed colour between its pixel centres and
// told a document it was being measured.
constexpr int kMeasureDpi = 100;

// What one pass over a document's pages finds.
struct PageSurvey {
  int pages = 0;
  int sheet = -1;                             // the paper table's key of the largest sheet a page needs
  float reachXPt = 0, reachYPt = 0;           // the farthest marks of any page from its lower left
  int measured = 0;                           // pages measured for the coverage
  float totals[5] = {0, 0, 0, 0, 0};          // black, cyan, magenta, yellow, gray percentages
  float colourTotals[3] = {0, 0, 0};          // cyan, magenta, yellow of the pages that carry colour
  bool colour = false;                        // some page, measured or not, carries colour
  std::string blank;                          // the blank pages' numbers, "," between
  int64_t copies = 0;                         // the pages, each as often as it asks to be printed
  int earlierPages = 0;                       // pages the job's earlier readings delivered
  bool unread = false;                        // a run's pages could not all be read
};

// The colour coverage file of the measured pages. Averages as "%.2f"; a job none of whose pages
// carries colour reads 0.00 for cyan, magenta and yellow, and a job that does reads at least
// 0.01 for each colour its colour pages hold, so the connector, which calls a job colour when a
// rounded colour is above 0, sees one page of colour in a long job.
std::string CoverageText(const PageSurvey& survey);

// The result of a count of a stream with a section no interpreter here reads.
constexpr int kRunUnknownSection = -16;

// Every interpreter run of a job is confined: it runs with -dSAFER in a new empty folder of the
// job's work folder (its current folder and temporary folder), may read the spool file and the
// work folder and write and delete only in the work folder (besides the output file it is
// given, which the steps keep in a folder of their own), and has the limits of the service's
// settings (ConverterLimits).
class CGhostscriptSteps : public IConvertSteps {
 public:
  explicit CGhostscriptSteps(InterpreterPaths paths, ConverterLimits limits = {})
      : paths_(std::move(paths)), limits_(limits) {}

  // One pass over the pages of every section of the stream (SurveyAll) gives the page count,
  // each section's pages times the PJL copy count in force for it; then the paper: the first
  // line the largest sheet any page is printed on, matched to the table, then the papers the
  // marks' extent matches. A job that wants the colour coverage has it measured in the same
  // pass (kept for Pages). Every run reads its section without the PJL commands. A section in
  // a language no interpreter here reads fails the count; a count that fails leaves the job
  // unrendered. What a count of a document of up to kCountFindingsLargestDocument finds is kept
  // (the last kCountFindingsKept) by the document's digest and the settings its result depends
  // on (CountKeyOf); a page-image job of the same document and settings takes it instead of
  // counting again, a count job never does.
  bool PreCalculate(CConvertJob& job, ConvertStepContext& context) override;
  // The colour coverage as the pre-calculation measured it, or from a pass of its own
  // (SurveyAll); page images from one run a section whose CMYK pages come through a pipe a row
  // at a time, numbered on from section to section.
  // Long PostScript is interpreted once for each; a run's processor time is the job's wait for
  // every PagesPerRun pages, at most kLongestPagesWait, and that is its wait on the clock.
  bool Pages(CConvertJob& job, ConvertStepContext& context, bool coverage, bool images) override;
  // A stream of more than one section is refused: only one would go grey or be stamped.
  bool Transform(CConvertJob& job, ConvertStepContext& context) override;

  // A convert run: the interpreter with "-q" and the arguments, logged as "Converting ... file".
  // outputFolder: the folder of the run's output outside the work folder, in its disk budget.
  // Its processor time is the job's WaitSeconds; on the clock it may take kLongestPagesWait.
  bool ConvertRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                  const std::vector<std::string>& arguments, const std::string& outputFolder = {});

 private:
  // waitSeconds 0: the job's WaitSeconds. standardOutput: RunConfinement::standardOutput,
  // closed whatever happens. cpuSeconds: its processor time limit (0: the runner's). clock: told
  // of the child (RunConfinement::cpuClock).
  int Run(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context, std::vector<std::string> arguments,
          std::string& output, int waitSeconds = 0, int standardOutput = -1, const std::string& outputFolder = {},
          int cpuSeconds = 0, CRunCpuClock* clock = nullptr);
  // Reads a run's pages as they come; the clock tells the run's processor time so far.
  using StreamReader = std::function<bool(CPageStream&, const CRunCpuClock&)>;
  // A run over `data` whose pages go through a pipe, read by `read` while the interpreter
  // writes (the output and input arguments, and the PostScript prologue of Ghostscript, are
  // added last). Ghostscript writes them to its standard output, which a document can't reach
  // (what it prints goes to standard error), so it can't add pages of its own; GhostPCL and
  // GhostXPS, whose documents write no files, to a named pipe of the work folder. The run may
  // take waitSeconds on the clock (with a budget, which bounds the run through `read`'s
  // deadline, CJobRunBudget::RunnerWait of them). The run's result; a `read` that fails ends
  // the run and answers kRunTerminated unless the run failed by itself.
  // budget: told of the run's processor time once it has ended (may be null).
  int StreamRun(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
                std::vector<std::string> arguments, const std::string& prologue, const std::string& data,
                int waitSeconds, const StreamReader& read, CJobRunBudget* budget = nullptr);
  // The transform's document: the data of a stream of one section (JobSections); empty when it
  // can't be had.
  std::string JobData(CConvertJob& job);
  // The sections the counting and rendering runs read (CConvertJob::Sections), settled once;
  // empty when the file can't be read or its sections copied.
  const std::vector<CConvertJob::DataSection>& JobSections(CConvertJob& job);
  // One pass over the pages of one section at kMeasureDpi whose RGB pages come through the pipe
  // of StreamRun, the only place results come from, added to `survey`: the count, the largest
  // sheet, the marks' extent, for the job's first `coveragePages` pages the colour coverage
  // and, when that is wanted (coveragePages above 0), whether any page carries colour. A page
  // that sets no size of its own is printed on the sheet PJL names for the section, else the
  // job's queue's, else the site's paper. Ghostscript draws PWG raster (the device of the print
  // path's raster filter). The run may take the job's wait in processor time, and that again
  // for every PagesPerRun pages it has delivered, up to kLongestPagesWait, which is also its
  // wait on the clock. Answers the run's result.
  // The runs of a job's sections share one budget of processor time and of the clock.
  int Survey(Interpreter interpreter, CConvertJob& job, ConvertStepContext& context,
             const CConvertJob::DataSection& section, int coveragePages, PageSurvey& survey, CJobRunBudget& budget);
  // What the job prints, read every way a printer may read it, priced on the larger: a PJL
  // stream as a PJL printer prints it, section by section, each in an interpreter of its own
  // (cut by its syntax, and, where that differs, at the next command: SpoolCut), and as CUPS's
  // filters print it, one Ghostscript over the whole stream. `survey` is the reading that
  // prints the most (of two alike, the one in colour), its sheet the largest any reading
  // prints on; `printed` its pages with their copies (the document's own, times PJL's).
  // `opening` the log's words for the last run. 0, kRunUnknownSection (nothing run),
  // kRunNotStarted (an interpreter missing: nothing run), a bound's or stop's result, or, when
  // every reading failed in the document, the first failure's; a failure notes its reason with
  // the job (CConvertJob::NoteFailure).
  int SurveyAll(CConvertJob& job, ConvertStepContext& context, int coveragePages, PageSurvey& survey,
                int64_t& printed, std::string& opening);
  // One reading: Survey of each section in turn, a section the document fails in giving the
  // pages it made before and the reading going on (as a printer goes on with the next job);
  // `failed` the first such result. `guessed`: the cuts are SpoolCut::Command's, so a piece in
  // no known language (or too many) makes the reading fail, not the count. Answers 0, or a
  // result that ends the count.
  int SurveySections(CConvertJob& job, ConvertStepContext& context,
                     const std::vector<CConvertJob::DataSection>& sections, int coveragePages, PageSurvey& survey,
                     int64_t& printed, std::string& opening, CJobRunBudget& budget, bool guessed, int& failed);
  // The sections of the job cut at the next command (SpoolCut::Command), copied as JobSections
  // copies its own; none when they are the same as those. False when they can't be had.
  bool CommandSections(CConvertJob& job, std::vector<CConvertJob::DataSection>& sections);

  // The key of the job's document and of the settings its count's result depends on, with
  // the stamp of the file it was read from; false when the document is not to be kept.
  bool CountKeyOf(CConvertJob& job, int coveragePages, CountKey& key, DocumentStamp& stamp) const;

  InterpreterPaths paths_;
  ConverterLimits limits_;
  CCountFindings findings_;  // the counts of the service's jobs, for their page images
};
