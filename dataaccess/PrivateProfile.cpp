#include "dataaccess/PrivateProfile.h"

#include "platform/text/CharsetConvert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

// Calls of the process go one at a time, so that two writers never interleave their
// read-change-write of the same file.
std::mutex& ProfileMutex() {
  static std::mutex m;
  return m;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

// Simple case folding: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
char16_t Fold(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddPairs) return (c % 2 == 1) ? char16_t(c + 1) : c;
    return (c % 2 == 0) ? char16_t(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

bool NoLineBreaks(std::u16string_view s) {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || c == 0) return false;
  return true;
}

bool ValidSection(std::u16string_view s) { return NoLineBreaks(s) && s.find(u']') == std::u16string_view::npos; }

bool ValidKey(std::u16string_view k) {
  if (!NoLineBreaks(k) || k.find(u'=') != std::u16string_view::npos) return false;
  std::u16string t = Trim(k);
  return !t.empty() && t[0] != u'[' && t[0] != u';';
}

bool IsQuoted(std::u16string_view v) {
  return v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\'');
}

std::u16string EncodeValue(const std::u16string& v) {
  if (v.empty()) return v;
  if (IsBlank(v.front()) || IsBlank(v.back()) || IsQuoted(v)) return u"\"" + v + u"\"";
  return v;
}

std::u16string DecodeValue(const std::u16string& raw) {
  return IsQuoted(raw) ? raw.substr(1, raw.size() - 2) : raw;
}

struct Line {
  enum Kind { Other, Section, Key } kind = Other;
  std::u16string text;   // the line as it stands in the file
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // key: the value as written, trimmed
  bool hasEquals = false;
};

