// Requests that look an object up by name while the database cannot answer: nothing is made,
// the caller gets the handler's error and no cache is read again; once the database is back,
// the same request does its work once.
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "platform/names/GroupSource.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

const char16_t* const kCounted[] = {u"Computers", u"Users",        u"Groups",        u"Printers",
                                    u"Quotas",    u"Restrictions", u"AccessServers", u"PaperCosts"};
using RowCounts = std::array<int64_t, std::size(kCounted)>;

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// One account group, "Staff", whose members the group auto-detection looks up in the groups.
class StaffGroup : public GroupSource {
 public:
  std::vector<GroupEntry> Groups() override { return {{"Staff", 5000, {"carl", "PC5", "HP2", "SRV2", "SRV3"}}}; }
};

class LookupFailureTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    ASSERT_TRUE(Engine().LoadSettings());
    ChangeSettings([](ServerSettings& s) {
      s.EnableClients = 1;
      s.EnableClientsPlus = 1;
      s.EnablePrepaid = 1;
      s.DefUserGroupAutodetect = 1;
      s.DefComputerGroupAutodetect = 1;
      s.DefPrinterGroupAutodetect = 1;
    });
    const uint32_t quota = Engine().AddNewQuota(CAmount{}, 1, 0, 0, CAmount{}, 0);
    const uint32_t pc = Engine().AddNewComputer(0, static_cast<int32_t>(quota), 0, u"PC1", 1);
    ASSERT_NE(pc, 0u);
    PrinterRecord d;
    printer_ = Engine().AddNewPrinter(0, pc, 0, 0, u"P1", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd, d.pcqgc,
                                      d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    ASSERT_NE(printer_, 0u);
    ASSERT_NE(AddUser(u"bob"), 0u);
    ASSERT_NE(Engine().AddNewPaidCard(u"CARD-1", CAmount{500}, now_ + 86400), 0u);
    ASSERT_NE(Engine().AddNewPaidCard(u"CARD-2", CAmount{500}, now_ + 86400), 0u);
    web_->Load();
    ASSERT_FALSE(web_->ReloadOwed());
  }
  RowCounts Counts() {
    RowCounts counts{};
    auto lite = Engine().LeaseDbLiteRead();
    // The directory's own tables count live rows; the others keep no removed ones.
    for (size_t i = 0; i < counts.size(); ++i)
      counts[i] = lite->executeint64(u"SELECT COUNT(*) FROM " + std::u16string(kCounted[i]) +
                                     (i < 4 ? u" WHERE Removed = 0" : u""));
    return counts;
  }
  int64_t Count(const std::u16string& table) {
    for (size_t i = 0; i < std::size(kCounted); ++i)
      if (table == kCounted[i]) return Counts()[i];
    ADD_FAILURE() << "not counted";
    return 0;
  }
  uint32_t printer_ = 0;
  StaffGroup staff_;
  ScopedGroupSource groups_{staff_};
  void Rename(const std::u16string& table, bool away) {
    const std::u16string moved = table + u"Away";
    Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE " + (away ? table : moved) + u" RENAME TO " +
                                         (away ? moved : table));
  }
};

