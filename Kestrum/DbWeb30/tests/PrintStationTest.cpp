// The print-release station: releases and rejections by hand, the time-out sweep on an
// injected elapsed-time clock, and concurrent deciders that charge each job once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"

namespace {

const std::u16string kOk = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>ok</result></velmo30>";
const std::u16string kNotSet =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>Cannot set Entry</result></velmo30>";
const std::u16string kBadId =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>Id less than zero</result></velmo30>";

class PrintStationTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Engine().LoadSettings();
    ChangeSettings([](ServerSettings& s) {
      s.PrsMode = 1;
      s.PrsWaitSeconds = 30;
      s.PrsPrintIfEndTime = 2;
      s.PrsQueryPause = 10;
    });
    quota_ = Engine().AddNewQuota(CAmount{100000}, 1, 0, 0, CAmount{}, 0);
    user_ = Engine().AddNewUser(0, quota_, 0, u"alice", 1);
    computer_ = Engine().AddNewComputer(0, 0, 0, u"PC1", 1);
    printer_ = Engine().AddNewPrinter(0, computer_, 0, 0, u"Laser1", 1, 0, 0, u"", 0, CAmount{8}, CAmount{20}, 25,
                                      CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    web_->Load();
    web_->SetElapsedClock([this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(elapsed_.load())); });
  }
  int32_t Held(int32_t status = 3, int32_t cost = 500, time_t logged = 0) {
    EntryRecord e;
    e.UserID = static_cast<int32_t>(user_);
    e.ComputerID = static_cast<int32_t>(computer_);
    e.PrinterID = static_cast<int32_t>(printer_);
    e.DTime = logged ? logged : now_.load();
    e.TotalPages = 2;
    e.Cost.value = cost;
    e.Status = status;
    e.Document = u"report.pdf";
    const int32_t id = Engine().AppendToLogDbLite(e);
    EXPECT_GT(id, 0);
    return id;
  }
  EntryRecord Read(int32_t id) {
    EntryRecord e;
    EXPECT_TRUE(Engine().QuickGetEntry(id, e));
    return e;
  }
  int32_t Balance() {
    QuotaRecord q;
    EXPECT_TRUE(Engine().QuickGetQuotaRecord(quota_, q));
    return q.Account.value;
  }
  std::u16string Call(const std::u16string& path, const ApiParamMap& params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }

  uint32_t quota_ = 0, user_ = 0, computer_ = 0, printer_ = 0;
  std::atomic<int64_t> elapsed_{1000000};
};

TEST_F(PrintStationTest, ReleasedOnceRefusedAndTimedOutByTheSetting) {
  const int32_t released = Held();
  const int32_t refused = Held();
  const int32_t waiting = Held();
  const int32_t waitingCancel = Held(2);

  EXPECT_EQ(kOk, Call(u"/printjob", {{u"id", IntToText(released)}}));
  EXPECT_EQ(1, Read(released).Status);
  EXPECT_EQ(1, Read(released).Reason);
  EXPECT_EQ(100000 - 500, Balance());
  // A second release finds the job decided: nothing changes, nothing is charged again.
  EXPECT_EQ(kNotSet, Call(u"/printjob", {{u"id", IntToText(released)}}));
  EXPECT_EQ(kNotSet, Call(u"/rejectjob", {{u"id", IntToText(released)}}));
  EXPECT_EQ(1, Read(released).Status);
  EXPECT_EQ(100000 - 500, Balance());

  EXPECT_EQ(kOk, Call(u"/rejectjob", {{u"id", IntToText(refused)}}));
  EXPECT_EQ(0, Read(refused).Status);
  EXPECT_EQ(kNotSet, Call(u"/printjob", {{u"id", IntToText(refused)}}));
  EXPECT_EQ(0, Read(refused).Status);
  EXPECT_EQ(100000 - 500, Balance());

  for (const std::u16string id : {u"0", u"-5", u"word", u""}) {
    EXPECT_EQ(kBadId, Call(u"/printjob", {{u"id", id}})) << WideToUtf8NoThrow(id);
  }
  EXPECT_EQ(kBadId, Call(u"/rejectjob", {}));

  // Exactly the wait plus 3 seconds: still held; one second more: decided by the rule.
  elapsed_ += 33;
  web_->SweepHeldJobs();
  EXPECT_EQ(3, Read(waiting).Status);
  elapsed_ += 1;
  web_->SweepHeldJobs();
  EXPECT_EQ(1, Read(waiting).Status);
  EXPECT_EQ(1, Read(waiting).Reason);
  EXPECT_EQ(0, Read(waitingCancel).Status);
  EXPECT_EQ(100000 - 1000, Balance());
  web_->SweepHeldJobs();
  EXPECT_EQ(100000 - 1000, Balance());
}

