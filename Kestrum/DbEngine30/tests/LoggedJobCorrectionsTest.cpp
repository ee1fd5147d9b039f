// Corrections of logged jobs on SQLite: the page count and paper the connector reports after
// printing, the difference moved onto the quotas, the refund's cost, and counter entries.
#include "Kestrum/DbEngine30/tests/JobPipelineTestSupport.h"

class LoggedJobCorrectionsTest : public JobPipelineTest {
 public:
  void SetUp() override {
    JobPipelineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
    Configure();  // per page at the default 0.080 a page
    userQuota_ = engine_->AddNewQuota(CAmount{2000}, 1, 0, 0, CAmount{}, 0);
    userId_ = engine_->AddNewUser(0, static_cast<int32_t>(userQuota_), 0, u"alice", 1);
    computerId_ = engine_->AddNewComputer(0, 0, 0, u"PC1", 1);
    printerId_ = engine_->AddNewPrinter(0, 0, 0, 0, u"Laser1", 1, 0, 0, u"Laser1", 0, CAmount{8}, CAmount{20}, 25,
                                        CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 0, 0, 0, 1);
  }
  void Exec(const std::u16string& sql) override { engine_->LeaseDbLiteWrite()->execute(sql); }
  int64_t Scalar(const std::u16string& sql) override { return engine_->LeaseDbLiteRead()->executeint64(sql); }

  // A logged job on A4 (paper type 9); a printed and accepted one is marked charged unless told.
  int32_t Logged(int32_t pages, int32_t cost, int32_t reason = 0, int32_t paperTypeId = 9, int32_t status = 1,
                 int charged = -1) {
    EntryRecord e;
    e.UserID = static_cast<int32_t>(userId_);
    e.ComputerID = static_cast<int32_t>(computerId_);
    e.PrinterID = static_cast<int32_t>(printerId_);
    e.PaperTypeID = paperTypeId;
    e.TotalPages = pages;
    e.Cost = CAmount{cost};
    e.Status = status;
    e.Reason = reason;
    const int32_t id = engine_->AppendToLogDbLite(e);
    if (charged == 1 || (charged == -1 && reason == 0 && status == 1))
      Exec(u"UPDATE Entries SET Charged = 1 WHERE ID = " + Id(id));
    return id;
  }
  int64_t Column(const char16_t* column, int32_t id) {
    return Scalar(u"SELECT " + std::u16string(column) + u" FROM Entries WHERE ID = " + Id(id));
  }

  uint32_t userQuota_ = 0, userId_ = 0, computerId_ = 0, printerId_ = 0;
};

// The reported count is taken up or down whenever a job can have it: a long job logged at one
// page gets its pages; no count keeps the logged one.
TEST_F(LoggedJobCorrectionsTest, PageCountRules) {
  struct {
    int32_t logged, reported, kept;
  } cases[] = {{3, 36, 36},   {3, 39, 39},   {1, 126, 126}, {1, 400, 400},
               {100, 351, 351}, {100, 90, 90}, {5, 0, 5},     {5, -3, 5}};
  for (const auto& c : cases) {
    const int32_t id = Logged(c.logged, 80 * c.logged);
    // A colour change makes every case a change, so the count alone is what is tested.
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), c.reported, "", 1), 1);
    EXPECT_EQ(Column(u"TotalPages", id), c.kept) << c.logged << " " << c.reported;
    EXPECT_EQ(Column(u"Color", id), 1);
    EXPECT_EQ(Column(u"Cost", id), 200 * c.kept);  // colour at the default 0.200
  }
}

// A report whose count no job can have is refused whole: the paper, colour and cost it brings
// change nothing either, and the balance stays; the site hears of the refusal.
TEST_F(LoggedJobCorrectionsTest, ARefusedReportChangesNothing) {
  struct {
    int32_t reported;
    const char* paper;
    int32_t color;
  } cases[] = {{1000001, "", 1}, {1000001, "A3 sheet", 0}, {1000001, "A3 sheet", 1}, {0x7FFFFFFF, "A3 sheet", 1}};
  int64_t told = 0;
  for (const auto& c : cases) {
    const int32_t id = Logged(2, 160);
    const int64_t balance = Balance(userQuota_);
    EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), c.reported, c.paper, c.color), 0)
        << c.reported << " " << c.paper;
    EXPECT_EQ(Column(u"TotalPages", id), 2) << c.paper;
    EXPECT_EQ(Column(u"PaperTypeID", id), 9) << c.paper;
    EXPECT_EQ(Column(u"Color", id), 0) << c.paper;
    EXPECT_EQ(Column(u"Cost", id), 160) << c.paper;
    EXPECT_EQ(Balance(userQuota_), balance) << c.paper;
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM EventEntries WHERE EventID = '12' AND Info LIKE "
                     u"'Correction refused: page count not believable%'"),
              ++told);
  }
}

TEST_F(LoggedJobCorrectionsTest, NothingToChangeOrNothingToFind) {
  const int32_t id = Logged(5, 400);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 0, "A4 Sheet", 0), 0);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 5, "Unknown", 0), 0);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 6, "No such paper", 0), 0);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(999, 6, "", 0), 0);
  const int32_t unknownPaper = Logged(5, 400, 0, 256);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(unknownPaper), 6, "", 0), 0);
  EXPECT_EQ(Column(u"TotalPages", unknownPaper), 5);
  EXPECT_EQ(Balance(userQuota_), 2000);
}

