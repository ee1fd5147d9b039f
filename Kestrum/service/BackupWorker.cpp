#include "Kestrum/service/BackupWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "platform/text/CharsetConvert.h"
#include "common/GlobalMutexLock.h"
#include "platform/crash/ThreadCrashGuard.h"

namespace {

constexpr std::string_view kSuffix = ".s3db";

struct BackupCopy {
  std::string name;  // without ".s3db"
  int64_t completed = 0;
};

// The copies in the folder, oldest first (equal times by name).
std::vector<BackupCopy> ListCopies(const std::string& folder) {
  std::vector<BackupCopy> copies;
  if (folder.empty()) return copies;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return copies;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    copies.push_back({name.substr(0, name.size() - kSuffix.size()), static_cast<int64_t>(st.st_mtime)});
  }
  closedir(dir);
  std::sort(copies.begin(), copies.end(), [](const BackupCopy& a, const BackupCopy& b) {
    return a.completed != b.completed ? a.completed < b.completed : a.name < b.name;
  });
  return copies;
}

// Leading blanks, an optional sign and digits; 0 without digits. False when the number is too
// long to be a time field.
bool ReadNumber(std::u16string_view text, int& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long v = 0;
  for (size_t digits = 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    if (digits >= 6) return false;
    v = v * 10 + (text[i] - u'0');
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

bool ParseBackupTime(std::u16string_view text, int& hour, int& minute) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || text.find(u':', colon + 1) != std::u16string_view::npos) return false;
  if (!ReadNumber(text.substr(0, colon), hour) || !ReadNumber(text.substr(colon + 1), minute)) return false;
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

BackupRoundResult RunBackupRound(CDbEngine& engine, const BackupRoundSettings& settings, time_t now,
                                 const std::function<bool()>& stopped) {
  BackupRoundResult result;
  int hour = 0, minute = 0;
  if (settings.enable == 0 || !ParseBackupTime(settings.time, hour, minute)) return result;
  const std::string folder = engine.GetBackupFolder();

  tm due{};
  localtime_r(&now, &due);
  due.tm_hour = hour;
  due.tm_min = minute;
  due.tm_sec = 0;
  due.tm_isdst = -1;
  const time_t dueTime = mktime(&due);
  std::vector<BackupCopy> copies = ListCopies(folder);
  const bool haveTodays = !copies.empty() && copies.back().completed >= dueTime;
  if (now > dueTime && !haveTodays) {
    result.attempted = true;
    std::u16string name;
    result.copied = engine.BackupDatabase(name, stopped);
    // What counts is what is in the folder: a failed copy left nothing there.
    copies = ListCopies(folder);
  }

  // The newest copy stays whatever the number allows: a round never leaves no backup at all.
  const size_t keep = static_cast<size_t>(std::max(settings.maxNumber, 1));
  while (copies.size() > keep) {
    std::u16string name;
    try {
      name = Utf8ToWide(copies.front().name);
    } catch (const std::exception&) {
      break;  // a name the engine cannot be given; left for the administrator
    }
    if (!engine.DeleteBackup(name)) break;  // tried again next round
    ++result.pruned;
    copies = ListCopies(folder);
  }
  return result;
}

int32_t WatchBackupThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock) {
  CThreadCrashGuard guard;
  auto stopped = [&control] { return control.stopEvent.IsSet(); };
  for (;;) {
    for (int i = 0; i < 300; ++i)
      if (clock.Pause(control, std::chrono::seconds(1))) return 0;
    BackupRoundSettings settings;
    {
      CGlobalMutexLock lock(u"UpdateBackup");
      const auto current = web.Settings();
      settings.enable = current->BackupEnable;
      settings.time = current->BackupTime;
      settings.maxNumber = current->BackupMaxNumber;
    }
    if (settings.enable != 0) {
      CGlobalMutexLock lock(u"UpdateBackup");
      RunBackupRound(web.DbEngine, settings, clock.Now(), stopped);
    }
    if (clock.Pause(control, std::chrono::milliseconds(10))) return 0;
  }
}
