#include "Kestrum/DbEngine30/ADOConn.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"

#include <map>
#include <set>

// The connections the fake factory made, and what the next open or close of a connection
// string does.
struct FakeWorld {
  std::map<std::u16string, PooledConnection::OpenResult> openResult;  // default Opened
  bool failCloses = false;
  int created = 0;
  int opened = 0;
  std::set<const PooledConnection*> alive;
  std::map<const PooledConnection*, int32_t> modes;
};

class FakeConnection : public PooledConnection {
 public:
  FakeConnection(FakeWorld& world, std::u16string cs) : world_(world), cs_(std::move(cs)) { world_.alive.insert(this); }
  ~FakeConnection() override { world_.alive.erase(this); }
  OpenResult Open(PooledConnectionError& error) override {
    auto it = world_.openResult.find(cs_);
    OpenResult result = it == world_.openResult.end() ? OpenResult::Opened : it->second;
    if (result == OpenResult::Failed) error = {u"cannot reach " + cs_, -2147467259};
    open_ = result == OpenResult::Opened;
    world_.opened += open_;
    return result;
  }
  bool IsOpen() const override { return open_; }
  bool Close(PooledConnectionError& error) override {
    if (world_.failCloses) {
      error = {u"close failed", -2147467259};
      return false;
    }
    open_ = false;
    return true;
  }
  const std::u16string& GetConnectionString() const override { return cs_; }
  // Lost by the server: the pool finds it closed.
  void Drop() { open_ = false; }

 private:
  FakeWorld& world_;
  std::u16string cs_;
  bool open_ = false;
};

class FakeFactory : public PooledConnectionFactory {
 public:
  explicit FakeFactory(FakeWorld& world) : world_(world) {}
  std::unique_ptr<PooledConnection> Create(int32_t mode, const std::u16string& cs, int32_t timeout) override {
    EXPECT_EQ(timeout, 60);
    ++world_.created;
    auto c = std::make_unique<FakeConnection>(world_, cs);
    world_.modes[c.get()] = mode;
    return c;
  }

 private:
  FakeWorld& world_;
};

class ADOConnTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetValue(u"DBType", u"sqlserver");
    engine_ = std::make_unique<CDbEngine>();
    pool().SetConnectionFactory(std::make_shared<FakeFactory>(world_));
    // The injected clock: counts the pauses and lets a test act during one.
    pool().SetSleep([this](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 1000);
      ++sleeps_;
      if (onSleep_) onSleep_(sleeps_);
    });
  }
  ADOConn& pool() { return engine_->GetADOConn(); }
  int32_t type() { return engine_->GetDbType(); }

  FakeWorld world_;
  std::unique_ptr<CDbEngine> engine_;
  int sleeps_ = 0;
  std::function<void(int)> onSleep_;
};

static const std::u16string kCs = u"Driver={ODBC Driver 18 for SQL Server};Server=127.0.0.1";
static const std::u16string kOther = u"Driver={PostgreSQL Unicode};Server=127.0.0.1";

TEST_F(ADOConnTest, ConsecutiveOperationsReuseOneConnectionExceptOnAccess) {
  PooledConnection* first;
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = first = pool().LoadDb4Write(kCs);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(world_.modes[first], 3);
  }
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = pool().LoadDb4Write(kCs);
    EXPECT_EQ(guard.connection, first);
  }
  EXPECT_EQ(world_.opened, 1);

  // Access: every give-back closes and deletes, every lease opens anew.
  for (int i = 0; i < 2; ++i) {
    SetFreeConnOnExit guard(&pool(), 2);
    guard.connection = pool().LoadDb4Read(kCs);
    ASSERT_NE(guard.connection, nullptr);
    EXPECT_EQ(world_.modes[guard.connection], 1);
  }
  EXPECT_EQ(world_.opened, 3);
  EXPECT_EQ(world_.alive.size(), 1u);  // the idle write connection
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(ADOConnTest, EleventhReadLeaseWaitsForAGiveBackThenFails) {
  std::vector<std::unique_ptr<SetFreeConnOnExit>> leases;
  for (int i = 0; i < 10; ++i) {
    leases.push_back(std::make_unique<SetFreeConnOnExit>(&pool(), type()));
    leases.back()->connection = pool().LoadDb4Read(kCs);
    ASSERT_NE(leases.back()->connection, nullptr);
  }
  PooledConnection* third = leases[2]->connection;
  onSleep_ = [&](int n) {
    if (n == 5) leases[2].reset();
  };
  EXPECT_EQ(pool().LoadDb4Read(kCs), third);
  EXPECT_EQ(sleeps_, 5);

  sleeps_ = 0;
  onSleep_ = nullptr;
  EXPECT_EQ(pool().LoadDb4Read(kCs), nullptr);
  EXPECT_EQ(sleeps_, 60);
  EXPECT_EQ(world_.created, 10);
  EXPECT_TRUE(LoggedTexts().empty());  // waiting is not a failure to report
}

