#include "Grisholt/Quorreth.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <fstream>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/ConverterAnswers.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/ThreadEvent.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/FileExists.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "common/ServiceControl.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/image/ImageProbe.h"

namespace {

constexpr uint32_t kServiceRunning = 4;

ServiceManager* g_serviceManager = nullptr;

std::string U8(const std::u16string& text) { return WideToUtf8OrEmpty(text); }

// The file's name: what follows the last separator of its path.
std::u16string JobName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A folder of the converter as a path ending in "/".
std::string Folder(std::u16string dir, const char* sub) {
  for (char16_t& c : dir)
    if (c == u'\\') c = u'/';
  std::string path = U8(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + sub + "/";
}

// A file of the converter's "in" folder, made whole under a hidden name (which the converter
// ignores) and renamed into place, so the converter sees it once and complete. Mode 0640: the
// converter, another service account, reads it through the folder's group, nobody else can.
class InFile {
 public:
  explicit InFile(std::string target) : target_(std::move(target)) {
    const size_t slash = target_.rfind('/');
    temporary_ = target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".XXXXXX";
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0 && fchmod(fd_, 0640) != 0) Fail();
  }
  ~InFile() { Fail(); }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  bool Write(const char* data, size_t size) {
    while (fd_ >= 0 && size > 0) {
      const ssize_t put = write(fd_, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return Fail();
      data += put;
      size -= static_cast<size_t>(put);
    }
    return fd_ >= 0;
  }
  // Renames the finished file into place.
  bool Commit() {
    if (fd_ < 0) return false;
    const bool ok = close(fd_) == 0 && rename(temporary_.c_str(), target_.c_str()) == 0;
    fd_ = -1;
    if (!ok) unlink(temporary_.c_str());
    return ok;
  }

 private:
  bool Fail() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(temporary_.c_str());
      fd_ = -1;
    }
    return false;
  }
  std::string target_, temporary_;
  int fd_ = -1;
};

bool PutText(const std::string& to, const std::string& text) {
  InFile file(to);
  return file.Write(text.data(), text.size()) && file.Commit();
}

