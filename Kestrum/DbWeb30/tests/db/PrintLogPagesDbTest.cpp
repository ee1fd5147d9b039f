// The print-log pages on the PostgreSQL and MariaDB test services: every sort and the table of
// searches give, page by page, the rows and the order of the list machinery, as on SQLite.
// Each test works in a database of its own made from the shipped script.
#include <gtest/gtest.h>

#include <memory>

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/PrintLogSelection.h"
#include "Kestrum/DbWeb30/tests/PrintLogCases.h"

namespace {

class PrintLogPagesServerTest : public EngineTest, public ::testing::WithParamInterface<EngineServer> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(server_.Create(GetParam(), "plp"));
    if (IsSkipped()) return;
    SetValue(u"DBType", GetParam().dbType);
    SetValue(u"DBConnString", server_.ConnectionString());
    web_ = std::make_unique<CDbWeb30>();
    web_->DbEngine.LoadSettings();
  }
  void TearDown() override {
    web_.reset();
    server_.Drop();
  }

  ServerDatabase server_;
  std::unique_ptr<CDbWeb30> web_;
};

TEST_P(PrintLogPagesServerTest, PagesMatchTheListMachinery) {
  CDbEngine& engine = web_->DbEngine;
  const uint32_t server = engine.AddNewComputer(0, 0, 0, u"PS-01", 1);
  const uint32_t pc = engine.AddNewComputer(0, 0, 0, u"PC-7", 1);
  const uint32_t alice = engine.AddNewUser(0, 0, 0, u"alice", 1);
  const uint32_t bob = engine.AddNewUser(0, 0, 0, u"Bob", 1);
  const uint32_t hostile = engine.AddNewUser(0, 0, 0, u"<script>x</script>]]>&\"'", 1);
  PrinterRecord d;
  auto printer = [&](uint32_t on, const std::u16string& name, int32_t networked) {
    return engine.AddNewPrinter(0, on, 0, 0, name, 1, networked, networked, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  };
  const uint32_t laser = printer(server, u"Laser", 0);
  const uint32_t ink = printer(server, u"ink jet", 0);
  const uint32_t net = printer(0, u"192.0.2.9", 1);
  ASSERT_NE(0u, net);
  LogVariedMonth(engine, {alice, bob, hostile, 999}, {laser, ink, net, 777}, pc);
  web_->Load();
  ExpectPagesMatchTheListMachinery(*web_);
  // With the day totals the upgrade keeps, the whole log's pages are counted from them.
  ASSERT_TRUE(engine.UpgradeSchema());
  ExpectPagesMatchTheListMachinery(*web_);
}

// On PostgreSQL a search for names containing a text is one the trigram index of the upgrade
// serves (the plan named with sequential scans ruled out, as a long log would choose).
TEST_P(PrintLogPagesServerTest, DocumentContainsSearchCanUseTheTrigramIndex) {
  if (IsSkipped()) return;
  if (std::u16string(GetParam().dbType) != u"postgresql") GTEST_SKIP() << "an index of PostgreSQL";
  ASSERT_TRUE(web_->DbEngine.UpgradeSchema());
  std::u16string condition;
  SqlArgs args;
  ASSERT_TRUE(
      CPrintLogSelection::SearchCondition(web_->ListView(), 13, u"cn", u"Report", condition, args, kDbPostgreSql));
  ASSERT_EQ(args.size(), 1u);
  condition.replace(condition.find(u'?'), 1, u"'" + args[0].s + u"'");
  ASSERT_TRUE(server_.Db().Execute(u"SET enable_seqscan = off"));
  CADORecordset rs(&server_.Db());
  ASSERT_TRUE(rs.Open(u"EXPLAIN SELECT ID FROM Entries WHERE " + condition, CADORecordset::openQuery));
  std::u16string plan;
  for (; !rs.IsEof(); rs.MoveNext()) {
    std::u16string line;
    rs.GetFieldValue(0, line);
    plan += line + u"\n";
  }
  EXPECT_NE(plan.find(u"ix_entries_document_trgm"), std::u16string::npos) << WideToUtf8(plan);
}

VELMORA_ENGINE_SERVERS(PrintLogPagesServerTest);

}  // namespace
