// A broken print-event script on a site over the PostgreSQL and MariaDB test services, each
// test in a database of its own (ScriptSiteTestSupport.h).
#include "Kestrum/DbEngine30/tests/db/ServerDatabase.h"
#include "Kestrum/service/tests/site/ScriptSiteTestSupport.h"

namespace scriptsite {
namespace {

class ScriptSiteServerTest : public ScriptSiteTest, public ::testing::WithParamInterface<EngineServer> {
 protected:
  void SetUp() override {
    ScriptSiteTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(database_.Create(GetParam(), "scriptsite"));
    if (IsSkipped()) return;
    SetValue(u"DBType", GetParam().dbType);
    SetValue(u"DBConnString", database_.ConnectionString());
  }
  void TearDown() override {
    ScriptSiteTest::TearDown();
    database_.Drop();
  }
  int64_t Scalar(const std::u16string& sql) override { return database_.Scalar(sql); }

  ServerDatabase database_;
};

TEST_P(ScriptSiteServerTest, ANeverEndingPrintSubstKeepsTheSiteUp) { CheckTheSiteStaysUp(0); }
TEST_P(ScriptSiteServerTest, ANeverEndingPrintSubstKeepsTheSiteUpForSlowClients) { CheckTheSiteStaysUp(10); }
TEST_P(ScriptSiteServerTest, AChangedOnPrintLeavesNoOldRunBehind) { CheckAChangedOnPrintLeavesNoOldRunBehind(); }
TEST_P(ScriptSiteServerTest, ALoopForOneUserLeavesTheOthersDecided) { CheckALoopForOneUserLeavesTheOthersDecided(); }
TEST_P(ScriptSiteServerTest, ASlowCorrectPrintSubstIsNeverFailing) { CheckASlowCorrectPrintSubstIsNeverFailing(); }
TEST_P(ScriptSiteServerTest, AScriptSetBackToAnEarlierTextRuns) { CheckAScriptSetBackToAnEarlierTextRuns(); }
TEST_P(ScriptSiteServerTest, AnAlternatingPrintSubstDecidesEveryJobInTime) { CheckAnAlternatingPrintSubstDecidesEveryJobInTime(); }
TEST_P(ScriptSiteServerTest, LoopsOnPrintersOfOneNameLeaveTheOtherPrintServersDecided) {
  CheckLoopsOnPrintersOfOneNameLeaveTheOtherPrintServersDecided();
}
TEST_P(ScriptSiteServerTest, AChangeOfTheScriptFailsNoRun) { CheckAChangeOfTheScriptFailsNoRun(); }

VELMORA_ENGINE_SERVERS(ScriptSiteServerTest);

}  // namespace
}  // namespace scriptsite
