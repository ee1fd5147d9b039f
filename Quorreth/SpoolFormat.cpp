#include "Quorreth/SpoolFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxLines = 100;
constexpr size_t kMaxLineBytes = 1 << 20;

// The first lines of the file (LF removed, a CR before it too); empty when it can't be opened.
std::vector<std::string> ReadLines(const std::string& path, int count) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return lines;
  std::string line;
  int c;
  bool any = false;
  while (static_cast<int>(lines.size()) < count && (c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
      any = false;
    } else if (line.size() < kMaxLineBytes) {
      line.push_back(static_cast<char>(c));
    }
  }
  if (any && static_cast<int>(lines.size()) < count) lines.push_back(std::move(line));
  std::fclose(f);
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::string data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, got);
  std::fclose(f);
  return data;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The value of "<keyword> = value" among the first lines: the keyword must stand as a whole
// name (only blanks between it and the "="), the line must hold exactly one "=", and a line
// with nothing after the "=" counts as one without a value.
bool FindPjlValue(const std::string& path, const std::string& keyword, std::string& value) {
  for (const std::string& line : ReadLines(path, kMaxLines)) {
    size_t at = line.find(keyword);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + keyword.size());
    size_t eq = rest.find('=');
    if (eq == std::string::npos || rest.find('=', eq + 1) != std::string::npos) continue;
    if (!Trim(rest.substr(0, eq)).empty()) continue;
    std::string v = Upper(Trim(rest.substr(eq + 1)));
    if (v.empty()) continue;
    value = v;
    return true;
  }
  return false;
}

bool AnyLine(const std::string& path, bool (*test)(const std::string&)) {
  for (const std::string& line : ReadLines(path, kMaxLines))
    if (test(line)) return true;
  return false;
}

// A line of the document itself after a PJL head: not one holding the exit sequence.
bool BodyLineStarts(const std::string& line, const char* a, const char* b) {
  if (line.find(kPjlUel) != std::string::npos) return false;
  return line.starts_with(a) || (b && line.starts_with(b));
}

std::string FirstBytes(const std::string& path, size_t n) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  data.resize(n);
  ssize_t got = read(fd, data.data(), n);
  close(fd);
  data.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return data;
}

}  // namespace

bool IsPjlFile(const std::string& path) {
  auto lines = ReadLines(path, 1);
  return !lines.empty() && lines[0].find(kPjlUel) != std::string::npos;
}

bool SplitPjlBytes(const std::string& data, std::string& header, std::string& body, std::string& trailer) {
  size_t firstLine = data.find('\n');
  if (data.substr(0, firstLine).find(kPjlUel) == std::string::npos) return false;
  size_t enter = data.find("@PJL ENTER LANGUAGE");
  if (enter == std::string::npos) return false;
  size_t lf = data.find('\n', enter);
  if (lf == std::string::npos) return false;
  size_t uel = data.find(kPjlUel, lf);
  header = data.substr(0, lf + 1);
  body = data.substr(lf + 1, uel == std::string::npos ? std::string::npos : uel - lf - 1);
  trailer = uel == std::string::npos ? std::string() : data.substr(uel);
  return true;
}

bool SplitPjlFile(const std::string& path, std::string& header, std::string& body, std::string& trailer) {
  if (!IsPjlFile(path)) return false;
  return SplitPjlBytes(ReadAll(path), header, body, trailer);
}

std::string GetPjlLanguage(const std::string& path) {
  std::string v;
  return FindPjlValue(path, "@PJL ENTER LANGUAGE", v) ? v : std::string();
}

std::string GetPjlPaper(const std::string& path) {
  std::string v;
  return FindPjlValue(path, "@PJL SET PAPER", v) ? v : std::string();
}

