#include "Quorreth/SpoolFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kMaxLines = 100;
constexpr size_t kMaxLineBytes = 1 << 20;

// Reads up to n bytes at the offset, fewer only at the end of the file; -1 on an error.
ssize_t ReadAt(int fd, uint64_t offset, char* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Hands the first `count` lines of the open file (LF removed, a CR before it too, at most
// kMaxLineBytes of each kept) to `take` until it answers true; answers whether it did.
template <class Take>
bool ScanLines(int fd, int count, Take take) {
  std::vector<char> piece(kSpoolPieceBytes);
  std::string line;
  bool any = false;  // bytes read since the last line end
  int lines = 0;
  uint64_t offset = 0;
  for (;;) {
    ssize_t got = ReadAt(fd, offset, piece.data(), piece.size());
    if (got <= 0) break;
    offset += static_cast<uint64_t>(got);
    const char* p = piece.data();
    const char* end = p + got;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf ? lf : end;
      size_t room = kMaxLineBytes - line.size();
      line.append(p, std::min(room, static_cast<size_t>(stop - p)));
      if (!lf) {
        any = true;
        break;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (take(line)) return true;
      line.clear();
      any = false;
      if (++lines == count) return false;
      p = lf + 1;
    }
  }
  return any && take(line);
}

template <class Take>
bool ScanLines(const std::string& path, int count, Take take) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool taken = ScanLines(fd, count, take);
  close(fd);
  return taken;
}

constexpr uint64_t kNotFound = UINT64_MAX;
static_assert(kNotFound == kToEnd, "a body without a tail runs to the end");

// The offset of the first `needle` lying wholly within [from, limit) of the open file. The
// file is read a piece at a time, each piece with the needle's length less one byte of the
// next, so a needle across two pieces is found all the same.
uint64_t FindInFile(int fd, uint64_t from, uint64_t limit, std::string_view needle) {
  std::vector<char> window(kSpoolPieceBytes + needle.size() - 1);
  for (uint64_t at = from; at < limit; at += kSpoolPieceBytes) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(window.size(), limit - at));
    ssize_t got = ReadAt(fd, at, window.data(), want);
    if (got <= 0) return kNotFound;
    size_t hit = std::string_view(window.data(), static_cast<size_t>(got)).find(needle);
    if (hit != std::string_view::npos) return at + hit;
    if (static_cast<size_t>(got) < want) return kNotFound;  // the end of the file
  }
  return kNotFound;
}

bool FirstLineHoldsUel(int fd) {
  return ScanLines(fd, 1, [](const std::string& line) { return line.find(kPjlUel) != std::string::npos; });
}

// The bytes [offset, end) of the open file, end kToEnd for all the rest.
bool ReadRange(int fd, uint64_t offset, uint64_t end, std::string& data) {
  data.clear();
  std::vector<char> piece(kSpoolPieceBytes);
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - offset));
    ssize_t got = ReadAt(fd, offset, piece.data(), want);
    if (got < 0) return false;
    data.append(piece.data(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < want) break;
  }
  return true;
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
  return ScanLines(path, kMaxLines, [&](const std::string& line) {
    size_t at = line.find(keyword);
    if (at == std::string::npos) return false;
    std::string rest = line.substr(at + keyword.size());
    size_t eq = rest.find('=');
    if (eq == std::string::npos || rest.find('=', eq + 1) != std::string::npos) return false;
    if (!Trim(rest.substr(0, eq)).empty()) return false;
    std::string v = Upper(Trim(rest.substr(eq + 1)));
    if (v.empty()) return false;
    value = v;
    return true;
  });
}

bool AnyLine(const std::string& path, bool (*test)(const std::string&)) { return ScanLines(path, kMaxLines, test); }

// The test on the first line alone.
bool FirstLine(const std::string& path, bool (*test)(const std::string&)) { return ScanLines(path, 1, test); }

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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool pjl = FirstLineHoldsUel(fd);
  close(fd);
  return pjl;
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

bool LocatePjlParts(int fd, PjlParts& parts) {
  uint64_t firstLf = FindInFile(fd, 0, kToEnd, "\n");
  if (FindInFile(fd, 0, firstLf, kPjlUel) == kNotFound) return false;
  uint64_t enter = FindInFile(fd, 0, kToEnd, "@PJL ENTER LANGUAGE");
  if (enter == kNotFound) return false;
  uint64_t lf = FindInFile(fd, enter, kToEnd, "\n");
  if (lf == kNotFound) return false;
  parts.bodyStart = lf + 1;
  parts.bodyEnd = FindInFile(fd, lf, kToEnd, kPjlUel);  // kNotFound is kToEnd
  return true;
}

