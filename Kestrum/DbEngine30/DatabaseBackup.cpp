// Backups of the SQLite database into the folder "Backup" beside the server program.
//
// The copy reads one snapshot of the live file through a read connection of its own: in WAL
// mode the job pipeline keeps appending through the write connection meanwhile, and since the
// snapshot is held for the whole copy, those appends never make the copy start over. The copy
// goes to a hidden temporary file that is renamed to the backup's name only once it is complete
// and on disk, so a failed or interrupted copy never looks like a backup.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/DirectorySql.h"
#include "Kestrum/DbEngine30/PrintLogSql.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "platform/process/ProgramFolder.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

static constexpr std::string_view kBackupSuffix = ".s3db";
// Pages copied per step: 4096 pages of 4 KiB make 16 MiB.
static constexpr int kPagesPerStep = 4096;
// A busy or locked step is tried again this often, 50 ms apart, before the copy gives up.
static constexpr int kBusyRetries = 200;
static constexpr int kBusyPauseMs = 50;

std::string CDbEngine::GetBackupFolder() const {
  std::string folder = m_backupFolder;
  if (folder.empty()) {
    const std::string program = GetProgramFolder();
    if (program.empty()) return {};
    folder = program + "/Backup";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A name that stands for one file directly inside the backup folder.
static bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

namespace {
struct BackupFile {
  std::string name;  // the file name without ".s3db", UTF-8
  int64_t size = 0;
};
}  // namespace

// The regular "*.s3db" files of the folder, sorted by name; empty when the folder is missing.
static std::vector<BackupFile> ScanBackups(const std::string& folder) {
  std::vector<BackupFile> files;
  if (folder.empty()) return files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= kBackupSuffix.size() ||
        name.compare(name.size() - kBackupSuffix.size(), kBackupSuffix.size(), kBackupSuffix) != 0)
      continue;
    struct stat st {};
    // Symbolic links are not followed: a link placed there must not make us count or delete
    // what it points to.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({name.substr(0, name.size() - kBackupSuffix.size()), static_cast<int64_t>(st.st_size)});
  }
  closedir(dir);
  std::sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) { return a.name < b.name; });
  return files;
}

static void SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

static void RemoveTemporary(const std::string& path) {
  unlink(path.c_str());
  unlink((path + "-journal").c_str());
}

void CDbEngine::RemoveBackupLeftovers() {
  const std::string folder = GetBackupFolder();
  if (folder.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> doomed;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name.rfind(".backup-", 0) != 0 || fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    doomed.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : doomed) unlink((folder + name).c_str());
}

// ---- Dispatchers ----

bool CDbEngine::BackupDatabase(std::u16string& reply, const std::function<bool()>& stopped) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? BackupDatabaseDbLite(reply, stopped) : BackupDatabaseDb(reply);
}

bool CDbEngine::ListBackups(std::vector<std::u16string>& names) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? ListBackupsDbLite(names) : ListBackupsDb(names);
}

int64_t CDbEngine::GetBackupsSize() {
  if (!IsDbConfigured()) return 0;
  return GetDbType() == kDbSqlite ? GetBackupsSizeDbLite() : GetBackupsSizeDb();
}

bool CDbEngine::DeleteBackup(std::u16string name) {
  if (!IsDbConfigured()) return false;
  return GetDbType() == kDbSqlite ? DeleteBackupDbLite(name) : DeleteBackupDb(name);
}

// The server databases are backed up by their own tools.
bool CDbEngine::BackupDatabaseDb(std::u16string&) { return false; }
bool CDbEngine::ListBackupsDb(std::vector<std::u16string>&) { return false; }
int64_t CDbEngine::GetBackupsSizeDb() { return 0; }
bool CDbEngine::DeleteBackupDb(std::u16string) { return false; }

// ---- SQLite ----