int GetPjlQuantity(const std::string& path) {
  std::string v;
  if (!FindPjlValue(path, "@PJL SET QTY", v)) return 1;
  long n = std::strtol(v.c_str(), nullptr, 10);
  // A document sets its own copy count: keep it to what a printer would print.
  if (n < 1) return 1;
  return n > kMaxPjlQuantity ? kMaxPjlQuantity : static_cast<int>(n);
}

bool IsPostScriptFile(const std::string& path) {
  return AnyLine(path, [](const std::string& l) { return l.starts_with("%!PS") || l.starts_with("%!ps"); });
}

bool IsPdfFile(const std::string& path) {
  if (IsPjlFile(path))
    return AnyLine(path, [](const std::string& l) { return BodyLineStarts(l, "%PDF", "%pdf"); });
  auto lines = ReadLines(path, 1);
  return !lines.empty() && (lines[0].starts_with("%PDF") || lines[0].starts_with("%pdf"));
}

bool IsPclXlFile(const std::string& path) {
  return AnyLine(path, [](const std::string& l) { return l.starts_with(") HP-PCL XL;"); });
}

bool IsPclFile(const std::string& path) {
  if (IsPjlFile(path))
    return AnyLine(path, [](const std::string& l) {
      return l.find(kPjlUel) == std::string::npos && l.size() >= 2 && l[0] == '\x1b' && l[1] >= 0x30 && l[1] <= 0x7e;
    });
  std::string head = FirstBytes(path, 2);
  return head.size() == 2 && head[0] == '\x1b' && head[1] >= 0x21 && head[1] <= 0x2f;
}

bool IsXpsFile(const std::string& path) {
  if (IsPjlFile(path)) return AnyLine(path, [](const std::string& l) { return BodyLineStarts(l, "PK", nullptr); });
  return FirstBytes(path, 2) == "PK";
}

int SplitByDelimiter(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces,
                     bool keepEmpty) {
  if (text.empty() || delimiter.empty()) return 0;
  int found = 0;
  size_t start = 0;
  std::vector<std::string> out;
  for (size_t at; (at = text.find(delimiter, start)) != std::string::npos; start = at + delimiter.size()) {
    ++found;
    out.push_back(text.substr(start, at - start));
  }
  if (found == 0) return 0;
  out.push_back(text.substr(start));
  for (auto& piece : out)
    if (keepEmpty || !piece.empty()) pieces.push_back(std::move(piece));
  return found;
}

SpoolLanguage DetectLanguageByContent(const std::string& path) {
  if (IsPostScriptFile(path)) return SpoolLanguage::PostScript;
  if (IsPdfFile(path)) return SpoolLanguage::Pdf;
  if (IsPclFile(path)) return SpoolLanguage::Pcl;
  if (IsPclXlFile(path)) return SpoolLanguage::PclXl;
  if (IsXpsFile(path)) return SpoolLanguage::Xps;
  return SpoolLanguage::Unknown;
}

SpoolLanguage DetectLanguageForRendering(const std::string& path) {
  std::string language = IsPjlFile(path) ? GetPjlLanguage(path) : std::string();
  if (!language.empty()) {
    if (language.find("POSTSCRIPT") != std::string::npos) return SpoolLanguage::PostScript;
    if (language.find("PDF") != std::string::npos) return SpoolLanguage::Pdf;
    if (language == "PCLXL") return SpoolLanguage::PclXl;
    if (language.find("PCL") != std::string::npos) return SpoolLanguage::Pcl;
    if (language.find("XPS") != std::string::npos) return SpoolLanguage::Xps;
  }
  return DetectLanguageByContent(path);
}

Interpreter InterpreterFor(SpoolLanguage language) {
  switch (language) {
    case SpoolLanguage::PostScript:
    case SpoolLanguage::Pdf:
      return Interpreter::Ghostscript;
    case SpoolLanguage::Pcl:
    case SpoolLanguage::PclXl:
      return Interpreter::GhostPcl;
    case SpoolLanguage::Xps:
      return Interpreter::GhostXps;
    default:
      return Interpreter::None;
  }
}