// Two held jobs on a balance that pays for one: the first release prints and charges, the
// second gets the over-quota verdict, by hand or by the sweep, and is never marked printed.
TEST_F(PrintStationTest, ABalanceForOneJobReleasesOne) {
  for (bool bySweep : {false, true}) {
    ASSERT_TRUE(Engine().ChangeQuota(quota_, CAmount{700}, 1, 0, 0, CAmount{}, 0));
    web_->Load();
    const int32_t jobs[2] = {Held(), Held()};
    if (bySweep) {
      web_->SweepHeldJobs();  // the wait starts when the sweep first sees the jobs
      elapsed_ += 100;
      web_->SweepHeldJobs();
    } else {
      EXPECT_EQ(kOk, Call(u"/printjob", {{u"id", IntToText(jobs[0])}}));
      const std::u16string second = Call(u"/printjob", {{u"id", IntToText(jobs[1])}});
      EXPECT_NE(kOk, second) << WideToUtf8NoThrow(second) << " balance " << Balance();
    }
    int printed = 0;
    for (int32_t id : jobs) {
      const EntryRecord e = Read(id);
      if (e.Status == 1) {
        ++printed;
      } else {
        EXPECT_EQ(0, e.Status) << bySweep;
        EXPECT_EQ(kReasonQuotaUser, e.Reason) << bySweep;
        // Decided: no later release prints or charges it.
        EXPECT_EQ(kNotSet, Call(u"/printjob", {{u"id", IntToText(id)}}));
      }
    }
    EXPECT_EQ(1, printed) << bySweep;
    EXPECT_EQ(200, Balance()) << bySweep;
  }
}

TEST_F(PrintStationTest, EachRuleDecidesATimedOutJob) {
  struct Case {
    int32_t rule, held, decided;
    bool charged;
  } cases[] = {{0, 3, 0, false}, {1, 2, 1, true}, {2, 3, 1, true}, {2, 2, 0, false}, {3, 3, 3, false}};
  for (const Case& c : cases) {
    ChangeSettings([&](ServerSettings& s) { s.PrsPrintIfEndTime = c.rule; });
    const int32_t before = Balance();
    const int32_t id = Held(c.held, 100, now_.load() - 60);
    web_->SweepHeldJobs();
    EXPECT_EQ(c.decided, Read(id).Status) << "rule " << c.rule;
    EXPECT_EQ(1, Read(id).Reason) << "rule " << c.rule;
    EXPECT_EQ(before - (c.charged ? 100 : 0), Balance()) << "rule " << c.rule;
    // Rule 3 leaves the job held; the next rules must not find it.
    if (c.rule == 3) {
      ASSERT_EQ(kOk, Call(u"/rejectjob", {{u"id", IntToText(id)}}));
    }
  }
}

TEST_F(PrintStationTest, WaitsAreElapsedTimeNotWallClock) {
  const int32_t id = Held();
  web_->SweepHeldJobs();
  // The wall clock jumps an hour ahead (a clock set, a time-zone change): the job has not
  // waited any longer for that.
  now_ += 3600;
  web_->SweepHeldJobs();
  EXPECT_EQ(3, Read(id).Status);
  elapsed_ += 34;
  web_->SweepHeldJobs();
  EXPECT_EQ(1, Read(id).Status);
}

TEST_F(PrintStationTest, ConcurrentSweepsAndReleasesChargeEachJobOnce) {
  ChangeSettings([](ServerSettings& s) { s.PrsPrintIfEndTime = 1; });
  std::vector<int32_t> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(Held(3, 100, now_.load() - 120));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      if (t == 0) {
        for (int32_t id : ids) Call(u"/printjob", {{u"id", IntToText(id)}});
      } else {
        web_->SweepHeldJobs();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t id : ids) EXPECT_EQ(1, Read(id).Status);
  EXPECT_EQ(100000 - 12 * 100, Balance());
}