bool LocatePjlSpoolParts(int fd, PjlParts& parts) { return FirstLineHoldsUel(fd) && LocatePjlParts(fd, parts); }

bool SplitPjlFile(const std::string& path, std::string& header, std::string& body, std::string& trailer) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  PjlParts parts;
  std::string h, b, t;
  bool ok = LocatePjlSpoolParts(fd, parts) && ReadRange(fd, 0, parts.bodyStart, h) &&
            ReadRange(fd, parts.bodyStart, parts.bodyEnd, b) &&
            (parts.bodyEnd == kToEnd || ReadRange(fd, parts.bodyEnd, kToEnd, t));
  close(fd);
  if (!ok) return false;
  header = std::move(h);
  body = std::move(b);
  trailer = std::move(t);
  return true;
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
  // "%!" alone opens PostScript as the print system takes it; further down, behind a PJL head,
  // only the full header line does.
  if (FirstLine(path, [](const std::string& l) { return l.starts_with("%!") || l.starts_with("\x04%!"); }))
    return true;
  return AnyLine(path, [](const std::string& l) { return l.starts_with("%!PS") || l.starts_with("%!ps"); });
}

bool IsPdfFile(const std::string& path) {
  if (IsPjlFile(path))
    return AnyLine(path, [](const std::string& l) { return BodyLineStarts(l, "%PDF", "%pdf"); });
  return FirstLine(path, [](const std::string& l) { return l.starts_with("%PDF") || l.starts_with("%pdf"); });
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

namespace {

// The language a PJL name stands for; Unknown for one no interpreter here reads.
SpoolLanguage LanguageOfPjlName(const std::string& language) {
  if (language.find("POSTSCRIPT") != std::string::npos) return SpoolLanguage::PostScript;
  if (language.find("PDF") != std::string::npos) return SpoolLanguage::Pdf;
  if (language == "PCLXL") return SpoolLanguage::PclXl;
  if (language.find("PCL") != std::string::npos) return SpoolLanguage::Pcl;
  if (language.find("XPS") != std::string::npos) return SpoolLanguage::Xps;
  return SpoolLanguage::Unknown;
}

// The language the first bytes of some data show, as a printer that switches by itself takes it.
SpoolLanguage LanguageOfHead(std::string_view head) {
  if (head.starts_with("\x04")) head.remove_prefix(1);
  if (head.starts_with("%!")) return SpoolLanguage::PostScript;
  if (head.starts_with("%PDF") || head.starts_with("%pdf")) return SpoolLanguage::Pdf;
  if (head.starts_with(") HP-PCL XL;")) return SpoolLanguage::PclXl;
  if (head.size() >= 2 && head[0] == '\x1b' && head[1] >= 0x21 && head[1] <= 0x7e) return SpoolLanguage::Pcl;
  if (head.starts_with("PK")) return SpoolLanguage::Xps;
  return SpoolLanguage::Unknown;
}

constexpr std::string_view kBlanks = " \t\r\n\f";

// The PJL command line in upper case, its runs of blanks one blank.
std::string PjlWords(std::string_view line) {
  std::string words;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!words.empty() && words.back() != ' ') words += ' ';
      continue;
    }
    words += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// The value of "<keyword> = value" in a command line of PjlWords; false when it is not that
// command or has no single value.
bool PjlCommandValue(const std::string& words, std::string_view keyword, std::string& value) {
  if (!words.starts_with(keyword)) return false;
  std::string_view rest = std::string_view(words).substr(keyword.size());
  if (rest.starts_with(" ")) rest.remove_prefix(1);
  if (!rest.starts_with("=") || rest.find('=', 1) != std::string_view::npos) return false;
  value = Trim(std::string(rest.substr(1)));
  return !value.empty();
}

// The first byte of [from, to) that is no blank; `to` when there is none.
uint64_t FirstNonBlank(int fd, uint64_t from, uint64_t to) {
  std::vector<char> piece(kSpoolPieceBytes);
  while (from < to) {
    ssize_t got = ReadAt(fd, from, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), to - from)));
    if (got <= 0) return to;
    size_t at = std::string_view(piece.data(), static_cast<size_t>(got)).find_first_not_of(kBlanks);
    if (at != std::string_view::npos) return from + at;
    from += static_cast<uint64_t>(got);
  }
  return to;
}