Line ParseLine(std::u16string text) {
  Line line;
  std::u16string t = Trim(text);
  line.text = std::move(text);
  if (t.empty() || t[0] == u';') return line;
  if (t[0] == u'[') {
    size_t close = t.find(u']');
    line.kind = Line::Section;
    line.name = Trim(std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    return line;
  }
  line.kind = Line::Key;
  size_t eq = t.find(u'=');
  if (eq == std::u16string::npos) {
    line.name = t;
  } else {
    line.hasEquals = true;
    line.name = Trim(std::u16string_view(t).substr(0, eq));
    line.value = Trim(std::u16string_view(t).substr(eq + 1));
  }
  return line;
}

Line KeyLine(const std::u16string& key, const std::u16string& value) {
  return ParseLine(Trim(key) + u"=" + EncodeValue(value));
}

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

struct IniText {
  Encoding encoding = Encoding::Utf8;
  bool crlf = false;
  std::vector<Line> lines;
};

std::string DiskPath(const std::u16string& path) {
  std::string p = WideToUtf8NoThrow(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The file's text; an empty text for a missing file; nothing when it cannot be read.
std::optional<IniText> Load(const std::string& path) {
  IniText ini;
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ini;
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    ini.encoding = Encoding::Utf16Le;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  } else {
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      ini.encoding = Encoding::Utf8Bom;
      bytes.erase(0, 3);
    }
    try {
      text = Utf8ToWide(bytes);
    } catch (const std::exception&) {
      text = AnsiStringToWide(bytes);
    }
  }

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    size_t next = end == std::u16string::npos ? text.size() : end + 1;
    if (end == std::u16string::npos) end = text.size();
    if (end > start && text[end - 1] == u'\r') {
      ini.crlf = true;
      --end;
    }
    ini.lines.push_back(ParseLine(text.substr(start, end - start)));
    start = next;
  }
  return ini;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Save(const std::string& path, const IniText& ini) {
  std::u16string text;
  for (const Line& line : ini.lines) {
    text += line.text;
    text += ini.crlf ? u"\r\n" : u"\n";
  }
  std::string bytes;
  if (ini.encoding == Encoding::Utf16Le) {
    bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
  } else {
    if (ini.encoding == Encoding::Utf8Bom) bytes = "\xEF\xBB\xBF";
    bytes += WideToUtf8NoThrow(text);
  }

  // A link stays a link: the file it points to is the one replaced.
  std::string target = path;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  static std::atomic<unsigned> counter{0};
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Index of the first header of the section, or -1.
int FindSection(const IniText& ini, const std::u16string& section) {
  std::u16string name = Trim(section);
  for (size_t i = 0; i < ini.lines.size(); ++i)
    if (ini.lines[i].kind == Line::Section && ProfileNamesEqual(ini.lines[i].name, name)) return static_cast<int>(i);
  return -1;
}

// One past the last line of the section whose header is at s.
size_t SectionEnd(const IniText& ini, size_t s) {
  size_t e = s + 1;
  while (e < ini.lines.size() && ini.lines[e].kind != Line::Section) ++e;
  return e;
}

// Where a new line of the section goes: after its last line that is not blank.
size_t InsertPoint(const IniText& ini, size_t s, size_t e) {
  size_t pos = s + 1;
  for (size_t i = s + 1; i < e; ++i)
    if (!Trim(ini.lines[i].text).empty()) pos = i + 1;
  return pos;
}

}  // namespace

bool ProfileNamesEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::optional<std::u16string> ProfileReadString(const std::u16string& path, const std::u16string& section,
                                                const std::u16string& key) {
  std::lock_guard lock(ProfileMutex());
  auto ini = Load(DiskPath(path));
  if (!ini) return std::nullopt;
  int s = FindSection(*ini, section);
  if (s < 0) return std::nullopt;
  std::u16string name = Trim(key);
  for (size_t i = s + 1, e = SectionEnd(*ini, s); i < e; ++i) {
    const Line& line = ini->lines[i];
    if (line.kind == Line::Key && ProfileNamesEqual(line.name, name)) return DecodeValue(line.value);
  }
  return std::nullopt;
}

bool ProfileWriteString(const std::u16string& path, const std::u16string& section, const char16_t* key,
                        const char16_t* value) {
  std::lock_guard lock(ProfileMutex());
  std::string disk = DiskPath(path);
  auto ini = Load(disk);
  if (!ini) return false;
  int s = FindSection(*ini, section);

  if (!key) {  // remove every header of the section with its lines
    if (s < 0) return true;
    for (int i = s; i >= 0; i = FindSection(*ini, section)) {
      size_t e = SectionEnd(*ini, static_cast<size_t>(i));
      ini->lines.erase(ini->lines.begin() + i, ini->lines.begin() + static_cast<long>(e));
    }
    return Save(disk, *ini);
  }
  std::u16string keyText(key);
  if (!ValidKey(keyText)) return false;
  std::u16string name = Trim(keyText);

  if (!value) {  // remove the key
    if (s < 0) return true;
    size_t e = SectionEnd(*ini, s);
    bool removed = false;
    for (size_t i = e; i-- > static_cast<size_t>(s) + 1;) {
      const Line& line = ini->lines[i];
      if (line.kind == Line::Key && ProfileNamesEqual(line.name, name)) {
        ini->lines.erase(ini->lines.begin() + static_cast<long>(i));
        removed = true;
      }
    }
    return removed ? Save(disk, *ini) : true;
  }

  std::u16string valueText(value);
  if (!ValidSection(section) || !NoLineBreaks(valueText)) return false;
  if (s < 0) {
    ini->lines.push_back(ParseLine(u"[" + Trim(section) + u"]"));
    ini->lines.push_back(KeyLine(name, valueText));
    return Save(disk, *ini);
  }
  size_t e = SectionEnd(*ini, s);
  for (size_t i = s + 1; i < e; ++i) {
    Line& line = ini->lines[i];
    if (line.kind == Line::Key && ProfileNamesEqual(line.name, name)) {
      Line updated = KeyLine(line.name, valueText);
      if (line.hasEquals && updated.value == line.value) return true;  // as written already
      line = std::move(updated);
      return Save(disk, *ini);
    }
  }
  ini->lines.insert(ini->lines.begin() + static_cast<long>(InsertPoint(*ini, s, e)), KeyLine(name, valueText));
  return Save(disk, *ini);
}

std::optional<std::vector<std::u16string>> ProfileReadSection(const std::u16string& path,
                                                              const std::u16string& section) {
  std::lock_guard lock(ProfileMutex());
  auto ini = Load(DiskPath(path));
  if (!ini) return std::nullopt;
  int s = FindSection(*ini, section);
  if (s < 0) return std::nullopt;
  std::vector<std::u16string> lines;
  for (size_t i = s + 1, e = SectionEnd(*ini, s); i < e; ++i) {
    const Line& line = ini->lines[i];
    if (line.kind == Line::Key) lines.push_back(line.hasEquals ? line.name + u"=" + line.value : line.name);
  }
  return lines;
}

bool ProfileWriteSection(const std::u16string& path, const std::u16string& section,
                         const std::vector<std::u16string>& lines) {
  std::vector<Line> parsed;
  if (!ValidSection(section)) return false;
  for (const std::u16string& text : lines) {
    if (!NoLineBreaks(text)) return false;
    if (Trim(text).empty()) continue;
    size_t eq = text.find(u'=');
    if (!ValidKey(eq == std::u16string::npos ? text : text.substr(0, eq))) return false;
    parsed.push_back(ParseLine(Trim(text)));
  }
  std::lock_guard lock(ProfileMutex());
  std::string disk = DiskPath(path);
  auto ini = Load(disk);
  if (!ini) return false;
  int s = FindSection(*ini, section);
  if (s < 0) {
    ini->lines.push_back(ParseLine(u"[" + Trim(section) + u"]"));
    ini->lines.insert(ini->lines.end(), parsed.begin(), parsed.end());
    return Save(disk, *ini);
  }
  size_t e = SectionEnd(*ini, s);
  size_t keep = InsertPoint(*ini, s, e);  // blank lines after this one stay as the separator
  ini->lines.erase(ini->lines.begin() + s + 1, ini->lines.begin() + static_cast<long>(keep));
  ini->lines.insert(ini->lines.begin() + s + 1, parsed.begin(), parsed.end());
  return Save(disk, *ini);
}

std::vector<std::u16string> ProfileSectionNames(const std::u16string& path) {
  std::lock_guard lock(ProfileMutex());
  std::vector<std::u16string> names;
  auto ini = Load(DiskPath(path));
  if (!ini) return names;
  for (const Line& line : ini->lines)
    if (line.kind == Line::Section) names.push_back(line.name);
  return names;
}
