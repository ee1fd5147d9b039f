// What a spool file holds: its PJL wrapper and values, and which page description language it
// is in. Each test opens the file itself and reads only what it needs.
#pragma once

#include <string>
#include <vector>

// The PJL universal exit sequence.
inline constexpr char kPjlUel[] = "\x1b%-12345X";

// Whether the first line holds the universal exit sequence.
bool IsPjlFile(const std::string& path);
// Cuts a PJL-wrapped file into the head (through the line of "@PJL ENTER LANGUAGE"), the body
// and the tail (from the next exit sequence on); false, outputs untouched, when it can't.
bool SplitPjlFile(const std::string& path, std::string& header, std::string& body, std::string& trailer);
// The same for bytes already read.
bool SplitPjlBytes(const std::string& data, std::string& header, std::string& body, std::string& trailer);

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

// The page description languages, and which interpreter reads each.
enum class SpoolLanguage { Unknown, PostScript, Pdf, Pcl, PclXl, Xps };
enum class Interpreter { None, Ghostscript, GhostPcl, GhostXps };

// The order of rendering and pre-calculation: the PJL language first, then the content.
SpoolLanguage DetectLanguageForRendering(const std::string& path);
// The order of the transforms: the content alone.
SpoolLanguage DetectLanguageByContent(const std::string& path);
Interpreter InterpreterFor(SpoolLanguage language);