// A copy count as a PJL command gives it; false for no number at all.
bool PjlCount(const std::string& value, int& count) {
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || n < 1) return false;
  count = n > kMaxPjlQuantity ? kMaxPjlQuantity : static_cast<int>(n);
  return true;
}

// What a PJL printer holds from command to command. SET changes the current values, DEFAULT the
// printer's own ones, and at a reset (RESET, the start and end of a JOB, an exit sequence
// outside every JOB) the current values go back to the printer's own; INITIALIZE brings both
// back to the factory's.
struct PjlPrinter {
  struct Values {
    std::string paper;
    int quantity = 1;  // QTY: collated copies of the job
    int copies = 1;    // COPIES: uncollated copies of each page
  };
  Values current, defaults;
  int jobs = 0;  // JOBs open: within one, an exit sequence only leaves the language

  void Reset() { current = defaults; }
  void ExitSequence() {
    if (jobs == 0) Reset();
  }
  // Takes one command line (PjlWords); answers the language of "ENTER LANGUAGE" in `language`
  // and true for that command.
  bool Take(const std::string& words, std::string& language) {
    auto is = [&](std::string_view command) {
      return words == command || (words.starts_with(command) && words[command.size()] == ' ');
    };
    std::string value;
    if (PjlCommandValue(words, "@PJL ENTER LANGUAGE", value)) {
      language = value;
      return true;
    }
    if (is("@PJL JOB")) {
      ++jobs;
      Reset();
    } else if (is("@PJL EOJ")) {
      // An EOJ without its JOB is passed over.
      if (jobs > 0) {
        --jobs;
        Reset();
      }
    } else if (is("@PJL RESET")) {
      Reset();
    } else if (is("@PJL INITIALIZE")) {
      defaults = Values{};
      Reset();
    } else {
      for (auto [command, values] : {std::pair{"@PJL SET ", &current}, std::pair{"@PJL DEFAULT ", &defaults}}) {
        const std::string prefix = command;
        if (PjlCommandValue(words, prefix + "PAPER", value)) values->paper = value;
        if (PjlCommandValue(words, prefix + "QTY", value)) PjlCount(value, values->quantity);
        if (PjlCommandValue(words, prefix + "COPIES", value)) PjlCount(value, values->copies);
      }
    }
    return false;
  }
};

// The length of the binary token whose first byte (128 to 159) is at `at`, that byte included;
// 1 for one whose length can't be had (the interpreter takes it for an error there).
// `held`: the bytes from `at` already read (as many as are at hand, maybe none).
uint64_t BinaryTokenLength(int fd, uint64_t at, uint64_t size, std::string_view held) {
  unsigned char h[8] = {};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof h, size - at));
  ssize_t got = static_cast<ssize_t>(want);
  if (held.size() >= want)
    std::memcpy(h, held.data(), want);
  else
    got = ReadAt(fd, at, reinterpret_cast<char*>(h), want);
  if (got < 2) return 1;
  auto u16 = [&](int i, bool high) { return high ? h[i] << 8 | h[i + 1] : h[i + 1] << 8 | h[i]; };
  const int type = h[0];
  switch (type) {
    case 128:
    case 129:
    case 130:
    case 131: {  // a binary object sequence: its length, header included, is in its header
      const bool high = type == 128 || type == 130;
      if (got < 4) return 1;
      if (h[1] != 0) return std::max(u16(2, high), 4);
      if (got < 8) return 1;
      const uint64_t total = high ? uint64_t{h[4]} << 24 | uint64_t{h[5]} << 16 | uint64_t{h[6]} << 8 | h[7]
                                  : uint64_t{h[7]} << 24 | uint64_t{h[6]} << 16 | uint64_t{h[5]} << 8 | h[4];
      return std::max<uint64_t>(total, 8);
    }
    case 132:
    case 133:
      return 5;
    case 134:
    case 135:
      return 3;
    case 136:
      return 2;
    case 137:  // a fixed-point number, 32 or 16 bits as its second byte says
      return (h[1] & 0x7f) < 32 ? 6 : (h[1] & 0x7f) < 48 ? 4 : 2;
    case 138:
    case 139:
    case 140:
      return 5;
    case 141:
      return 2;
    case 142:  // a string with its length in one byte
      return 2 + uint64_t{h[1]};
    case 143:
    case 144:  // a string with its length in two
      return got < 3 ? 1 : 3 + static_cast<uint64_t>(u16(1, type == 143));
    case 145:
    case 146:
    case 147:
    case 148:
      return 2;
    case 149: {  // a homogeneous number array
      if (got < 4) return 1;
      const int r = h[1];
      const uint64_t count = static_cast<uint64_t>(u16(2, r < 128));
      return 4 + count * ((r & 0x7f) >= 32 && (r & 0x7f) < 48 ? 2 : 4);
    }
    default:
      return 1;
  }
}

