#include "Kestrum/DbWeb30/ApiRoutes.h"

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/DateTime.h"
#include "common/Md5.h"
#include "common/Registry.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

// Every path the API answers, in table order.
const char16_t* const kPaths[] = {
    u"/querynotify", u"/currentuserinfo", u"/currentusersetpassword", u"/currentusersetsettings",
    u"/test_connection", u"/queryquota", u"/queryrestriction", u"/querygroupnames", u"/queryusernames",
    u"/querycurrentuser", u"/querycurrentuser_json", u"/querycomputernames", u"/queryprinternames",
    u"/queryprintservernames", u"/querysearch", u"/querylastvelmoraversionandnews", u"/queryupdateprogramnow",
    u"/queryusers", u"/queryusersexport", u"/edituser", u"/updateuser", u"/updatequota", u"/refundquotas",
    u"/removejobs", u"/updaterestriction", u"/updateuseraccess", u"/queryuser", u"/queryuseraccess", u"/queryinfo",
    u"/queryinfo1", u"/queryevents", u"/queryeventsexport", u"/queryeventsmax", u"/queryeventsmaxexport",
    u"/querytotalobjects", u"/querychart", u"/queryreport", u"/queryreportexport", u"/queryreportlog",
    u"/queryuserlog", u"/queryuserlogexport", u"/querylog", u"/querytimeline", u"/querytimeline1",
    u"/querylogexport", u"/querylogentry", u"/queryusersnames_forcreate", u"/queryusersnames_forremove",
    u"/createusers", u"/removeusers", u"/process", u"/preprocess", u"/process_image", u"/process_spooler",
    u"/status", u"/status_job", u"/refund_job", u"/queryinfo2", u"/clientinfo", u"/clientinfoperiod", u"/clientinfolog",
    u"/clientinfoactivatepaidcard", u"/connectorsettings", u"/querypapertypes", u"/querypapertypesexport",
    u"/updatepapertype", u"/querypaidcards", u"/createpaidcards", u"/querypaidcardsexport", u"/removepaidcards",
    u"/activatepaidcard", u"/querysettings", u"/querysettings_json", u"/updatesettings", u"/querycomputers",
    u"/editcomputer", u"/updatecomputer", u"/querycomputersexport", u"/createcomputers",
    u"/querycomputersnames_forcreate", u"/removecomputers", u"/querycomputersnames_forremove", u"/querycomputer",
    u"/querycomputerlog", u"/querycomputerlogexport", u"/querygroups", u"/editgroup", u"/updategroup",
    u"/querygroupsexport", u"/creategroups", u"/querygroupsnames_forcreate", u"/removegroups",
    u"/querygroupsnames_forremove", u"/querygroup", u"/querygrouplog", u"/querygrouplogexport", u"/queryprinters",
    u"/queryprintersprintinfo", u"/editprinter", u"/updateprinter", u"/queryprintersexport", u"/createprinters",
    u"/createnetworkprinters", u"/queryprintersnames_forcreate", u"/querynetworkprintersnames_forcreate",
    u"/removeprinters", u"/queryprintersnames_forremove", u"/queryprinter", u"/queryprinterlog",
    u"/queryprinterlogexport", u"/querynetworkprintersnmpinfo", u"/queryhighvolumeprinters", u"/queryservers",
    u"/updateserver", u"/queryserversexport", u"/queryserver", u"/queryserverlog", u"/queryserverlogexport",
    u"/querypapercosts", u"/querypapercostsexport", u"/updatepapercost", u"/setdefaultpapercost",
    u"/setpapercosttozero", u"/cleanlog", u"/testscriptcode", u"/cleanimages", u"/addserverconnector",
    u"/querysendmailreport", u"/querysendmailtestnotify", u"/querybackups", u"/makebackup", u"/deletebackup",
    u"/querybackupssize", u"/update_batch", u"/queryprintstation", u"/printjob", u"/rejectjob", u"/reprintjob",
    u"/downloadprintjob", u"/push_getcert", u"/push_subscription", u"/push_enable", u"/sentestnotify"};

const std::u16string kTestConnectionReply =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>OK</result></velmo30>\r\n";
const std::u16string kUnknownReply = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30></velmo30>";

}  // namespace