bool CopyInto(const std::u16string& from, const std::string& to) {
  const int source = open(U8(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  InFile file(to);
  char buffer[65536];
  ssize_t got;
  bool ok = true;
  while (ok && (got = read(source, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      ok = errno == EINTR;
      continue;
    }
    ok = file.Write(buffer, static_cast<size_t>(got));
  }
  close(source);
  return ok && file.Commit();
}

void Delete(const std::string& path) { unlink(path.c_str()); }

// Takes a hand-off back: the converter ends its run of a job whose file leaves "in" (or never
// starts it), so work nobody waits for any more keeps no interpreter.
void Withdraw(const std::string& in, const std::string& name) {
  Delete(in + name);
  Delete(in + name + ".ini");
  Delete(in + name + "_watermark.txt");
}

// The first line of the file (at most limit bytes, without its line end); false when it
// cannot be opened. The file is deleted after reading. The converter ends its lines with
// CR LF, which must not reach a paper name.
bool ReadFirstLineAndDelete(const std::string& path, size_t limit, std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  line.clear();
  char c;
  while (line.size() < limit && in.get(c) && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  in.close();
  Delete(path);
  return true;
}

// The longest reason of a failed count taken from the converter.
constexpr size_t kFailureTextLimit = 200;

// Text of another process for an event line: printable ASCII only (no tab ends a field early).
std::string PrintableText(const std::string& text) {
  std::string out;
  for (char c : text) out += c >= 0x20 && c < 0x7f ? c : ' ';
  return out;
}

// Values of section [Params] of the coverage file (keys without regard to case).
std::string IniValue(const std::string& text, std::string_view wanted) {
  bool inSection = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = line.size() >= 8 && strncasecmp(line.c_str(), "[Params]", 8) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.size() == wanted.size() && strncasecmp(key.c_str(), wanted.data(), key.size()) == 0) {
      std::string value = line.substr(eq + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    }
  }
  return {};
}

struct Coverage {
  int32_t pages = 0;
  double black = 0, cyan = 0, magenta = 0, yellow = 0, gray = 0;
  std::string empty;
};

double CoverageValue(const std::string& text, std::string_view key) {
  std::string value = IniValue(text, key);
  if (value.empty()) value = "0.0";
  const std::u16string wide = AnsiStringToWide(value);
  if (WideTextToInt(wide) == -1) return 0;
  return WideTextToDouble(wide);
}

bool ReadCoverageAndDelete(const std::string& path, Coverage& coverage) {
  if (!FileExists(Utf8ToWideOrEmpty(path))) return false;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  coverage.pages = WideTextToInt(AnsiStringToWide(IniValue(text, "pages")));
  coverage.black = CoverageValue(text, "black");
  coverage.cyan = CoverageValue(text, "cyan");
  coverage.magenta = CoverageValue(text, "magenta");
  coverage.yellow = CoverageValue(text, "yellow");
  coverage.gray = CoverageValue(text, "gray");
  coverage.empty = IniValue(text, "empty");
  if (in) {
    in.close();
    Delete(path);
  }
  return true;
}

// A text as one profile value: line breaks and NULs would end the line early and let the
// text write keys of its own.
std::string ProfileValue(const std::u16string& text) {
  std::u16string clean = text;
  for (char16_t& c : clean)
    if (c == u'\r' || c == u'\n' || c == 0) c = u' ';
  return WideToAnsiString(clean);
}

bool Stopped(ThreadEvent* stop) { return stop && stop->IsSet(); }

// The end of a wait of that many polling intervals from now.
std::chrono::steady_clock::time_point WaitEnd(int attempts) {
  return std::chrono::steady_clock::now() + CurrentConverterPolling().interval * attempts;
}

const char* ExtensionOf(int32_t imageType) {
  switch (imageType) {
    case 0: return "jpg";
    case 1: return "gif";
    case 2: return "png";
    default: return nullptr;
  }
}

const char16_t* MimeOf(int32_t imageType) {
  return imageType == 1 ? u"image/gif" : imageType == 2 ? u"image/png" : u"image/jpeg";
}

}  // namespace

ConverterPolling& CurrentConverterPolling() {
  static ConverterPolling polling;
  return polling;
}

void SetConverterServiceManager(ServiceManager* manager) { g_serviceManager = manager; }

uint32_t ConverterServiceState() {
  std::u16string error;
  return g_serviceManager ? GetServiceState(*g_serviceManager, u"Quorreth", error) : GetServiceState(u"Quorreth", error);
}

const char kConverterBeatName[] = ".alive";

std::chrono::milliseconds& ConverterIdleBound() {
  static std::chrono::milliseconds bound{20000};
  return bound;
}

namespace {

// What was last seen of the converter's beat, for every job thread of the process.
struct BeatSeen {
  std::mutex lock;
  std::string path;  // the beat file looked at
  bool known = false;
  timespec changed{};                                // the beat file's time when last seen
  std::chrono::steady_clock::time_point since{};    // when that time was first seen
  bool told = false;                                 // the event line for this standstill is written
};

BeatSeen& TheBeat() {
  static BeatSeen seen;
  return seen;
}

}  // namespace

bool ConverterTakesWork() {
  const std::u16string dir = ConverterFolder();
  if (dir.empty()) return true;
  struct stat st;
  const std::string path = Folder(dir, "out") + kConverterBeatName;
  const bool present = stat(path.c_str(), &st) == 0;
  const auto now = std::chrono::steady_clock::now();
  BeatSeen& seen = TheBeat();
  std::lock_guard lock(seen.lock);
  if (seen.path != path) {
    seen.path = path;
    seen.known = false;
  }
  // Measured on the steady clock from the first look at each time the file shows: a changed
  // wall clock neither wakes nor buries the converter.
  if (!present || !seen.known || st.st_mtim.tv_sec != seen.changed.tv_sec ||
      st.st_mtim.tv_nsec != seen.changed.tv_nsec) {
    seen.known = present;
    if (present) seen.changed = st.st_mtim;
    seen.since = now;
    seen.told = false;
    return true;
  }
  return now - seen.since < ConverterIdleBound();
}

bool ConverterRuns() {
  if (ConverterServiceState() != kServiceRunning) return false;
  if (ConverterTakesWork()) return true;
  BeatSeen& seen = TheBeat();
  bool tell = false;
  {
    std::lock_guard lock(seen.lock);
    tell = !seen.told;
    seen.told = true;
  }
  if (tell)
    CLogWriter().WriteEventLine(u"Converter takes no work\tits service runs, but it has taken no work from its folder for " +
                                IntToText(static_cast<int32_t>(ConverterIdleBound().count() / 1000)) +
                                u" s\tjobs to count wait held until it does");
  return false;
}

std::u16string ConverterAbsence() {
  return ConverterServiceState() == kServiceRunning ? u"the converter takes no work" : u"the converter is not running";
}

std::u16string ConverterFolder() {
  std::u16string dir;
  if (RegGetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", dir, u"") && !dir.empty())
    return dir;
  if (RegGetString(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Brannoch\\Quorvane", u"SetupDirectory", dir, u""))
    return dir;
  return {};
}

Quorreth::Quorreth(const JobTransform& instructions, std::u16string spoolFile, ThreadEvent* stop, int32_t preEnable)
    : available(ConverterRuns() ? 1 : 0),
      stop_(stop),
      spoolFile_(std::move(spoolFile)),
      instructions_(instructions),
      preEnable_(preEnable) {}

int Quorreth::WriteJobIni(const std::u16string& path) {
  if (!available) return 0;
  const JobTransform& t = instructions_;
  auto number = [](int32_t value) { return WideToAnsiString(IntToText(value)); };
  std::string text = "[Settings]\r\n";
  auto key = [&](const char* name, const std::string& value) { text += std::string(name) + "=" + value + "\r\n"; };
  key("ConvertEnable", t.ImagesEnable ? "1" : "0");
  key("Type", "2");
  key("ImageType", number(t.ImagesType));
  key("PagesMaxCount", number(t.ImagesSavePagesMaxCount));
  key("Quality", "80");
  key("LongPixelLength", number(t.ImagesSaveLongPixelLength));
  key("WMEnable", t.WMEnable ? "1" : "0");
  key("WMText", ProfileValue(t.WMText));
  key("WMGrayLevel", ProfileValue(t.WMGrayLevel));
  key("WMFontSize", number(t.WMFontSize));
  key("WMFontType", ProfileValue(t.WMFontType));
  key("WMBottomOffset", number(t.WMBottomOffset));
  key("WMLeftOffset", number(t.WMLeftOffset));
  key("GrayEnable", number(t.GrayEnable));
  key("PreEnable", preEnable_ ? "1" : "0");
  if (sheetWidth_ > 0 && sheetLength_ > 0) {
    key("PaperWidth", number(std::min(sheetWidth_, sheetLength_)));
    key("PaperLength", number(std::max(sheetWidth_, sheetLength_)));
  }
  PutText(U8(path), text);
  return 1;
}

int Quorreth::Convert(CJobInfo& job, CJobImageInfo& images) {
  if (!available) return 0;
  if (spoolFile_.empty()) {
    WriteDebugTraceShort(u"Quorreth::Convert spooler file is empty ", u"");
    return 0;
  }
  const std::u16string dir = ConverterFolder();
  if (dir.empty()) return 0;
  const std::string in = Folder(dir, "in"), out = Folder(dir, "out");
  const std::string name = U8(JobName(spoolFile_));
  ConverterAnswerWait answers(out);
  WriteJobIni(Utf8ToWideOrEmpty(in + name + ".ini"));
  if (!CopyInto(spoolFile_, in + name)) return 0;
  WriteDebugTraceShort(u"Quorreth::Convert file copied to ", Utf8ToWideOrEmpty(in + name));

  const int32_t imageType = job.Instructions.ImagesType;
  const char* extension = ExtensionOf(imageType);
  if (!extension) return 0;

  const std::string marker = out + name + "_done";
  // No result file but the marker begins so ("_1.jpg", "_pagescount.txt"...).
  answers.Wait(name + "_done", WaitEnd(CurrentConverterPolling().imageAttempts), stop_,
               CurrentConverterPolling().interval);
  if (Stopped(stop_)) {
    Withdraw(in, name);
    return 0;
  }
  Delete(marker);
  if (Stopped(stop_)) return 0;

  // name_<page>.<extension>
  const std::string tail = std::string(".") + extension;
  for (const std::string& file : NamesStartingWith(out, name + "_")) {
    if (file.size() == name.size() + 1) continue;
    if (file.size() <= tail.size() || file.compare(file.size() - tail.size(), tail.size(), tail) != 0) continue;
    const std::u16string wide = Utf8ToWideOrEmpty(file);
    WriteDebugTraceShort(u"Quorreth::Convert find converted file ", wide);
    const std::string path = out + file;
    std::vector<std::u16string> pieces;
    SplitText(wide.substr(0, wide.rfind(u'.')), u"_", pieces, true);
    const int32_t page = pieces.size() == 2 ? WideTextToInt(pieces[1]) : 0;
    if (page > 0) {
      std::ifstream picture(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(picture)), std::istreambuf_iterator<char>());
      const ImageSize size = ProbeImageSize(bytes);
      if (size.width > 0 && size.height > 0) {
        const std::string base64 = Base64Encode(bytes);
        images.Images[page] = PageImage{size.width, size.height, MimeOf(imageType),
                                        std::u16string(base64.begin(), base64.end())};
      }
    }
    Delete(path);
  }
  if (Stopped(stop_)) return 0;

  std::string line;
  if (ReadFirstLineAndDelete(out + name + "_pagescount.txt", 49, line)) {
    images.TotalPages = WideTextToInt(AnsiStringToWide(line));
    WriteDebugTraceShort(u"Quorreth::Convert pages count - ", IntToText(images.TotalPages));
  }
  if (ReadFirstLineAndDelete(out + name + "_papersize.txt", 499, line)) images.Paper = line;
  Coverage coverage;
  if (ReadCoverageAndDelete(out + name + "_colorcoverage.txt", coverage)) {
    WriteDebugTrace(u"Graph converting colorcoverage pages - ", IntToText(coverage.pages), "Quorreth",
                    "Quorreth::Convert", __LINE__);
    if (coverage.pages > images.TotalPages) images.TotalPages = coverage.pages;
    images.Black = static_cast<float>(coverage.black);
    images.Cyan = static_cast<float>(coverage.cyan);
    images.Magenta = static_cast<float>(coverage.magenta);
    images.Yellow = static_cast<float>(coverage.yellow);
    images.Gray = static_cast<float>(coverage.gray);
    images.EmptyPages = coverage.empty;
  }
  Delete(in + name + ".ini");
  return 1;
}

bool Quorreth::Recount(ConverterRecount& result, const std::function<bool()>& left) {
  const std::u16string dir = ConverterFolder();
  if (dir.empty() || spoolFile_.empty()) return false;
  const std::string in = Folder(dir, "in"), out = Folder(dir, "out");
  const std::string name = U8(JobName(spoolFile_));
  ConverterAnswerWait answers(out);
  WriteJobIni(Utf8ToWideOrEmpty(in + name + ".ini"));
  if (!CopyInto(spoolFile_, in + name)) return false;
  WriteDebugTraceShort(u"Quorreth::Convert file copied to ", Utf8ToWideOrEmpty(in + name));

  // A stop ends the wait: the job stays where it is for the next run, which counts it again.
  const auto deadline = WaitEnd(CurrentConverterPolling().recountAttempts);
  const auto interval = CurrentConverterPolling().interval;
  std::string marker;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    marker = answers.Wait(name + "_pre_done_", std::min(deadline, now + interval), stop_, interval);
    if (!marker.empty()) break;
    // A converter whose beat stands still is asked about once more: stopped, or told as idle.
    if (Stopped(stop_) || (left && left()) || (!ConverterTakesWork() && !ConverterRuns())) {
      result.withdrawn = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (marker.empty()) {
    Withdraw(in, name);
    return true;
  }
  Delete(out + marker);
  if (marker.find("_pre_done_ok") == std::string::npos) {
    std::string why;
    if (ReadFirstLineAndDelete(out + name + "_countfailure.txt", kFailureTextLimit, why))
      result.failure = AnsiStringToWide(PrintableText(why));
    return true;
  }
  result.done = true;

  std::string line;
  if (ReadFirstLineAndDelete(out + name + "_pagescount.txt", 49, line)) {
    result.hasPages = true;
    result.pages = WideTextToInt(AnsiStringToWide(line));
  }
  if (ReadFirstLineAndDelete(out + name + "_papersize.txt", 499, line)) {
    result.hasPaper = true;
    result.paper = AnsiStringToWide(line);
  }
  Coverage coverage;
  if (ReadCoverageAndDelete(out + name + "_colorcoverage.txt", coverage)) {
    result.hasCoverage = true;
    result.coveragePages = coverage.pages;
    result.cyan = coverage.cyan;
    result.magenta = coverage.magenta;
    result.yellow = coverage.yellow;
  }
  return true;
}

int Quorreth::MakeTransform(CJobInfo& job, std::u16string& transformedFile) {
  if (!available) return 0;
  if (spoolFile_.empty()) {
    WriteDebugTraceShort(u"Quorreth::MakeWatermark spooler file is empty ", u"");
    return 0;
  }
  const std::u16string dir = ConverterFolder();
  if (dir.empty()) return 0;
  const std::string in = Folder(dir, "in"), out = Folder(dir, "out");
  const std::string name = U8(JobName(spoolFile_));
  ConverterAnswerWait answers(out);
  PutText(in + name + "_watermark.txt", WideToAnsiString(job.Instructions.WMText));
  WriteJobIni(Utf8ToWideOrEmpty(in + name + ".ini"));
  if (!CopyInto(spoolFile_, in + name)) return 0;
  WriteDebugTraceShort(u"Quorreth::MakeTransform file copied to ", Utf8ToWideOrEmpty(in + name));

  bool success = false;
  const std::string pattern = name + "_transform_done_";
  WriteDebugTraceShort(u"Quorreth::MakeTransform wait for ", Utf8ToWideOrEmpty(pattern + "*"));
  const std::string found = answers.Wait(pattern, WaitEnd(CurrentConverterPolling().transformAttempts), stop_,
                                         CurrentConverterPolling().interval);
  if (Stopped(stop_)) {
    Withdraw(in, name);
    return 0;
  }
  if (!found.empty()) {
    success = EndsWith(Utf8ToWideOrEmpty(found), u"_ok");
    Delete(out + found);
  }
  Delete(in + name + "_watermark.txt");
  Delete(in + name + ".ini");
  const std::string transformed = out + name + ".transformed";
  if ((job.Instructions.WMEnable || job.Instructions.GrayEnable) && success && access(transformed.c_str(), F_OK) == 0) {
    transformedFile = Utf8ToWideOrEmpty(transformed);
    return 1;
  }
  return 0;
}