TEST_F(PrintStationTest, ASweepReachesTheHeldJobsBeyondTheNewestFourThousand) {
  // The oldest held job has waited too long; more than 4,000 newer ones are still waiting.
  const int32_t oldest = Held(3, 100, now_.load() - 120);
  const int32_t newer = Held(2);
  constexpr int kCopies = 4100;
  {
    DbLiteWrite lease = Engine().LeaseDbLiteWrite();
    lease->execute(u"WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                   IntToText(kCopies) +
                   u") INSERT INTO Entries (DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, "
                   u"DTime, TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged) SELECT "
                   u"DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, DTime, TotalPages, "
                   u"Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged FROM Entries, n WHERE ID = " +
                   IntToText(newer));
  }
  auto count = [&](const std::u16string& where) {
    return Engine().LeaseDbLiteRead()->executeint64(u"SELECT COUNT(*) FROM Entries WHERE " + where);
  };
  ASSERT_EQ(kCopies, count(u"Status = 2"));
  web_->SweepHeldJobs();
  EXPECT_EQ(1, Read(oldest).Status);
  EXPECT_EQ(100000 - 100, Balance());
  EXPECT_EQ(kCopies, count(u"Status = 2 AND Reason = 0"));
}

TEST_F(PrintStationTest, SweepsWriteOnlyRowsThatChangeAndABoundedNumberPerCall) {
  // Held jobs that have all waited too long, more than one sweep takes.
  const int32_t first = Held(3, 10, now_.load() - 120);
  constexpr int kCopies = 1499;
  {
    DbLiteWrite lease = Engine().LeaseDbLiteWrite();
    lease->execute(u"WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                   IntToText(kCopies) +
                   u") INSERT INTO Entries (DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, "
                   u"DTime, TotalPages, Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged) SELECT "
                   u"DateID, UserID, ComputerID, PrinterID, PaperTypeID, Document, Datatype, DTime, TotalPages, "
                   u"Copies, Color, Duplex, JobSize, Cost, Status, Reason, Charged FROM Entries, n WHERE ID = " +
                   IntToText(first));
    lease->execute(u"CREATE TABLE Writes (n INTEGER)");
    lease->execute(u"INSERT INTO Writes VALUES (0)");
    lease->execute(u"CREATE TRIGGER CountWrites AFTER UPDATE OF Status, Reason ON Entries BEGIN UPDATE Writes SET n = n + 1; END");
  }
  auto writes = [&] { return Engine().LeaseDbLiteRead()->executeint64(u"SELECT n FROM Writes"); };
  constexpr int kHeld = kCopies + 1;
  struct Case {
    int32_t rule;
    int32_t status;  // what the rule leaves
  } cases[] = {{3, 3}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ChangeSettings([&](ServerSettings& s) { s.PrsPrintIfEndTime = c.rule; });
    const int64_t before = writes();
    int64_t last = before;
    for (int sweep = 0; sweep < 6; ++sweep) {
      web_->SweepHeldJobs();
      const int64_t now = writes();
      EXPECT_LE(now - last, 1000) << "sweep " << sweep;
      last = now;
    }
    // Each held row written once: rule 3 gives it the reason, rule 2 then releases it.
    EXPECT_EQ(last - before, kHeld);
    web_->SweepHeldJobs();
    EXPECT_EQ(writes(), last);
    EXPECT_EQ(kHeld, Engine().LeaseDbLiteRead()->executeint64(u"SELECT COUNT(*) FROM Entries WHERE Reason = 1 AND Status = " +
                                                              IntToText(c.status)));
  }
  EXPECT_EQ(100000 - kHeld * 10, Balance());
}

TEST_F(PrintStationTest, StationListsHeldJobsWithEscapedNames) {
  Engine().ChangeUser(user_, 0, quota_, 0, u"a<b&c", 1);
  web_->Load();
  const int32_t id = Held(2);
  const std::u16string reply = Call(u"/queryprintstation", {});
  EXPECT_EQ(0u, reply.find(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<log>\r\n<id>" + IntToText(id) +
                           u"</id>"));
  EXPECT_NE(std::u16string::npos, reply.find(u">a&amp;lt;b&amp;amp;c</user>"));
  EXPECT_NE(std::u16string::npos, reply.find(u"<pages>2</pages><printed>0</printed><rejected>2</rejected>"));
  EXPECT_EQ(reply.size() - 10, reply.rfind(u"</velmo30>"));
  Call(u"/rejectjob", {{u"id", IntToText(id)}});
  EXPECT_EQ(u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n</velmo30>", Call(u"/queryprintstation", {}));
}

}  // namespace