TEST_F(ADOConnTest, FailedOpenRetriesReadingAndFailsWritingAtOnce) {
  world_.openResult[kOther] = PooledConnection::OpenResult::Failed;
  engine_->GetSettingsStore().Update(nullptr, [](ServerSettings& s) { s.ReportExtError = 1; });

  EXPECT_EQ(pool().LoadDb4Write(kOther), nullptr);
  EXPECT_EQ(sleeps_, 0);
  EXPECT_NE(engine_->GetLastErrorText().find(u"Func: ADOConn::LoadDb4Write"), std::u16string::npos);
  EXPECT_EQ(LoggedTexts().size(), 1u);

  EXPECT_EQ(pool().LoadDb4Read(kOther), nullptr);
  EXPECT_EQ(sleeps_, 60);
  EXPECT_NE(engine_->GetLastErrorText().find(u"Func: ADOConn::LoadDb4Read"), std::u16string::npos);
  EXPECT_EQ(LoggedTexts().size(), 61u);
  EXPECT_TRUE(world_.alive.empty());

  // Refused without an error: none at once, nothing reported.
  world_.openResult[kOther] = PooledConnection::OpenResult::Refused;
  EXPECT_EQ(pool().LoadDb4Read(kOther), nullptr);
  EXPECT_EQ(sleeps_, 60);
  EXPECT_EQ(LoggedTexts().size(), 61u);
}

TEST_F(ADOConnTest, IdleConnectionForAnotherStringOrClosedIsReplaced) {
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = pool().LoadDb4Read(kCs);
  }
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = pool().LoadDb4Read(kOther);
    EXPECT_EQ(guard.connection->GetConnectionString(), kOther);
    ASSERT_EQ(world_.alive.size(), 1u);  // the one for kCs was deleted
    EXPECT_EQ((*world_.alive.begin())->GetConnectionString(), kOther);
    static_cast<FakeConnection*>(guard.connection)->Drop();
  }
  SetFreeConnOnExit guard(&pool(), type());
  guard.connection = pool().LoadDb4Read(kOther);
  ASSERT_NE(guard.connection, nullptr);
  EXPECT_TRUE(guard.connection->IsOpen());
  EXPECT_EQ(world_.opened, 3);
}

TEST_F(ADOConnTest, ConnectionOfAFailedOperationIsDiscarded) {
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = pool().LoadDb4Write(kCs);
    guard.error = 1;
  }
  EXPECT_TRUE(world_.alive.empty());
  auto guard = std::make_unique<SetFreeConnOnExit>(&pool(), type());
  guard->connection = pool().LoadDb4Write(kCs);
  EXPECT_EQ(world_.opened, 2);

  // A close that fails at give-back is reported; the connection goes all the same.
  world_.failCloses = true;
  guard->error = 1;
  engine_->GetSettingsStore().Update(nullptr, [](ServerSettings& s) { s.ReportExtError = 1; });
  guard.reset();
  EXPECT_NE(engine_->GetLastErrorText().find(u"Func: SetFreeConnOnExit::~SetFreeConnOnExit"), std::u16string::npos);
  EXPECT_TRUE(world_.alive.empty());
}

TEST_F(ADOConnTest, SweepKeepsTheFirstIdleAndClosedIdleConnections) {
  std::vector<std::unique_ptr<SetFreeConnOnExit>> leases;
  for (int i = 0; i < 4; ++i) {
    leases.push_back(std::make_unique<SetFreeConnOnExit>(&pool(), type()));
    leases.back()->connection = pool().LoadDb4Read(kCs);
  }
  std::vector<PooledConnection*> c;
  for (auto& l : leases) c.push_back(l->connection);
  static_cast<FakeConnection*>(c[1])->Drop();
  leases[0].reset();
  leases[1].reset();
  leases[2].reset();
  // Slot 0 stays the one open idle connection; slot 1 stays, closed, for its next lease to
  // replace; slot 2 was closed and deleted.
  EXPECT_EQ(world_.alive, (std::set<const PooledConnection*>{c[0], c[1], c[3]}));
  EXPECT_TRUE(c[0]->IsOpen());

  // A close that fails ends the sweep: both idle connections stay open.
  leases[3]->connection = nullptr;  // let go without giving back: the guard does nothing
  leases[3].reset();
  world_.failCloses = true;
  {
    SetFreeConnOnExit guard(&pool(), type());
    guard.connection = pool().LoadDb4Read(kCs);  // slot 0
    SetFreeConnOnExit second(&pool(), type());
    second.connection = pool().LoadDb4Read(kCs);  // slot 1, opened anew
  }
  EXPECT_NE(engine_->GetLastErrorText().find(u"close failed"), std::u16string::npos);
  size_t open = 0;
  for (const PooledConnection* p : world_.alive) open += p->IsOpen();
  EXPECT_EQ(open, 3u);  // slots 0 and 1, and the one never given back
  // A guard that leased nothing gives nothing back and does not sweep.
  { SetFreeConnOnExit empty(&pool(), type()); }
  world_.failCloses = false;
  pool().RemoveUnused();
  open = 0;
  for (const PooledConnection* p : world_.alive) open += p->IsOpen();
  EXPECT_EQ(open, 2u);
}
