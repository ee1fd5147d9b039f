// The real server killed (SIGKILL) right after its quota refill committed, before anything
// after the commit (the registry mirror) was written: once it has run again, the day was
// refilled exactly once. On SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"
#include "testsupport/KestrumTestSupport.h"

namespace {

constexpr int kStartBoundMs = 60000;
constexpr int kStopBoundMs = 60000;

std::u16string LocalText(time_t when) {
  std::u16string text;
  TimeToTextMs(when, text);
  return text;
}

class RefillKillTest : public DirectoryTest {
 protected:
  std::map<std::string, std::string> Environment() const {
    return LoopbackServerEnvironment(env_.registry(), env_.run());
  }
  std::u16string Mirror() {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"LastCheckQuotaUpdate", text, u"<none>");
    return text;
  }
  int64_t Balance(uint32_t quota) {
    return std::stoll(WideToUtf8(Scalar(u"SELECT Account FROM Quotas WHERE ID = " + IntToText(static_cast<int32_t>(quota)))));
  }
  std::u16string Mark() { return Scalar(u"SELECT SValue FROM Settings WHERE SName = 'LastCheckQuotaUpdate'"); }

  TempFolder dir_;
};
VELMORA_DIRECTORY_BACKENDS(RefillKillTest);

TEST_P(RefillKillTest, KilledRightAfterTheRefillCommittedItRefillsTheDayOnce) {
  const uint32_t daily = engine_->AddNewQuota(CAmount{1000}, 1, 1, 1, CAmount{5000}, 0);
  const std::u16string before = LocalText(time(nullptr) - 2 * 86400);
  Exec(u"INSERT INTO Settings (SName, SValue) VALUES ('LastCheckQuotaUpdate', '" + before + u"')");
  SetValue(u"LastCheckQuotaUpdate", before);
  const std::string program = InstallProgramCopy(dir_, "program");
  // The schema is brought up to date first: a server's start upgrades it before the refill, and
  // the lock below is for the refill alone.
  ASSERT_TRUE(engine_->UpgradeSchema());

  // Another writer holds the quota's row (the whole file on SQLite) while the server starts, so
  // the refill waits (or fails and is tried again) until the test lets it through. The test's
  // own engine stays for reading: it holds no lock between its reads.
  sqlite3x::sqlite3_connection lite;
  CADODatabase other;
  const std::u16string touch = u"UPDATE Quotas SET Account = Account + 0 WHERE ID = " + IntToText(static_cast<int32_t>(daily));
  if (IsSqlite()) {
    lite.open(LiteFile());
    lite.execute(u"BEGIN IMMEDIATE");
    lite.execute(touch);
  } else {
    ASSERT_TRUE(other.Open(server_.ConnectionString()));
    other.BeginTransaction();
    ASSERT_TRUE(other.Execute(touch));
  }
  // Whatever ends the test, the other writer's lock goes before the database is dropped.
  struct Release {
    CADODatabase& db;
    ~Release() {
      if (db.IsOpen()) db.Close();
    }
  } release{other};
  {
    KestrumChild server(program, {"-console"}, Environment());
    ASSERT_TRUE(server.WaitForOutput("to stop.", kStartBoundMs)) << server.output;
    // Registry writes wait for this lock: nothing after the commit gets through.
    const int key = open((env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(key, 0);
    ASSERT_EQ(0, flock(key, LOCK_EX));
    if (IsSqlite())
      lite.execute(u"COMMIT");
    else
      other.CommitTransaction();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Mark() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(server.Pid(), SIGKILL);
    server.StopWith(SIGKILL, kStopBoundMs);
    EXPECT_NE(Mark(), before) << "the refill never committed";
    EXPECT_EQ(Mirror(), before) << "the kill came after the mirror was written";
    close(key);
  }
  EXPECT_EQ(Balance(daily), 6000);

  // The restarted server finds the day refilled, and leaves it so.
  {
    KestrumChild server(program, {"-console"}, Environment());
    ASSERT_TRUE(server.WaitForOutput("to stop.", kStartBoundMs)) << server.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // three rounds of the worker
    EXPECT_EQ(0, server.StopWith(SIGTERM, kStopBoundMs));
  }
  EXPECT_EQ(Balance(daily), 6000);
  EXPECT_NE(Mirror(), before);
  if (other.IsOpen()) other.Close();
}

}  // namespace