TEST_F(LookupFailureTest, AFailedLookupMakesNothingAndAnswersTheError) {
  const std::u16string storeFailed = web_->StoreFailedReply();
  const std::u16string notAdded = web_->MakeConnectionErrorReply(u"Cannot add print server", 0);
  const ApiParamMap connector{{u"name", u"PS-77"}, {u"access_type", u"1"}, {u"secure_transport", u"1"}};
  const ApiParamMap staffConnector{{u"name", u"SRV3"}, {u"access_type", u"1"}, {u"secure_transport", u"1"}};
  struct Case {
    std::u16string path;
    ApiParamMap params;
    std::u16string away;     // the table whose look-up fails
    std::u16string failure;  // the whole reply while it fails (empty: a list, not compared)
    std::u16string done;     // part of the reply once it is back
    std::u16string grown;    // the table that gains a row then (empty: shrinks, for a removal)
    int64_t change;
  };
  const Case cases[] = {
      {u"/createcomputers", {{u"computers", u"PC9;"}}, u"Computers", storeFailed, u"info = \"\"", u"Computers", 1},
      {u"/createusers", {{u"users", u"anna;"}}, u"Users", storeFailed, u"info = \"\"", u"Users", 1},
      {u"/createusers", {{u"users", u"\\\\pc7\\anna;"}}, u"Computers", storeFailed, u"info = \"\"", u"Computers", 1},
      {u"/creategroups", {{u"groups", u"Ops;"}}, u"Groups", storeFailed, u"info = \"\"", u"Groups", 1},
      {u"/removeusers", {{u"users", u"bob;"}}, u"Users", storeFailed, u"<results", u"Users", -1},
      {u"/createprinters", {{u"printers", u"SRV1\\HP;"}}, u"Computers", storeFailed, u"info = \"\"", u"Printers", 1},
      {u"/createprinters", {{u"printers", u"\\\\PC1\\HP;"}}, u"Printers", storeFailed, u"info = \"\"", u"Printers",
       1},
      {u"/addserverconnector", connector, u"Computers", notAdded, u"<addserverconnector id=", u"AccessServers", 1},
      // The group of a name in an account group is looked up before the object is made.
      {u"/createusers", {{u"users", u"carl;"}}, u"Groups", storeFailed, u"info = \"\"", u"Users", 1},
      {u"/createcomputers", {{u"computers", u"PC5;"}}, u"Groups", storeFailed, u"info = \"\"", u"Computers", 1},
      {u"/createprinters", {{u"printers", u"\\\\PC1\\HP2;"}}, u"Groups", storeFailed, u"info = \"\"", u"Printers",
       1},
      {u"/createprinters", {{u"printers", u"SRV2\\HP3;"}}, u"Groups", storeFailed, u"info = \"\"", u"Printers", 1},
      {u"/addserverconnector", staffConnector, u"Groups", notAdded, u"<addserverconnector id=", u"AccessServers",
       1},
      // The list of a printer's paper costs adds the rows it lacks.
      {u"/querypapercosts", {{u"printer_id", IntToText(printer_)}}, u"PaperCosts", u"", u"<papercost>", u"PaperCosts",
       Engine().LeaseDbLiteRead()->executeint64(u"SELECT COUNT(*) FROM PaperTypes")},
      {u"/activatepaidcard",
       {{u"code", u"CARD-1"}, {u"computer", u"pc1"}, {u"access_type", u"1"}},
       u"Computers",
       u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Unknown quota.\"></velmo30>",
       u"error=\"\"",
       u"",
       0},
      // A code not read is no unknown code: a good card is not refused as a bad one.
      {u"/activatepaidcard",
       {{u"code", u"CARD-2"}, {u"computer", u"pc1"}, {u"access_type", u"1"}},
       u"PaidCards",
       u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Unknown quota.\"></velmo30>",
       u"error=\"\"",
       u"",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + " with " +
                 std::string(c.away.begin(), c.away.end()) + " away");
    std::u16string name;
    ApiParamMap params = c.params;
    const RowCounts before = Counts();
    Rename(c.away, true);
    const std::u16string failed = web_->Query(c.path, params, name);
    if (!c.failure.empty()) {
      EXPECT_EQ(failed, c.failure);
    }
    EXPECT_FALSE(web_->ReloadOwed()) << "a reload was set off";
    Rename(c.away, false);
    EXPECT_EQ(Counts(), before) << "something was made";

    const int64_t rows = c.grown.empty() ? 0 : Count(c.grown);
    params = c.params;
    const std::u16string reply = web_->Query(c.path, params, name);
    EXPECT_TRUE(Contains(reply, c.done)) << std::string(reply.begin(), reply.end());
    if (!c.grown.empty()) {
      EXPECT_EQ(Count(c.grown), rows + c.change);
    }
    params = c.params;
    web_->Query(c.path, params, name);
    if (!c.grown.empty()) {
      EXPECT_EQ(Count(c.grown), rows + c.change) << "made or removed twice";
    }
  }
}

}  // namespace
