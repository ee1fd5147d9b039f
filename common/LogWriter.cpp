#include "common/LogWriter.h"

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/ProgramIdentity.h"
#include "common/DateTime.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

static constexpr std::u16string_view kEventTitle = u"Velmora Error Log file.\r\n";
static constexpr std::u16string_view kPrintTitle =
    u"Velmora PrintServer Log file.\r\nDate\tPrinter\tUser\tMachine\tTotal Pages\tPaper\tSize\tCopies\tColor\tDuplex"
    u"\tDocument\tStatus\tDetailed\r\n";
static constexpr int kPrintRuleLength = 144;
static constexpr size_t kMaxEntryText = 1024;
static constexpr int kOpenAttempts = 102;
static constexpr const char16_t* kLockSuffix = u"LogError";
static constexpr const char16_t* kPrintLockSuffix = u"Log";

static struct tm LocalTime(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm parts {};
  localtime_r(&t, &parts);
  return parts;
}

static std::string EventFileName(const struct tm& day) {
  return FormatA("%04d_%02d_%02d_events.log", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

static std::string PrintFileName(const struct tm& day) {
  return FormatA("%04d_%02d_%02d.log", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

static std::u16string Header(std::u16string_view title, int ruleLength) {
  std::u16string header(title);
  header.append(static_cast<size_t>(ruleLength), u'=');
  header += u"\r\n";
  return header;
}

static std::string ToLittleEndian(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

static bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}


static bool IsPassingOpenFailure(int error) {
  return error == EINTR || error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN ||
         error == ETXTBSY;
}

std::string EventLogFolder() {
  std::u16string dir;
  for (std::u16string_view key : CurrentProgram().logFolderKeys)
    if (!key.empty() && RegGetString(HKEY_LOCAL_MACHINE, key, u"LogPrintDirectory", dir, u"")) break;
  if (!dir.empty()) {
    std::string folder = WideToUtf8NoThrow(dir);
    for (char& c : folder)
      if (c == '\\') c = '/';
    return folder + "/";
  }
  std::string program = GetProgramFolder();
  if (program.empty()) return {};
  return program == "/" ? program : program + "/";
}

bool OpenFileRetry(int& fd, const std::string& path, int flags) {
  for (int attempt = 1;; ++attempt) {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) return true;
    if (attempt >= kOpenAttempts || !IsPassingOpenFailure(errno)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool WriteHeaderIfNew(int fd, std::u16string_view header) {
  if (lseek(fd, 0, SEEK_END) != 0) return false;
  std::u16string text = u"\uFEFF";
  text += header;
  WriteAll(fd, ToLittleEndian(text));
  return true;
}

void CLogWriter::WriteEventLine(std::u16string_view text) const { WriteEventLineAt(text, ::time(nullptr)); }

bool AppendLogEntry(const std::string& path, std::u16string_view header, std::u16string_view text, int64_t time) {
  struct tm now = LocalTime(time);
  std::u16string body(text);
  ReplaceAll(body, u"\r\n", u"");
  if (body.size() > kMaxEntryText) body.resize(kMaxEntryText);
  std::u16string entry = Format(u"%04d-%02d-%02d %02d:%02d:%02d\t%s\r\n", now.tm_year + 1900, now.tm_mon + 1,
                                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, body);
  int fd;
  if (!OpenFileRetry(fd, path, O_WRONLY | O_CREAT | O_APPEND)) return false;
  WriteHeaderIfNew(fd, header);
  WriteAll(fd, ToLittleEndian(entry));
  close(fd);
  return true;
}

// One stamped line appended to a day's file under the file's lock.
static void AppendLine(std::u16string_view text, int64_t time, std::string (*fileName)(const struct tm&),
                       const char16_t* lockSuffix, const std::u16string& header) {
  const std::string path = EventLogFolder() + fileName(LocalTime(time));
  CGlobalMutexLock lock(lockSuffix);
  AppendLogEntry(path, header, text, time);
}

void CLogWriter::WriteEventLineAt(std::u16string_view text, int64_t time) const {
  AppendLine(text, time, EventFileName, kLockSuffix, Header(kEventTitle, CurrentProgram().logRuleLength));
}

void CLogWriter::WritePrintLine(std::u16string_view text) const { WritePrintLineAt(text, ::time(nullptr)); }

void CLogWriter::WritePrintLineAt(std::u16string_view text, int64_t time) const {
  AppendLine(text, time, PrintFileName, kPrintLockSuffix, Header(kPrintTitle, kPrintRuleLength));
}

void CLogWriter::ReadEventLines(std::vector<std::u16string>& lines, int64_t day) const {
  lines.clear();
  std::string path = EventLogFolder() + EventFileName(LocalTime(day));
  std::string bytes;
  {
    CGlobalMutexLock lock(kLockSuffix);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  size_t start = 0;
  for (int index = 0; start < text.size(); ++index) {
    size_t end = text.find(u'\n', start);
    std::u16string_view line = std::u16string_view(text).substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    start = end == std::u16string::npos ? text.size() : end + 1;
    if (index < 2) continue;  // the mark with the title, and the rule
    if (line.find(u'\t') != std::u16string_view::npos) lines.push_back(TrimWhitespace(line));
  }
}

// Deletes the files of the folder named "<pieces joined by _>" + suffix whose first three
// pieces are a valid date (local midnight) before the cut-off; a name with another number of
// pieces is left alone.
static void PurgeDatedFiles(int64_t cutoff, std::string_view suffix, size_t pieces) {
  const bool checkYears = CurrentProgram().purgeChecksYearRange;
  std::string folder = EventLogFolder();
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> doomed;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    std::u16string stem = AnsiStringToWide(std::string(name.substr(0, name.size() - 4)));  // without ".log"
    std::vector<std::u16string_view> parts;
    size_t from = 0;
    for (size_t sep; (sep = stem.find(u'_', from)) != std::u16string::npos; from = sep + 1)
      parts.push_back(std::u16string_view(stem).substr(from, sep - from));
    parts.push_back(std::u16string_view(stem).substr(from));
    if (parts.size() != pieces) continue;
    int32_t year = WideTextToInt(parts[0]), month = WideTextToInt(parts[1]), day = WideTextToInt(parts[2]);
    if (!IsValidDate(static_cast<int>(day), static_cast<int>(month), static_cast<int>(year))) continue;
    if (checkYears && (year < 1970 || year > 3000)) continue;
    struct tm midnight {};
    midnight.tm_year = static_cast<int>(year - 1900);
    midnight.tm_mon = static_cast<int>(month - 1);
    midnight.tm_mday = static_cast<int>(day);
    midnight.tm_isdst = -1;
    time_t file_date = mktime(&midnight);
    if (file_date != static_cast<time_t>(-1) && file_date < cutoff) doomed.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : doomed) unlink((folder + name).c_str());
}

int CLogWriter::PurgeEventLogs(int64_t cutoff) const {
  PurgeDatedFiles(cutoff, "_events.log", 4);
  return 1;
}

int CLogWriter::PurgeJobLogs(int64_t cutoff) const {
  PurgeDatedFiles(cutoff, ".log", 3);
  return 1;
}

void LogEventLine(std::u16string_view text) { CLogWriter().WriteEventLine(text); }

void LogServiceMessage(std::u16string_view message, std::u16string_view detail) {
  CLogWriter().WriteEventLine(Format(u"%s %s (%s)", message, CurrentProgram().name, detail));
}

// The system's text for an errno value; empty when it has none.
static std::u16string SystemMessage(uint32_t code) {
  std::string message = std::system_category().message(static_cast<int>(code));
  if (message.rfind("Unknown error", 0) == 0) return {};
  try {
    return Utf8ToWide(message);
  } catch (const std::exception&) {
    return AnsiStringToWide(message);
  }
}

void LogSystemError(std::u16string_view text, uint32_t code) {
  std::u16string line;
  if (!text.empty()) {
    line = text;
    line += u". ";
  }
  if (code != 0) line += Format(u"Code %u. ", code) + SystemMessage(code);
  if (line.empty()) line = u"Unknown error.";
  LogEventLine(line);
}
