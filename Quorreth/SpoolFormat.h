// What a spool file holds: its PJL wrapper and values, and which page description language it
// is in. Each test opens the file itself and reads only what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PJL universal exit sequence.
inline constexpr char kPjlUel[] = "\x1b%-12345X";

// Spool files are read this much at a time: a job's size never becomes the service's memory.
inline constexpr size_t kSpoolPieceBytes = 64 << 10;

// The page description languages, and which interpreter reads each.
enum class SpoolLanguage { Unknown, PostScript, Pdf, Pcl, PclXl, Xps };
enum class Interpreter { None, Ghostscript, GhostPcl, GhostXps };

// Whether the first line holds the universal exit sequence.
bool IsPjlFile(const std::string& path);
// Cuts a PJL-wrapped file into the head (through the line of "@PJL ENTER LANGUAGE"), the body
// and the tail (from the next exit sequence on); false, outputs untouched, when it can't.
bool SplitPjlFile(const std::string& path, std::string& header, std::string& body, std::string& trailer);
// The same for bytes already read.
bool SplitPjlBytes(const std::string& data, std::string& header, std::string& body, std::string& trailer);

// Where the parts of a file lie: the head is [0, bodyStart), the body [bodyStart, bodyEnd) and
// the tail [bodyEnd, end of file). The defaults are a file without a wrapper: all body.
inline constexpr uint64_t kToEnd = UINT64_MAX;
struct PjlParts {
  uint64_t bodyStart = 0;
  uint64_t bodyEnd = kToEnd;  // kToEnd: no tail
};
// The cut SplitPjlFile makes, and the one SplitPjlBytes makes of the file's bytes, found in an
// open file read a piece at a time; false, parts untouched, when it can't be cut.
bool LocatePjlSpoolParts(int fd, PjlParts& parts);
bool LocatePjlParts(int fd, PjlParts& parts);

// PJL values of the first 100 lines, upper case and trimmed; "" when absent.
std::string GetPjlLanguage(const std::string& path);
std::string GetPjlPaper(const std::string& path);
// The copy count, 1 when absent and kept within 1..kMaxPjlQuantity.
inline constexpr int kMaxPjlQuantity = 999;
int GetPjlQuantity(const std::string& path);

bool IsPostScriptFile(const std::string& path);
bool IsPdfFile(const std::string& path);
bool IsPclFile(const std::string& path);
bool IsPclXlFile(const std::string& path);
bool IsXpsFile(const std::string& path);

// Cuts the text at every (non-overlapping) delimiter; appends the pieces, empty ones only with
// keepEmpty; answers the number of delimiters found.
int SplitByDelimiter(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces,
                     bool keepEmpty);

// One part of a spool file that a printer reads in one language: the data after the PJL
// commands in front of it, up to where the printer leaves that language (or the end).
struct SpoolSection {
  uint64_t start = 0, end = 0;  // the data, [start, end)
  SpoolLanguage language = SpoolLanguage::Unknown;  // Unknown: no interpreter could read it
  // What the PJL commands before it left in force: the paper ("@PJL SET PAPER", upper case,
  // "" when none), the collated copies of the job ("@PJL SET QTY") and the uncollated copies
  // of each page ("@PJL SET COPIES"), each within 1..kMaxPjlQuantity. It prints each of its
  // pages quantity x copies times.
  std::string paper;
  int quantity = 1;
  int copies = 1;
};
// More sections than this make a stream no interpreter here reads.
inline constexpr size_t kMaxSpoolSections = 64;
// Where a stream's PostScript sections are taken to end. Where a PostScript program stops
// reading can't be known before it runs: a string it never reads, or data it reads from its own
// file, may hold the exit sequence. So a stream is read both ways and priced on the larger.
enum class SpoolCut {
  // At the first exit sequence the program's own syntax lets stand: not one in a string, a
  // comment, a binary token or a DSC data block (%%BeginData, %%BeginBinary) of stated length.
  Syntax,
  // At the first exit sequence that a PJL command, another exit sequence, a language's first
  // bytes or the end of the file follows, whatever the program was reading there.
  Command,
};
// Every section of the open file that holds data, in order, as a PJL printer takes them. A
// file that does not begin as a PJL stream (with the exit sequence or "@PJL") is one section,
// whole, in the language its content shows, whatever its data holds. In a stream, "@PJL"
// command lines come first, then the data, in the language "@PJL ENTER LANGUAGE" names or,
// without it, the one its first bytes show. PostScript data ends as `cut` says; PDF data at
// the last exit sequence before the next PJL command (the first exit sequence that a PJL
// command, another exit sequence, a language's first bytes or the end of the file follows),
// whatever lies after its "%%EOF"; any other at the next exit sequence. The PJL values follow
// a PJL printer: SET and DEFAULT, and a reset (RESET, JOB, EOJ, an exit sequence outside every
// JOB) back to the printer's defaults. A piece of blanks and PJL commands alone prints nothing
// and is no section. False when the file can't be read; a piece whose language is not known,
// or a stream of more than kMaxSpoolSections, gives a section of language Unknown.
bool LocateSpoolSections(const std::string& path, std::vector<SpoolSection>& sections,
                         SpoolCut cut = SpoolCut::Syntax);
// Whether the file begins as a PJL stream: with the exit sequence or a PJL command.
bool BeginsAsPjlStream(const std::string& path);

// The order of rendering and pre-calculation: the PJL language first, then the content.
SpoolLanguage DetectLanguageForRendering(const std::string& path);
// The order of the transforms: the content alone.
SpoolLanguage DetectLanguageByContent(const std::string& path);
Interpreter InterpreterFor(SpoolLanguage language);