// The offset after `lines` line ends (LF, CR, or CR LF) from `from`; `size` when there are fewer.
uint64_t AfterLines(int fd, uint64_t from, uint64_t size, uint64_t lines) {
  std::vector<char> piece(kSpoolPieceBytes);
  char before = 0;
  for (uint64_t at = from; at < size && lines > 0;) {
    ssize_t got = ReadAt(fd, at, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at)));
    if (got <= 0) return size;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = piece[static_cast<size_t>(i)];
      if (before == '\r' && c != '\n' && --lines == 0) return at + static_cast<uint64_t>(i);
      if (c == '\n' && --lines == 0) return at + static_cast<uint64_t>(i) + 1;
      before = c;
    }
    at += static_cast<uint64_t>(got);
  }
  return size;
}

// Where the data a DSC comment line announces ends, the line ending at `lineEnd`: the bytes or
// lines "%%BeginBinary: n" or "%%BeginData: n [type [Bytes|Lines]]" state, counted from the
// next line. kNotFound for any other comment.
uint64_t AnnouncedDataEnd(int fd, const std::string& comment, uint64_t lineEnd, uint64_t size) {
  std::string_view text(comment);
  bool lines = false;
  if (text.starts_with("%%BeginBinary:")) {
    text.remove_prefix(14);
  } else if (text.starts_with("%%BeginData:")) {
    text.remove_prefix(12);
    lines = text.find("Lines") != std::string_view::npos;
  } else {
    return kNotFound;
  }
  const std::string number(text.substr(0, std::min<size_t>(text.size(), 24)));
  char* end = nullptr;
  const unsigned long long n = std::strtoull(number.c_str(), &end, 10);
  if (end == number.c_str() || number.find('-') != std::string::npos) return kNotFound;
  uint64_t data = lineEnd + 1;
  char next = 0;
  if (data < size && ReadAt(fd, lineEnd, &next, 1) == 1 && next == '\r' && ReadAt(fd, data, &next, 1) == 1 &&
      next == '\n')
    ++data;
  if (lines) return AfterLines(fd, data, size, n);
  return n > size - std::min(size, data) ? size : data + n;
}

