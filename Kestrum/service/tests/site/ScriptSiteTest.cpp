// A broken print-event script on a site over SQLite: the site stays up and a fixed script takes
// effect at once (ScriptSiteTestSupport.h; the same on PostgreSQL and MariaDB in db/).
#include "Kestrum/service/tests/site/ScriptSiteTestSupport.h"

namespace scriptsite {
namespace {

class ScriptSiteLiteTest : public ScriptSiteTest {
 protected:
  void SetUp() override {
    ScriptSiteTest::SetUp();
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
  }
};

TEST_F(ScriptSiteLiteTest, ANeverEndingPrintSubstKeepsTheSiteUp) { CheckTheSiteStaysUp(0); }
TEST_F(ScriptSiteLiteTest, ANeverEndingPrintSubstKeepsTheSiteUpForSlowClients) { CheckTheSiteStaysUp(10); }
TEST_F(ScriptSiteLiteTest, AChangedOnPrintLeavesNoOldRunBehind) { CheckAChangedOnPrintLeavesNoOldRunBehind(); }
TEST_F(ScriptSiteLiteTest, ALoopForOneUserLeavesTheOthersDecided) { CheckALoopForOneUserLeavesTheOthersDecided(); }
TEST_F(ScriptSiteLiteTest, ASlowCorrectPrintSubstIsNeverFailing) { CheckASlowCorrectPrintSubstIsNeverFailing(); }
TEST_F(ScriptSiteLiteTest, AScriptSetBackToAnEarlierTextRuns) { CheckAScriptSetBackToAnEarlierTextRuns(); }
TEST_F(ScriptSiteLiteTest, AnAlternatingPrintSubstDecidesEveryJobInTime) { CheckAnAlternatingPrintSubstDecidesEveryJobInTime(); }
TEST_F(ScriptSiteLiteTest, LoopsOnPrintersOfOneNameLeaveTheOtherPrintServersDecided) {
  CheckLoopsOnPrintersOfOneNameLeaveTheOtherPrintServersDecided();
}
TEST_F(ScriptSiteLiteTest, AChangeOfTheScriptFailsNoRun) { CheckAChangeOfTheScriptFailsNoRun(); }

}  // namespace
}  // namespace scriptsite