bool CDbEngine::BackupDatabaseDbLite(std::u16string& reply, const std::function<bool()>& stopped) {
  if (!DbLiteReady(*this)) return false;
  const std::string folder = GetBackupFolder();
  if (folder.empty()) return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;

  const SYSTEMTIME now = GetLocalSystemTime();
  const std::u16string name = GetProductVersion() +
                              Format(u" %04d-%02d-%02d %02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                                     now.wMinute, now.wSecond) +
                              u" velmora4";
  const std::string fileName = WideToUtf8NoThrow(name);
  // The version comes from the registry; a text that would name another folder makes no backup.
  if (!IsPlainFileName(fileName + std::string(kBackupSuffix))) return false;
  const std::string target = folder + fileName + std::string(kBackupSuffix);

  std::string temporary = folder + ".backup-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  close(fd);

  std::u16string failure;  // SQLite's reason when the copy failed
  bool copied = false;
  bool cancelled = false;
  sqlite3* destination = nullptr;
  try {
    auto source = LeaseDbLiteRead();
    if (sqlite3_open_v2(temporary.c_str(), &destination, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      // The file is thrown away when anything fails, so it needs no journal of its own.
      sqlite3_exec(destination, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
      // One read transaction for the whole copy: every step reads the same snapshot.
      source->execute(u"BEGIN");
      source->executeint(u"SELECT count(*) FROM sqlite_master");
      if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source->db(), "main")) {
        // Each step's pages go to disk before the next: left to pile up, a gigabyte of dirty
        // pages would make every fsync of the job pipeline's commits wait for seconds.
        const int flush = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        int rc = SQLITE_OK;
        for (int busy = 0;;) {
          if (stopped && stopped()) {
            cancelled = true;
            break;
          }
          rc = sqlite3_backup_step(backup, kPagesPerStep);
          if (flush >= 0) fdatasync(flush);
          if (rc == SQLITE_OK) continue;
          if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy <= kBusyRetries) {
            sqlite3_sleep(kBusyPauseMs);
            continue;
          }
          break;
        }
        if (flush >= 0) close(flush);
        const int finish = sqlite3_backup_finish(backup);
        copied = rc == SQLITE_DONE && finish == SQLITE_OK;
        if (!copied) failure = Utf8ToWide(sqlite3_errstr(rc == SQLITE_DONE ? finish : rc));
      } else {
        failure = Utf8ToWide(sqlite3_errmsg(destination));
      }
      source->execute(u"COMMIT");
    } else {
      failure = u"cannot open the backup file";
    }
  } catch (const sqlite3x::database_error& e) {
    copied = false;
    failure = e.message();
  }
  if (destination && sqlite3_close(destination) != SQLITE_OK) {
    copied = false;
    failure = u"cannot close the backup file";
  }
  if (copied) {
    SyncPath(temporary, O_RDONLY);
    copied = rename(temporary.c_str(), target.c_str()) == 0;
    if (!copied) failure = Utf8ToWide(strerror(errno));
  }
  if (!copied) {
    RemoveTemporary(temporary);
    // A copy given up for a stop of the server is no failure of the database.
    if (!cancelled) ReportError(failure, -1, "DbEngine30", "CDbEngine::BackupDatabaseDbLite", __LINE__);
    return false;
  }
  SyncPath(folder, O_RDONLY | O_DIRECTORY);
  reply = name;
  return true;
}

bool CDbEngine::ListBackupsDbLite(std::vector<std::u16string>& names) {
  names.clear();
  for (const BackupFile& file : ScanBackups(GetBackupFolder())) {
    try {
      names.push_back(Utf8ToWide(file.name));
    } catch (const std::exception&) {
      // A file name that is not UTF-8 has no name to offer; it is still counted in the size.
    }
  }
  return true;
}

int64_t CDbEngine::GetBackupsSizeDbLite() {
  int64_t total = 0;
  for (const BackupFile& file : ScanBackups(GetBackupFolder())) total += file.size;
  return total;
}

bool CDbEngine::DeleteBackupDbLite(std::u16string name) {
  const std::string folder = GetBackupFolder();
  // The converter stops at a NUL, which would make "kept\0x" name "kept".
  if (name.find(u'\0') != std::u16string::npos) return false;
  std::string wanted;
  try {
    wanted = WideToUtf8(name);
  } catch (const std::exception&) {
    return false;
  }
  // Only a name that the list gives may be deleted: that keeps every path inside the folder.
  if (!IsPlainFileName(wanted)) return false;
  const std::vector<BackupFile> files = ScanBackups(folder);
  if (std::none_of(files.begin(), files.end(), [&](const BackupFile& f) { return f.name == wanted; })) return false;
  return unlink((folder + wanted + std::string(kBackupSuffix)).c_str()) == 0;
}
