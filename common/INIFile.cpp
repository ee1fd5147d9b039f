#include "common/INIFile.h"

#include <vector>

#include "common/StringUtil.h"

namespace {

std::u16string AsciiLowerCase(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  return lower;
}

// Only blanks and tabs: a lone CR or LF belongs to the line's text.
std::u16string TrimBlanks(std::u16string_view text) {
  size_t begin = text.find_first_not_of(u" \t");
  if (begin == std::u16string_view::npos) return {};
  size_t end = text.find_last_not_of(u" \t");
  return std::u16string(text.substr(begin, end - begin + 1));
}

}  // namespace

CINISetting::CINISetting(std::u16string key) : key_(std::move(key)) {}

CINISetting::~CINISetting() = default;

std::u16string CINISetting::GetValue(std::u16string_view defaultText) const {
  return value_.empty() ? std::u16string(defaultText) : value_;
}

void CINISetting::SetValue(std::u16string_view text) { value_ = text; }

CINISection::CINISection(std::u16string name) : name_(std::move(name)) {}

CINISection::~CINISection() = default;

bool CINISection::HasKey(std::u16string_view key) const { return settings_.contains(AsciiLowerCase(key)); }

CINISetting* CINISection::GetSetting(std::u16string_view key, bool create) {
  std::u16string lower = AsciiLowerCase(key);
  auto it = settings_.find(lower);
  if (it != settings_.end()) return it->second.get();
  if (!create) return nullptr;
  auto setting = std::make_unique<CINISetting>(std::u16string(key));
  CINISetting* result = setting.get();
  settings_.emplace(std::move(lower), std::move(setting));
  return result;
}

const CINISetting* CINISection::GetSetting(std::u16string_view key) const {
  auto it = settings_.find(AsciiLowerCase(key));
  return it == settings_.end() ? nullptr : it->second.get();
}

CINIFile::CINIFile() = default;

CINIFile::~CINIFile() = default;

bool CINIFile::Parse(std::string_view bytes, TextEncoding defaultEncoding) {
  return Parse(bytes.data(), bytes.size(), defaultEncoding);
}

bool CINIFile::Parse(const void* bytes, size_t count, TextEncoding defaultEncoding) {
  encoding_ = DetectTextEncodingBytes(bytes, defaultEncoding, count);
  DecodedText decoded = DecodeTextBytes(bytes, static_cast<int64_t>(count), encoding_.encoding, encoding_.bomLength);
  if (!decoded.ok) return false;

  std::vector<std::u16string> lines;
  if (SplitText(decoded.text, u"\r\n", lines, false) == 0 && !decoded.text.empty())
    lines.push_back(std::move(decoded.text));

  CINISection* current = nullptr;
  for (const std::u16string& line : lines) {
    if (line.size() > 2 && line.front() == u'[' && line.back() == u']') {
      current = GetSection(TrimBlanks(std::u16string_view(line).substr(1, line.size() - 2)), true);
      continue;
    }
    size_t equals = line.find(u'=');
    if (!current || equals == std::u16string::npos || equals == 0) continue;
    std::u16string_view view(line);
    CINISetting* setting = current->GetSetting(TrimBlanks(view.substr(0, equals)), true);
    setting->SetValue(TrimBlanks(view.substr(equals + 1)));
  }
  return true;
}

bool CINIFile::HasSection(std::u16string_view name) const { return sections_.contains(AsciiLowerCase(name)); }

CINISection* CINIFile::GetSection(std::u16string_view name, bool create) {
  std::u16string lower = AsciiLowerCase(name);
  auto it = sections_.find(lower);
  if (it != sections_.end()) return it->second.get();
  if (!create) return nullptr;
  auto section = std::make_unique<CINISection>(std::u16string(name));
  CINISection* result = section.get();
  sections_.emplace(std::move(lower), std::move(section));
  return result;
}

const CINISection* CINIFile::GetSection(std::u16string_view name) const {
  auto it = sections_.find(AsciiLowerCase(name));
  return it == sections_.end() ? nullptr : it->second.get();
}
