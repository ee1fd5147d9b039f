// The settings of one conversion job: section "Settings" of the service-wide "settings.ini",
// then of the job's own INI file.
#pragma once

#include <cstdint>
#include <string>

struct ConvertSettings {
  bool ConvertEnable = false;  // held; no step depends on it
  int32_t Type = 0;            // <= 0 count only, 1 also page images, >= 2 also colour coverage
  int32_t ImageType = 0;
  int32_t PagesMaxCount = 10;
  int32_t Quality = 80;
  int32_t LongPixelLength = 80;
  int32_t DeleteSeconds = 900;  // only the service-wide file's value counts
  bool IsLog = false;
  int32_t WaitSeconds = 30;  // 10..60
  bool WMEnable = false;
  std::u16string WMText;
  std::u16string WMGrayLevel = u"0.8";
  int32_t WMFontSize = 12;
  std::u16string WMFontType = u"Helvetica";
  int32_t WMBottomOffset = 20;
  int32_t WMLeftOffset = 20;
  bool GrayEnable = false;
  bool PreEnable = false;
  // The sheet of the job's queue (its media, or the queue's default), in tenths of a
  // millimetre, width the shorter side: a page that sets no size of its own is printed on it.
  // 0: not given (the site's default paper). Sides outside 1..30000 count as not given.
  int32_t PaperWidth = 0;
  int32_t PaperLength = 0;

  // One reading of the file's section "Settings", in the order of the fields above. A missing
  // file changes nothing. A key missing from the file keeps its current value when it is one of
  // the five carried switches (ConvertEnable, Type, WMEnable, GrayEnable, PreEnable) and gets
  // its fixed default otherwise, so a job's file can't inherit IsLog, WaitSeconds or
  // DeleteSeconds from the service-wide one. The accepted ranges are applied as each key is
  // read. A file reached through a symbolic link is not read.
  void Load(const std::string& path);
};

// The number at the start of the text as the grey level's check reads it: leading blanks
// skipped, then the longest beginning that forms a decimal number; 0 when there is none.
double LeadingDecimal(const std::u16string& text);

// The converter's service-wide "settings.ini": the one beside the program when there is one (the
// build tree, a test's own folder), else the installed configuration kConverterSettingsFile.
inline constexpr const char* kConverterSettingsFile = "/etc/velmora/quorreth/settings.ini";
std::string ConverterSettingsPath(const std::string& programFolder);

// The processors this process may run on (its CPU set, as a unit's CPUAffinity or a cpuset
// leaves it), not all the machine has: at least 1.
int UsableProcessors();

// The service-wide bounds of the converter, from section "Settings" of "settings.ini" alone
// (a job's own file has no say in them), read once at the start:
//   "Interpreters"               jobs that run an interpreter at once (default: the processors
//                                the service may run on, UsableProcessors)
//   "InterpreterFileMegabytes"   largest file a child may write (512)
//   "InterpreterMemoryMegabytes" a child's address space (1024)
//   "InterpreterCpuSeconds"      a child's processor time (0: its run's wait + 2 s)
//   "InterpreterOpenFiles"       a child's open descriptors (128)
//   "InterpreterOutputKilobytes" a child's output kept at most (4096)
//   "PagesPerRun"                pages a job's WaitSeconds stands for in the one run that
//                                renders them (25): a run of 100 pages waits 4 x WaitSeconds
// Values below 1 take the default.
struct ConverterLimits {
  int interpreters = 1;
  uint64_t fileSizeBytes = 512ull << 20;
  uint64_t addressSpaceBytes = 1024ull << 20;
  uint64_t cpuSeconds = 0;
  uint64_t openFiles = 128;
  uint64_t outputBytes = 4096ull << 10;
  int pagesPerRun = 25;

  static ConverterLimits Load(const std::string& programFolder);
};