// Where a PostScript section ends (SpoolCut::Syntax): at the first exit sequence of
// [from, size) that stands in the program's code. One inside a string ("(...)" with its
// nesting and escapes, "<...>" and "<~...~>"), a comment (to the end of its line), a binary
// token or the data a DSC comment announces is data of the program, as the interpreter reads
// it, and the section runs on. kNotFound: the section runs to the end.
uint64_t PostScriptEnd(int fd, uint64_t from, uint64_t size) {
  enum class In { Code, Less, Comment, String, Hex, Base85, Base85Tilde } in = In::Code;
  int depth = 0;
  bool escaped = false;
  bool lineStart = true;    // the byte before ended a line: a comment there may be a DSC one
  bool dscComment = false;  // the comment being read began a line
  std::string comment;      // its first bytes
  std::vector<char> piece(kSpoolPieceBytes);
  const size_t uelLength = std::strlen(kPjlUel);
  for (uint64_t at = from; at < size;) {
    ssize_t got = ReadAt(fd, at, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at)));
    if (got <= 0) return kNotFound;
    uint64_t skipTo = 0;  // data to pass over, to this offset
    for (ssize_t i = 0; i < got && skipTo == 0; ++i) {
      const char c = piece[static_cast<size_t>(i)];
      const uint64_t pos = at + static_cast<uint64_t>(i);
      const bool endsLine = c == '\n' || c == '\r' || c == '\f';
      switch (in) {
        case In::Less:  // "<<" opens a dictionary, "<~" ASCII85, "<>" is empty; else hexadecimal
          in = c == '<' || c == '>' ? In::Code : c == '~' ? In::Base85 : In::Hex;
          break;
        case In::Code: {
          const unsigned char u = static_cast<unsigned char>(c);
          if (c == '\x1b') {
            char head[16];
            ssize_t n = ReadAt(fd, pos, head, uelLength);
            if (n == static_cast<ssize_t>(uelLength) && std::memcmp(head, kPjlUel, uelLength) == 0) return pos;
          } else if (c == '%') {
            in = In::Comment;
            dscComment = lineStart;
            comment = "%";
          } else if (c == '(') {
            in = In::String;
            depth = 1;
          } else if (c == '<') {
            in = In::Less;
          } else if (u >= 128 && u <= 159) {
            skipTo = pos + BinaryTokenLength(fd, pos, size,
                                             std::string_view(piece.data() + i, static_cast<size_t>(got - i)));
          }
          break;
        }
        case In::Comment:
          if (endsLine) {
            in = In::Code;
            if (dscComment) {
              uint64_t data = AnnouncedDataEnd(fd, comment, pos, size);
              if (data != kNotFound) skipTo = std::max(data, pos + 1);
            }
          } else if (comment.size() < 64) {
            comment += c;
          }
          break;
        case In::String:
          if (escaped) {
            escaped = false;
          } else if (c == '\\') {
            escaped = true;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')' && --depth == 0) {
            in = In::Code;
          }
          break;
        case In::Hex:
          if (c == '>') in = In::Code;
          break;
        case In::Base85:
          if (c == '~') in = In::Base85Tilde;
          break;
        case In::Base85Tilde:
          in = c == '>' ? In::Code : c == '~' ? In::Base85Tilde : In::Base85;
          break;
      }
      lineStart = endsLine;
      // Data within this piece is passed over here; beyond it, by reading on from its end.
      if (skipTo != 0 && skipTo < at + static_cast<uint64_t>(got)) {
        i = static_cast<ssize_t>(skipTo - at) - 1;
        const char before = piece[static_cast<size_t>(i)];
        lineStart = before == '\n' || before == '\r';
        skipTo = 0;
      }
    }
    if (skipTo != 0) {
      if (skipTo >= size) return kNotFound;
      at = skipTo;
      lineStart = false;
      char before = 0;
      if (ReadAt(fd, skipTo - 1, &before, 1) == 1) lineStart = before == '\n' || before == '\r';
      continue;
    }
    at += static_cast<uint64_t>(got);
  }
  return kNotFound;
}

// Where a section ends at the next command (SpoolCut::Command, and every PDF section): at the
// first exit sequence of [from, size) that a PJL command, another exit sequence, a language's
// first bytes or the end of the file follows (blanks between). One that other bytes follow
// lies in the data (a PDF's stream, say). kNotFound: the section runs to the end.
uint64_t CommandEnd(int fd, uint64_t from, uint64_t size) {
  const size_t uelLength = std::strlen(kPjlUel);
  for (uint64_t at = from;;) {
    uint64_t uel = FindInFile(fd, at, size, kPjlUel);
    if (uel == kNotFound) return kNotFound;
    uint64_t next = FirstNonBlank(fd, uel + uelLength, size);
    if (next >= size) return uel;
    char head[16];
    ssize_t got = ReadAt(fd, next, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, size - next)));
    std::string_view after(head, got > 0 ? static_cast<size_t>(got) : 0);
    if (after.starts_with("@PJL") || LanguageOfHead(after) != SpoolLanguage::Unknown) return uel;
    at = uel + 1;
  }
}

