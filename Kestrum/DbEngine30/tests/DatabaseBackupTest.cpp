// Backups of the SQLite database: the copy, the list, the size and the delete.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "common/Amount.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

class DatabaseBackupTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    SetValue(u"VelmoraVersion", u"4.4.2201");
    engine_ = std::make_unique<CDbEngine>();
    engine_->SetBackupFolder(backups_);
  }
  EntryRecord Entry(int32_t user) {
    EntryRecord e;
    e.UserID = user;
    e.Document = u"document";
    e.Datatype = u"RAW";
    e.Status = 1;
    e.TotalPages = 1;
    return e;
  }
  // Bulk rows with sizeable details, so that a copy takes more than one step.
  void Fill(int rows) {
    auto db = engine_->LeaseDbLiteWrite();
    db->execute(u"BEGIN");
    for (int i = 0; i < rows; ++i) {
      db->execute(u"INSERT INTO Entries (DateID, Document, Datatype, DTime) VALUES (20240101, 'doc', 'RAW', "
                  u"'2024-01-01 10:00:00')");
      db->execute(u"INSERT INTO EntriesExt (ID, Info) VALUES (last_insert_rowid(), '<Info>" +
                  std::u16string(2000, u'i') + u"</Info>')");
    }
    db->execute(u"COMMIT");
  }
  std::vector<std::u16string> List() {
    std::vector<std::u16string> names{u"stale"};
    EXPECT_TRUE(engine_->ListBackups(names));
    return names;
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups_, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PathOf(const std::u16string& name) const { return backups_ + "/" + WideToUtf8(name) + ".s3db"; }
  static int64_t Scalar(const std::string& path, const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(Utf8ToWide(path));
    return db.executeint64(sql);
  }
  static std::u16string Text(const std::string& path, const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(Utf8ToWide(path));
    return db.executestring(sql);
  }
  static void Touch(const std::string& path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }

  std::string backups_ = env_ / "Backup";
  std::unique_ptr<CDbEngine> engine_;
};

// A backup is a complete, private copy named by version and time; it is listed, counted and
// deleted by its name, like any other "*.s3db" file in the folder.
TEST_F(DatabaseBackupTest, BackupListSizeDelete) {
  Fill(50);
  std::u16string reply;
  ASSERT_TRUE(engine_->BackupDatabase(reply));
  // "4.4.2201 YYYY-MM-DD hh-mm-ss velmora4"
  ASSERT_EQ(reply.size(), std::u16string(u"4.4.2201 2024-05-01 10-15-00 velmora4").size()) << WideToUtf8(reply);
  EXPECT_EQ(reply.substr(0, 9), u"4.4.2201 ");
  EXPECT_EQ(reply.substr(reply.size() - 9), u" velmora4");
  const std::string file = PathOf(reply);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Text(file, u"PRAGMA integrity_check"), u"ok");
  EXPECT_EQ(Scalar(file, u"SELECT COUNT(*) FROM EntriesExt"), 50);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{WideToUtf8(reply) + ".s3db"});  // no leftovers

  Touch(backups_ + "/x.s3db", 1000);
  Touch(backups_ + "/notes.txt", 77);
  fs::create_directory(backups_ + "/dir.s3db");
  EXPECT_EQ(List(), (std::vector<std::u16string>{reply, u"x"}));
  EXPECT_EQ(engine_->GetBackupsSize(), static_cast<int32_t>(fs::file_size(file) + 1000));

  EXPECT_TRUE(engine_->DeleteBackup(u"x"));
  EXPECT_FALSE(engine_->DeleteBackup(u"x"));
  EXPECT_EQ(List(), std::vector<std::u16string>{reply});
  EXPECT_TRUE(engine_->DeleteBackup(reply));
  EXPECT_EQ(List(), std::vector<std::u16string>{});
  EXPECT_EQ(engine_->GetBackupsSize(), 0);
}

