#include "Quorreth/ConvertSettings.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/IniFile.h"

namespace {

constexpr const char16_t* kSection = u"Settings";
constexpr size_t kMaxText = 1023;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A switch is on only when its value reads as the number 1.
bool ReadSwitch(const CIniFile& ini, const char16_t* key, bool current) {
  return ini.GetInt(kSection, key, current ? 1 : 0) == 1;
}

std::u16string ReadText(const CIniFile& ini, const char16_t* key, const char16_t* def) {
  std::u16string value = ini.GetString(kSection, key, def);
  if (value.size() > kMaxText) value.resize(kMaxText);
  return value;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high, int32_t otherwise) {
  return value < low || value > high ? otherwise : value;
}

}  // namespace

double LeadingDecimal(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == u'.') {
    size_t j = i + 1;
    size_t fraction = 0;
    while (j < text.size() && IsDigit(text[j])) ++j, ++fraction;
    if (digits + fraction > 0) i = j, digits += fraction;
  }
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
    size_t exponent = 0;
    while (j < text.size() && IsDigit(text[j])) ++j, ++exponent;
    if (exponent > 0) i = j;
  }
  std::string number;
  for (size_t k = start; k < i; ++k) number += static_cast<char>(text[k]);
  return std::strtod(number.c_str(), nullptr);
}

void ConvertSettings::Load(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::u16string widePath;
  try {
    widePath = Utf8ToWide(path);
  } catch (const std::exception&) {
    return;
  }
  CIniFile ini(widePath.c_str());

  ConvertEnable = ReadSwitch(ini, u"ConvertEnable", ConvertEnable);
  Type = ini.GetInt(kSection, u"Type", Type);
  ImageType = ini.GetInt(kSection, u"ImageType", 0);
  PagesMaxCount = ini.GetInt(kSection, u"PagesMaxCount", 10);
  Quality = ini.GetInt(kSection, u"Quality", 80);
  LongPixelLength = ini.GetInt(kSection, u"LongPixelLength", 80);
  DeleteSeconds = ini.GetInt(kSection, u"DeleteSeconds", 900);
  IsLog = ReadSwitch(ini, u"IsLog", false);
  WaitSeconds = ini.GetInt(kSection, u"WaitSeconds", 30);
  if (WaitSeconds < 10) WaitSeconds = 10;
  if (WaitSeconds > 60) WaitSeconds = 60;
  WMEnable = ReadSwitch(ini, u"WMEnable", WMEnable);
  WMText = ReadText(ini, u"WMText", u"");
  WMGrayLevel = ReadText(ini, u"WMGrayLevel", u"0.8");
  double level = LeadingDecimal(WMGrayLevel);
  if (!(level > 0.00000001 && level < 1.00000001)) WMGrayLevel = u"0.8";
  WMFontSize = Clamp(ini.GetInt(kSection, u"WMFontSize", 12), 3, 100, 12);
  WMFontType = ReadText(ini, u"WMFontType", u"Helvetica");
  if (WMFontType != u"Courier" && WMFontType != u"Helvetica" && WMFontType != u"Times" && WMFontType != u"Arial")
    WMFontType = u"Helvetica";
  WMBottomOffset = Clamp(ini.GetInt(kSection, u"WMBottomOffset", 20), 0, 100000, 20);
  WMLeftOffset = Clamp(ini.GetInt(kSection, u"WMLeftOffset", 20), 0, 100000, 20);
  GrayEnable = ReadSwitch(ini, u"GrayEnable", GrayEnable);
  PreEnable = ReadSwitch(ini, u"PreEnable", PreEnable);
  PaperWidth = ini.GetInt(kSection, u"PaperWidth", 0);
  PaperLength = ini.GetInt(kSection, u"PaperLength", 0);
  if (PaperWidth < 1 || PaperWidth > 30000 || PaperLength < 1 || PaperLength > 30000) PaperWidth = PaperLength = 0;
}

std::string ConverterSettingsPath(const std::string& programFolder) {
  std::string beside = programFolder + "/settings.ini";
  struct stat st;
  return lstat(beside.c_str(), &st) == 0 ? beside : kConverterSettingsFile;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ConverterLimits ConverterLimits::Load(const std::string& programFolder) {
  ConverterLimits limits;
  limits.interpreters = UsableProcessors();
  std::string path = ConverterSettingsPath(programFolder);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return limits;
  std::u16string widePath;
  try {
    widePath = Utf8ToWide(path);
  } catch (const std::exception&) {
    return limits;
  }
  CIniFile ini(widePath.c_str());
  auto read = [&](const char16_t* key, uint64_t def, uint64_t unit) {
    int value = ini.GetInt(kSection, key, 0);
    return value > 0 ? static_cast<uint64_t>(value) * unit : def;
  };
  limits.interpreters = static_cast<int>(read(u"Interpreters", static_cast<uint64_t>(limits.interpreters), 1));
  limits.fileSizeBytes = read(u"InterpreterFileMegabytes", limits.fileSizeBytes, 1ull << 20);
  limits.addressSpaceBytes = read(u"InterpreterMemoryMegabytes", limits.addressSpaceBytes, 1ull << 20);
  limits.cpuSeconds = read(u"InterpreterCpuSeconds", 0, 1);
  limits.openFiles = read(u"InterpreterOpenFiles", limits.openFiles, 1);
  limits.outputBytes = read(u"InterpreterOutputKilobytes", limits.outputBytes, 1ull << 10);
  limits.pagesPerRun = static_cast<int>(read(u"PagesPerRun", static_cast<uint64_t>(limits.pagesPerRun), 1));
  return limits;
}