TEST(ApiRoutesTest, TableHoldsEveryPathOnceInOrder) {
  auto table = ApiRouteTable();
  ASSERT_EQ(table.size(), std::size(kPaths));
  std::set<std::u16string_view> seen;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].path, kPaths[i]) << "row " << i + 1;
    EXPECT_TRUE(seen.insert(table[i].path).second) << "duplicate row " << i + 1;
    ASSERT_NE(table[i].handler, nullptr);
    EXPECT_EQ(FindApiRoute(table[i].path), table[i].handler);
  }
}

TEST(ApiRoutesTest, OnlyTheExactLiteralMatches) {
  for (std::u16string path : kPaths) {
    std::u16string upper = path;
    for (auto& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    std::u16string firstUpper = path;
    firstUpper[1] = static_cast<char16_t>(firstUpper[1] - 32);
    for (const std::u16string& variant :
         {upper, firstUpper, path + u"/", path.substr(1), path + u" ", u" " + path, path + u"?x=1", u"/" + path}) {
      EXPECT_EQ(FindApiRoute(variant), nullptr) << std::string(variant.begin(), variant.end());
    }
  }
  EXPECT_EQ(FindApiRoute(u""), nullptr);
  EXPECT_EQ(FindApiRoute(u"/"), nullptr);
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
    web_ = std::make_unique<CDbWeb30>();
  }
  std::u16string Query(const std::u16string& path, const ApiParamMap& params = {}) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  TestEnvironment env_;
  std::unique_ptr<CDbWeb30> web_;
};

TEST_F(DispatcherTest, FixedRepliesAndTheStamp) {
  web_->SetClock([] { return time_t{1700000000}; });
  EXPECT_EQ(Query(u"/test_connection", {{u"anything", u"<x>"}, {u"access_type", u"2"}}), kTestConnectionReply);
  EXPECT_EQ(Query(u"/Test_connection"), kUnknownReply);
  EXPECT_EQ(Query(u"/nosuchpath"), kUnknownReply);
  EXPECT_EQ(Query(u""), kUnknownReply);

  std::u16string stamp;
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", stamp, u""), 1);
  std::u16string expected;
  TimeToTextMs(1700000000, expected);
  EXPECT_EQ(stamp, expected);
  EXPECT_EQ(stamp.size(), 23u);
  EXPECT_EQ(stamp.substr(19), u".000");

  // One write a second: later calls of the same second leave the value alone.
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", u"marker"), 1);
  Query(u"/test_connection");
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", stamp, u""), 1);
  EXPECT_EQ(stamp, u"marker");
  web_->SetClock([] { return time_t{1700000001}; });
  Query(u"/test_connection");
  ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"KestrumQuery", stamp, u""), 1);
  TimeToTextMs(1700000001, expected);
  EXPECT_EQ(stamp, expected);
}

TEST_F(DispatcherTest, UnknownUserGetsTheEmptyEnvelope) {
  // No database: the caches are empty, so every user ID is unknown.
  const std::u16string empty(kEmptyEnvelope);
  EXPECT_EQ(Query(u"/queryuseraccess", {{u"userid", u"1"}}), empty);
  EXPECT_EQ(Query(u"/querycurrentuser", {{u"admin_id", u"1"}, {u"access_type", u"1"}}), empty);
  EXPECT_EQ(Query(u"/updateuseraccess", {{u"userid", u"1"}, {u"pass", u"x"}}), empty);
}

TEST_F(DispatcherTest, AHandlerThatThrowsGetsTheErrorReply) {
  ApiHandler throwsStd = [](CDbWeb30&, const ApiParamMap&, std::u16string& download) -> std::u16string {
    download = u"half.csv";
    throw std::runtime_error("broken");
  };
  ApiHandler throwsOther = [](CDbWeb30&, const ApiParamMap&, std::u16string&) -> std::u16string { throw 7; };
  for (ApiHandler handler : {throwsStd, throwsOther}) {
    std::u16string download;
    EXPECT_EQ(RunApiHandler(handler, *web_, u"/querylog", {}, download), kHandlerFailedReply);
    EXPECT_TRUE(download.empty());
  }
}