// Names that are not listed are refused, whatever they point at.
// The temporary files of a copy that a crash cut short go at the next start; backups and other
// files stay.
TEST_F(DatabaseBackupTest, LeftoversOfAnInterruptedCopyAreRemoved) {
  fs::create_directories(backups_);
  std::u16string reply;
  ASSERT_TRUE(engine_->BackupDatabase(reply));
  Touch(backups_ + "/.backup-Ab12Cd", 100);
  Touch(backups_ + "/.backup-Ab12Cd-journal", 10);
  Touch(backups_ + "/notes.txt", 1);
  const size_t before = FolderEntries().size();
  engine_->RemoveBackupLeftovers();
  const std::vector<std::string> after = FolderEntries();
  EXPECT_EQ(after.size(), before - 2);
  for (const std::string& name : after) EXPECT_NE(name.rfind(".backup-", 0), 0u) << name;
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(DatabaseBackupTest, DeleteRefusesNamesOutsideTheList) {
  fs::create_directory(backups_);
  fs::create_directory(backups_ + "/sub");
  Touch(env_ / "x.s3db", 10);
  Touch(backups_ + "/sub/y.s3db", 10);
  Touch(backups_ + "/kept.s3db", 10);
  fs::create_symlink(env_ / "x.s3db", backups_ + "/link.s3db");
  const std::string absolute = env_ / "x";
  for (const std::u16string& name :
       {std::u16string(u"../x"), std::u16string(u"..\\x"), Utf8ToWide(absolute), std::u16string(u"sub/y"),
        std::u16string(u"./kept"), std::u16string(u"link"), std::u16string(u""), std::u16string(u"."),
        std::u16string(u".."), std::u16string(u"kept.s3db"), std::u16string(u"kept\0x", 6),
        std::u16string(u"missing")}) {
    EXPECT_FALSE(engine_->DeleteBackup(name)) << WideToUtf8NoThrow(name);
  }
  EXPECT_TRUE(fs::exists(env_ / "x.s3db"));
  EXPECT_TRUE(fs::exists(backups_ + "/sub/y.s3db"));
  EXPECT_TRUE(fs::exists(backups_ + "/kept.s3db"));
  EXPECT_TRUE(fs::is_symlink(backups_ + "/link.s3db"));
  EXPECT_EQ(List(), std::vector<std::u16string>{u"kept"});
  EXPECT_EQ(engine_->GetBackupsSize(), 10);
}

TEST_F(DatabaseBackupTest, MissingFolderListsNothing) {
  EXPECT_EQ(List(), std::vector<std::u16string>{});
  EXPECT_EQ(engine_->GetBackupsSize(), 0);
  EXPECT_FALSE(engine_->DeleteBackup(u"x"));
  // The backup makes the folder, private to the server.
  std::u16string reply;
  ASSERT_TRUE(engine_->BackupDatabase(reply));
  EXPECT_EQ(fs::status(backups_).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Without SQLite there are no backups: nothing is written and the list stays as it was.
TEST_F(DatabaseBackupTest, OnlySqliteHasBackups) {
  fs::create_directory(backups_);
  Touch(backups_ + "/a.s3db", 5);
  for (const char16_t* type : {u"", u"postgresql"}) {
    SetValue(u"DBType", type);
    CDbEngine other;
    other.SetBackupFolder(backups_);
    std::u16string reply = u"r";
    EXPECT_FALSE(other.BackupDatabase(reply));
    EXPECT_EQ(reply, u"r");
    std::vector<std::u16string> names{u"stale"};
    EXPECT_FALSE(other.ListBackups(names));
    EXPECT_EQ(names, std::vector<std::u16string>{u"stale"});
    EXPECT_EQ(other.GetBackupsSize(), 0);
    EXPECT_FALSE(other.DeleteBackup(u"a"));
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"a.s3db"});
}

// A version text that would lead out of the folder makes no backup.
TEST_F(DatabaseBackupTest, VersionWithFolderPartMakesNoBackup) {
  SetValue(u"VelmoraVersion", u"../../evil");
  CDbEngine engine;
  engine.SetBackupFolder(backups_);
  std::u16string reply;
  EXPECT_FALSE(engine.BackupDatabase(reply));
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

// A copy that fails (the disk fills up) answers false and leaves nothing in the folder: no file
// under the backup's name, no temporary file.
TEST_F(DatabaseBackupTest, FailedBackupLeavesNoFile) {
  Fill(200);
  fs::create_directory(backups_);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::u16string reply;
  const bool made = engine_->BackupDatabase(reply);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(made);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
  EXPECT_EQ(List(), std::vector<std::u16string>{});
  // The next backup, with room to write, succeeds.
  ASSERT_TRUE(engine_->BackupDatabase(reply));
  EXPECT_EQ(Scalar(PathOf(reply), u"SELECT COUNT(*) FROM Entries"), 200);
}

// Four threads keep logging jobs during the backup: none of them fails, the backup is a sound
// database and holds every row committed before it began.
TEST_F(DatabaseBackupTest, BackupWhileFourThreadsAppend) {
  Fill(2000);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, appended{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        if (engine_->AppendToLogDbLite(Entry(t + 1)) == 0) ++failures;
        ++appended;
      }
    });
  while (appended.load() < 40) std::this_thread::yield();
  const int64_t committed = engine_->LeaseDbLiteRead()->executeint64(u"SELECT MAX(ID) FROM Entries");
  const int64_t count = engine_->LeaseDbLiteRead()->executeint64(u"SELECT COUNT(*) FROM Entries WHERE ID <= " +
                                                                 IntToText(int32_t(committed)));
  const int before = appended.load();
  std::u16string reply;
  const bool made = engine_->BackupDatabase(reply);
  const int during = appended.load() - before;
  // Let the appenders go on a little after the copy too.
  while (appended.load() < before + during + 40) std::this_thread::yield();
  stop = true;
  for (auto& th : threads) th.join();
  ASSERT_TRUE(made);
  EXPECT_EQ(failures.load(), 0);
  const std::string file = PathOf(reply);
  EXPECT_EQ(Text(file, u"PRAGMA integrity_check"), u"ok");
  EXPECT_EQ(Scalar(file, u"SELECT COUNT(*) FROM Entries WHERE ID <= " + IntToText(int32_t(committed))), count);
  EXPECT_EQ(Scalar(file, u"SELECT COUNT(*) FROM EntriesExt"), 2000);
  EXPECT_GE(Scalar(file, u"SELECT COUNT(*) FROM Entries"), count);
}

// The copy never waits for the write connection: a backup made while another thread holds it
// with an open transaction completes, without that transaction's rows.
TEST_F(DatabaseBackupTest, BackupDoesNotWaitForTheWriter) {
  Fill(100);
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, done = false;
  std::thread writer([&] {
    auto db = engine_->LeaseDbLiteWrite();
    db->execute(u"BEGIN");
    db->execute(u"INSERT INTO EventEntries (DateTime, EventID, Info) VALUES ('2024-01-01 00:00:00.000', '1', "
                u"'uncommitted')");
    std::unique_lock<std::mutex> lock(m);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
    db->execute(u"COMMIT");
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  std::u16string reply;
  const bool made = engine_->BackupDatabase(reply);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  writer.join();
  ASSERT_TRUE(made);
  EXPECT_EQ(Scalar(PathOf(reply), u"SELECT COUNT(*) FROM EventEntries"), 0);
  EXPECT_EQ(Scalar(PathOf(reply), u"SELECT COUNT(*) FROM EntriesExt"), 100);
}