// A paper less than 10 % larger stays the logged one; a larger one replaces it.
TEST_F(LoggedJobCorrectionsTest, TenPercentRule) {
  const int32_t letter = Logged(5, 400, 0, 1);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(letter), 6, "A4 Sheet", 0), 1);
  EXPECT_EQ(Column(u"PaperTypeID", letter), 1);
  const int32_t a4 = Logged(5, 400);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(a4), 5, "A3 sheet", 0), 1);
  EXPECT_EQ(Column(u"PaperTypeID", a4), 8);
}

// The difference goes onto the job's limited quotas relative to their stored balances, never
// below 0; a refund raises them.
TEST_F(LoggedJobCorrectionsTest, DifferenceMovesOntoTheQuotas) {
  const int32_t id = Logged(5, 500);  // now priced 10 x 0.080 = 0.800
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 10, "", 0), 1);
  EXPECT_EQ(Balance(userQuota_), 1700);

  Exec(u"UPDATE Quotas SET Account = 200 WHERE ID = " + Id(userQuota_));
  const int32_t second = Logged(5, 500);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(second), 10, "", 0), 1);
  EXPECT_EQ(Balance(userQuota_), 0);

  const int32_t refund = Logged(5, 800);  // now priced 6 x 0.080 = 0.480
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(refund), 6, "", 0), 1);
  EXPECT_EQ(Balance(userQuota_), 320);

  // Decided at the release station: rewritten, no quota moves. Held: charged at release.
  const int32_t released = Logged(5, 500, 1);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(released), 10, "", 0), 1);
  EXPECT_EQ(Column(u"Cost", released), 800);
  const int32_t held = Logged(5, 500, 0, 9, 3);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(held), 10, "", 0), 1);
  EXPECT_EQ(Balance(userQuota_), 320);
}

// A job that was never charged (free, on a monitored printer, or held and not yet released) is
// rewritten but its quotas do not move; a released job, charged at release, does move them.
TEST_F(LoggedJobCorrectionsTest, OnlyChargedJobsMoveTheQuotas) {
  const int32_t free = Logged(5, 0, 0, 9, 1, 0);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(free), 10, "", 0), 1);
  EXPECT_EQ(Column(u"Cost", free), 800);
  EXPECT_EQ(Balance(userQuota_), 2000);
  const int32_t releasedHeld = Logged(5, 400, 0, 9, 3, 1);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(releasedHeld), 10, "", 0), 1);
  EXPECT_EQ(Balance(userQuota_), 1600);
}

// A group shared by the user and the computer has its quota moved once.
TEST_F(LoggedJobCorrectionsTest, SharedGroupQuotaMovesOnce) {
  const uint32_t quota = engine_->AddNewQuota(CAmount{5000}, 1, 0, 0, CAmount{}, 0);
  const uint32_t group = engine_->AddNewGroup(quota, 0, u"Staff", 1);
  Exec(u"UPDATE Users SET GroupID = " + Id(group));
  Exec(u"UPDATE Computers SET GroupID = " + Id(group));
  const int32_t id = Logged(5, 400);
  EXPECT_EQ(engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 10, "", 0), 1);
  EXPECT_EQ(Balance(quota), 4600);
  EXPECT_EQ(Balance(userQuota_), 1600);
}

// A charge that lands between the correction's read and its write still counts.
TEST_F(LoggedJobCorrectionsTest, CorrectionAndChargesRunningAtOnce) {
  Exec(u"UPDATE Quotas SET Account = 1000000 WHERE ID = " + Id(userQuota_));
  std::vector<int32_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Logged(5, 400));
  std::thread corrections([&] {
    for (int32_t id : ids) engine_->UpdateTotalPagesAndPapers(static_cast<uint32_t>(id), 6, "", 0);
  });
  for (int i = 0; i < 40; ++i) engine_->AddToQuotaAccount(userQuota_, CAmount{-100});
  corrections.join();
  EXPECT_EQ(Balance(userQuota_), 1000000 - 40 * 80 - 40 * 100);
}

TEST_F(LoggedJobCorrectionsTest, UpdateCost) {
  const int32_t id = Logged(5, 400);
  EXPECT_EQ(engine_->UpdateCost(id, CAmount{-1}), 1);
  EXPECT_EQ(Column(u"Cost", id), 400);
  EXPECT_EQ(engine_->UpdateCost(id, CAmount{}), 1);
  EXPECT_EQ(Column(u"Cost", id), 0);
  EXPECT_EQ(engine_->UpdateCost(id + 1, CAmount{}), 0);
}

TEST_F(LoggedJobCorrectionsTest, CounterEntry) {
  EXPECT_EQ(engine_->AppendCounterEntry(static_cast<int32_t>(printerId_), 12, CAmount{50}), 1);
  const int32_t id = static_cast<int32_t>(Scalar(u"SELECT MAX(ID) FROM Entries"));
  EntryRecord e;
  ASSERT_TRUE(engine_->QuickGetEntry(id, e));
  EXPECT_EQ(e.TotalPages, 12);
  EXPECT_EQ(e.Cost.value, 600);
  EXPECT_EQ(e.Status, 1);
  EXPECT_EQ(e.Reason, 0);
  EXPECT_EQ(e.Copies, 1);
  EXPECT_EQ(e.UserID, 0);
  EXPECT_EQ(e.PrinterID, static_cast<int32_t>(printerId_));
  EXPECT_EQ(Count(u"EntriesExt"), 0);
}