// The PJL commands at `from` (up to the next exit sequence, `next`), taken by the printer, and
// the section of data after them, if any; its end. False when the file can't be read.
bool TakePiece(int fd, uint64_t from, uint64_t next, uint64_t size, SpoolCut cut, PjlPrinter& printer,
               std::vector<SpoolSection>& sections, uint64_t& end) {
  const uint64_t to = next == kNotFound ? size : next;
  end = to;
  std::vector<char> piece(kSpoolPieceBytes);
  uint64_t at = from;
  std::string language;
  bool entered = false;
  while (at < to && !entered) {
    at = FirstNonBlank(fd, at, to);
    if (at >= to) return true;
    ssize_t got = ReadAt(fd, at, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), to - at)));
    if (got < 0) return false;
    std::string_view window(piece.data(), static_cast<size_t>(got));
    if (!window.starts_with("@PJL")) break;
    size_t lf = window.find('\n');
    if (lf == std::string_view::npos) {
      // A command line longer than a piece is nothing a printer would take as one.
      if (at + window.size() < to) {
        sections.push_back(SpoolSection{at, to, SpoolLanguage::Unknown, printer.current.paper,
                                        printer.current.quantity, printer.current.copies});
        return true;
      }
      lf = window.size();
    }
    entered = printer.Take(PjlWords(window.substr(0, lf)), language);
    at += lf + 1;
  }
  if (at >= to) return true;
  uint64_t data = FirstNonBlank(fd, at, to);
  if (data >= to) return true;  // blanks print nothing
  SpoolSection section{entered ? at : data,    to, LanguageOfPjlName(language), printer.current.paper,
                       printer.current.quantity, printer.current.copies};
  if (section.language == SpoolLanguage::Unknown) {
    char head[16];
    ssize_t got = ReadAt(fd, data, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, to - data)));
    section.language = got > 0 ? LanguageOfHead(std::string_view(head, static_cast<size_t>(got)))
                               : SpoolLanguage::Unknown;
    // A language the head names that is not one of ours stays unread: the data is not taken
    // for another language's.
    if (entered && !language.empty() && LanguageOfPjlName(language) == SpoolLanguage::Unknown)
      section.language = SpoolLanguage::Unknown;
  }
  // The printer leaves PostScript and PDF where their data ends, which an exit sequence inside
  // it does not; every other language at the next one.
  if (next != kNotFound && section.language == SpoolLanguage::PostScript)
    section.end = cut == SpoolCut::Syntax ? PostScriptEnd(fd, section.start, size) : CommandEnd(fd, section.start, size);
  if (next != kNotFound && section.language == SpoolLanguage::Pdf) section.end = CommandEnd(fd, section.start, size);
  if (section.end == kNotFound) section.end = size;
  end = section.end;
  sections.push_back(section);
  return true;
}

// Whether the open file begins as a PJL stream: with the exit sequence or a PJL command.
bool BeginsAsPjl(int fd) {
  char head[16];
  ssize_t got = ReadAt(fd, 0, head, sizeof head);
  if (got <= 0) return false;
  std::string_view start(head, static_cast<size_t>(got));
  return start.starts_with(kPjlUel) || start.starts_with("@PJL");
}

}  // namespace

bool BeginsAsPjlStream(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool pjl = BeginsAsPjl(fd);
  close(fd);
  return pjl;
}

bool LocateSpoolSections(const std::string& path, std::vector<SpoolSection>& sections, SpoolCut cut) {
  sections.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A document that is no PJL stream is read whole, whatever its data holds: its PJL-looking
  // bytes are no commands, and the exit sequence inside it no end.
  if (!BeginsAsPjl(fd)) {
    close(fd);
    sections.push_back(SpoolSection{0, size, DetectLanguageByContent(path), {}, 1, 1});
    return true;
  }
  PjlPrinter printer;
  const size_t uelLength = std::strlen(kPjlUel);
  bool ok = true;
  for (uint64_t from = 0; from < size;) {
    uint64_t next = FindInFile(fd, from, size, kPjlUel);
    if (next == from) {
      printer.ExitSequence();
      from += uelLength;
      continue;
    }
    uint64_t end = size;
    if (!(ok = TakePiece(fd, from, next, size, cut, printer, sections, end))) break;
    if (sections.size() > kMaxSpoolSections) {
      sections.resize(kMaxSpoolSections + 1);
      sections.back().language = SpoolLanguage::Unknown;
      break;
    }
    from = end;
  }
  close(fd);
  if (!ok) sections.clear();
  return ok;
}

SpoolLanguage DetectLanguageForRendering(const std::string& path) {
  std::string language = IsPjlFile(path) ? GetPjlLanguage(path) : std::string();
  if (!language.empty()) {
    SpoolLanguage named = LanguageOfPjlName(language);
    if (named != SpoolLanguage::Unknown) return named;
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
