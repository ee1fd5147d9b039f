// The print-release station on the PostgreSQL and MariaDB test services: sweeps that run at the
// same time, and a sweep racing releases and rejections by hand, decide and charge every held
// job once. Each test works in a database of its own made from the shipped script.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/Amount.h"
#include "common/StringUtil.h"

namespace {

constexpr int32_t kStart = 100000;
constexpr int32_t kCost = 100;
constexpr int kJobs = 16;

class PrintStationServerTest : public EngineTest, public ::testing::WithParamInterface<EngineServer> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(server_.Create(GetParam(), "prs"));
    if (IsSkipped()) return;
    SetValue(u"DBType", GetParam().dbType);
    SetValue(u"DBConnString", server_.ConnectionString());
    web_ = std::make_unique<CDbWeb30>();
    CDbEngine& engine = web_->DbEngine;
    engine.LoadSettings();
    // Every held job has waited long enough: the first sweep decides it, printed.
    ASSERT_TRUE(engine.UpdateSettings([](ServerSettings& s) {
      s.PrsMode = 1;
      s.PrsWaitSeconds = 30;
      s.PrsPrintIfEndTime = 1;
    }));
    quota_ = engine.AddNewQuota(CAmount{kStart}, 1, 0, 0, CAmount{}, 0);
    user_ = engine.AddNewUser(0, quota_, 0, u"alice", 1);
    computer_ = engine.AddNewComputer(0, 0, 0, u"PC1", 1);
    printer_ = engine.AddNewPrinter(0, computer_, 0, 0, u"Laser1", 1, 0, 0, u"", 0, CAmount{8}, CAmount{20}, 25,
                                    CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
    ASSERT_NE(0u, printer_);
    web_->Load();
    for (int i = 0; i < kJobs; ++i) {
      EntryRecord e;
      e.UserID = static_cast<int32_t>(user_);
      e.ComputerID = static_cast<int32_t>(computer_);
      e.PrinterID = static_cast<int32_t>(printer_);
      e.DTime = time(nullptr) - 120;
      e.TotalPages = 2;
      e.Cost.value = kCost;
      e.Status = 3;
      e.Document = u"report.pdf";
      const int32_t id = engine.AppendToLogDb(e);
      ASSERT_GT(id, 0);
      ids_.push_back(id);
    }
  }
  void TearDown() override {
    web_.reset();
    server_.Drop();
  }

  // Runs the callers on threads of their own, started together.
  static void RunTogether(const std::vector<std::function<void()>>& callers) {
    std::latch start(static_cast<std::ptrdiff_t>(callers.size()));
    std::vector<std::thread> threads;
    for (const auto& caller : callers) {
      threads.emplace_back([&start, &caller] {
        start.arrive_and_wait();
        caller();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  void Decide(const std::u16string& path, int32_t id) {
    std::u16string download;
    web_->Query(path, {{u"id", IntToText(id)}}, download);
  }
  // Every job decided with the station's reason, charged exactly when it was printed, and the
  // quota short by the printed jobs' cost alone. Gives the number of printed jobs.
  int CheckDecidedOnce() {
    int printed = 0;
    for (int32_t id : ids_) {
      SCOPED_TRACE(id);
      EntryRecord e;
      EXPECT_TRUE(web_->DbEngine.QuickGetEntry(id, e));
      EXPECT_TRUE(e.Status == 0 || e.Status == 1) << e.Status;
      EXPECT_EQ(1, e.Reason);
      EXPECT_EQ(e.Status == 1 ? 1 : 0, server_.Scalar(u"SELECT Charged FROM Entries WHERE ID = " + IntToText(id)));
      printed += e.Status == 1 ? 1 : 0;
    }
    QuotaRecord q;
    EXPECT_TRUE(web_->DbEngine.QuickGetQuotaRecord(quota_, q));
    EXPECT_EQ(kStart - printed * kCost, q.Account.value);
    return printed;
  }

  ServerDatabase server_;
  std::unique_ptr<CDbWeb30> web_;
  uint32_t quota_ = 0, user_ = 0, computer_ = 0, printer_ = 0;
  std::vector<int32_t> ids_;
};

TEST_P(PrintStationServerTest, ConcurrentSweepsChargeEachJobOnce) {
  std::vector<std::function<void()>> sweeps(3, [this] { web_->SweepHeldJobs(); });
  RunTogether(sweeps);
  EXPECT_EQ(kJobs, CheckDecidedOnce());
}

TEST_P(PrintStationServerTest, ASweepRacingReleasesAndRejectionsDecidesEachJobOnce) {
  // The sweep prints every job; by hand the even ones are printed and the odd ones rejected.
  // Whoever comes first decides a job, and a job ends printed and charged or rejected and not.
  RunTogether({
      [this] { web_->SweepHeldJobs(); },
      [this] {
        for (size_t i = 0; i < ids_.size(); i += 2) Decide(u"/printjob", ids_[i]);
      },
      [this] {
        for (size_t i = 1; i < ids_.size(); i += 2) Decide(u"/rejectjob", ids_[i]);
      },
  });
  const int printed = CheckDecidedOnce();
  EXPECT_GE(printed, kJobs / 2);
}

VELMORA_ENGINE_SERVERS(PrintStationServerTest);

}  // namespace
