#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include <thread>
#include <vector>

namespace {

// The start of a run of test jobs that all fall on today, in the past: an hour ago, or
// midnight when the day is younger than that (the tests also run just after midnight).
time_t TodayBase() {
  const time_t now = time(nullptr);
  struct tm day {};
  localtime_r(&now, &day);
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return std::max(now - 3600, mktime(&day));
}

// The form value of a client document: every UTF-16 unit as "\u" and four hex digits.
std::u16string Escaped(std::u16string_view text) {
  std::string narrow = EscapeUnicode(text);
  return std::u16string(narrow.begin(), narrow.end());
}

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

class ClientHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    CDbEngine& db = Engine();
    group_ = db.AddNewGroup(0, 0, u"Sales & Support", 1);
    aliceQuota_ = AddQuota(5000, 1);
    bobQuota_ = AddQuota(7000, 1);
    pcQuota_ = AddQuota(9000, 1);
    alice_ = db.AddNewUser(static_cast<int32_t>(group_), static_cast<int32_t>(aliceQuota_), 0, u"alice<a>", 1);
    bob_ = db.AddNewUser(0, static_cast<int32_t>(bobQuota_), 0, u"bob", 1);
    pc_ = db.AddNewComputer(0, static_cast<int32_t>(pcQuota_), 0, u"PC-1", 1);
    LogJob(alice_, pc_, 1, 3, 300);
    LogJob(alice_, pc_, 0, 2, 0);
    LogJob(bob_, pc_ + 1, 1, 7, 700);
    web_->Load();
  }
  uint32_t AddQuota(int32_t thousandths, uint32_t type) {
    CAmount amount;
    amount.value = thousandths;
    return Engine().AddNewQuota(amount, type, 0, 0, CAmount{}, 0);
  }
  void LogJob(uint32_t user, uint32_t computer, int32_t status, int32_t pages, int32_t cost,
              const std::u16string& document = u"report.docx", time_t when = time(nullptr)) {
    EntryRecord e;
    e.DTime = when;
    e.UserID = static_cast<int32_t>(user);
    e.ComputerID = static_cast<int32_t>(computer);
    e.Status = status;
    e.TotalPages = pages;
    e.Cost.value = cost;
    e.Document = document;
    e.Datatype = u"RAW";
    ASSERT_GT(Engine().AppendToLogDbLite(e), 0);
  }
  // The parameters the HTTP layer gives a client of the kind.
  static ApiParamMap Client(const char16_t* kind, uint32_t id) {
    return {{u"client", kind}, {u"id", IntToText(static_cast<int32_t>(id))}};
  }
  std::u16string Call(const std::u16string& path, const ApiParamMap& params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  CAmount Balance(uint32_t quota) {
    QuotaRecord record;
    EXPECT_TRUE(Engine().QuickGetQuotaRecord(quota, record));
    return record.Account;
  }
  uint32_t AddCard(const std::u16string& code, int32_t thousandths) {
    CAmount value;
    value.value = thousandths;
    return Engine().AddNewPaidCard(code, value, time(nullptr) + 30 * 86400);
  }
  std::u16string Activate(const char16_t* kind, uint32_t id, const std::u16string& code,
                          ApiParamMap extra = {}) {
    ApiParamMap params = Client(kind, id);
    params[u"clientinfoactivatepaidcard30"] =
        Escaped(u"<?xml version=\"1.0\"?><client><activatepaidcard>" + code + u"</activatepaidcard></client>");
    for (auto& [name, value] : extra) params[name] = value;
    return Call(u"/clientinfoactivatepaidcard", params);
  }

  uint32_t group_ = 0, aliceQuota_ = 0, bobQuota_ = 0, pcQuota_ = 0, alice_ = 0, bob_ = 0, pc_ = 0;
};

// Each client kind is answered from its own record and its own jobs only.
TEST_F(ClientHandlersTest, EachClientSeesOnlyItsOwnAccountTotalsAndLog) {
  std::u16string alice = Call(u"/clientinfo", Client(u"user", alice_));
  EXPECT_TRUE(Contains(alice, u"<name>alice&lt;a&gt;</name>")) << WideToUtf8NoThrow(alice);
  EXPECT_TRUE(Contains(alice, u"<group>Sales &amp; Support</group><account>5.000</account>"
                              u"<unlimaccount>no</unlimaccount><enabled>1</enabled>"));
  EXPECT_TRUE(Contains(alice, u"<pages_printed>3</pages_printed>\t<pages_rejected>2</pages_rejected>\t"
                              u"<cost_printed>0.300</cost_printed>\t<cost_rejected>0.000</cost_rejected>"));

  std::u16string bob = Call(u"/clientinfo", Client(u"user_windows", bob_));
  EXPECT_TRUE(Contains(bob, u"<name>bob</name><id>" + IntToText(static_cast<int32_t>(bob_)) + u"</id><group></group>"
                            u"<account>7.000</account>"));
  EXPECT_TRUE(Contains(bob, u"<pages_printed>7</pages_printed>\t<pages_rejected>0</pages_rejected>"));

  // The computer's jobs are those logged on it, whoever printed them.
  std::u16string pc = Call(u"/clientinfo", Client(u"computer", pc_));
  EXPECT_TRUE(Contains(pc, u"<name>\\\\PC-1</name>")) << WideToUtf8NoThrow(pc);
  EXPECT_TRUE(Contains(pc, u"<account>9.000</account>"));
  EXPECT_TRUE(Contains(pc, u"<pages_printed>3</pages_printed>\t<pages_rejected>2</pages_rejected>"));

  std::u16string log = Call(u"/clientinfolog", Client(u"user", bob_));
  EXPECT_TRUE(Contains(log, u"<pos>1</pos>"));
  EXPECT_FALSE(Contains(log, u"<pos>2</pos>"));
  EXPECT_TRUE(Contains(log, u"<pd>7</pd><rj>0</rj><cs>0.700</cs>"));

  ApiParamMap period = Client(u"computer", pc_);
  period[u"logperiod_id"] = u"0";
  std::u16string totals = Call(u"/clientinfoperiod", period);
  EXPECT_TRUE(Contains(totals, u"<clientinfoperiod><info>\t<pages_printed>3</pages_printed>\t"
                               u"<pages_rejected>2</pages_rejected>"))
      << WideToUtf8NoThrow(totals);
  EXPECT_FALSE(Contains(totals, u"<name>"));
}

TEST_F(ClientHandlersTest, UnlimitedAndMissingQuota) {
  uint32_t unlimited = AddQuota(0, 0);
  uint32_t free = Engine().AddNewUser(0, static_cast<int32_t>(unlimited), 0, u"free", 1);
  uint32_t none = Engine().AddNewUser(0, 999, 0, u"none", 0);
  web_->Load();
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"user", free)), u"<unlimaccount>yes</unlimaccount>"));
  std::u16string reply = Call(u"/clientinfo", Client(u"user", none));
  EXPECT_TRUE(Contains(reply, u"<account></account><unlimaccount>no</unlimaccount><enabled>0</enabled>"));
  EXPECT_TRUE(Contains(reply, u"<pages_printed>0</pages_printed>\t<pages_rejected>0</pages_rejected>\t"
                              u"<cost_printed>0.000</cost_printed>\t<cost_rejected>0.000</cost_rejected>"));
}

TEST_F(ClientHandlersTest, GatesAndUnknownCallers) {
  const std::u16string clientsOff =
      u"<velmo30><error id=\"CLIENTS_DISABLED\" explain=\"Clients service is disabled.\" details=\"\"></error>"
      u"</velmo30>";
  const std::u16string plusOff =
      u"<velmo30><error id=\"CLIENTS_DISABLED\" explain=\"Clients Plus service is disabled.\" details=\"\">"
      u"</error></velmo30>";
  const std::u16string userUnknown =
      u"<error id=\"USER_UNKNOWN\" explain=\"User is unknown.\" details=\"\"></error></velmo30>";

  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"user", 4711)), userUnknown));
  EXPECT_TRUE(Contains(Call(u"/clientinfolog", Client(u"user_windows", pc_ + 1000)), userUnknown));
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"User", alice_)), userUnknown));
  EXPECT_TRUE(Contains(Call(u"/clientinfo", ApiParamMap{{u"id", u"1"}}), userUnknown));
  std::u16string computer = Call(u"/clientinfoperiod", Client(u"computer", 4711));
  EXPECT_EQ(computer, u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error id=\"COMPUTER_UNKNOWN\" "
                      u"explain=\"Computer is unknown.\" details=\"\"></error></velmo30>");

  ChangeSettings([](ServerSettings& s) { s.EnableClients = 0; });
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"user", alice_)), clientsOff));
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"user_windows", alice_)), u"<clientinfo>"));
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"computer", pc_)), u"<clientinfo>"));

  ChangeSettings([](ServerSettings& s) { s.EnableClientsPlus = 0; });
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"user", alice_)), clientsOff));
  EXPECT_TRUE(Contains(Call(u"/clientinfolog", Client(u"user_windows", alice_)), plusOff));
  EXPECT_TRUE(Contains(Call(u"/clientinfoactivatepaidcard", Client(u"computer", pc_)), plusOff));
  // An unknown kind is refused as an unknown user whatever the settings say.
  EXPECT_TRUE(Contains(Call(u"/clientinfo", Client(u"", alice_)), userUnknown));
}

TEST_F(ClientHandlersTest, UserLogHoldsTenNewestRowsComputerLogAll) {
  const time_t base = TodayBase();
  for (int i = 0; i < 25; ++i) LogJob(bob_, pc_ + 2, 1, 1, 10, u"job" + IntToText(i) + u".pdf", base + i);
  uint32_t server = Engine().AddNewComputer(0, 0, 0, u"PC-2", 1);
  ASSERT_EQ(server, pc_ + 1);  // the ids follow on; pc_ + 2 is the next one
  uint32_t pc2 = Engine().AddNewComputer(0, 0, 0, u"PC-3", 1);
  ASSERT_EQ(pc2, pc_ + 2);
  web_->Load();

  ApiParamMap params = Client(u"user", bob_);
  params[u"logperiod_id"] = u"0";
  std::u16string log = Call(u"/clientinfolog", params);
  EXPECT_TRUE(Contains(log, u"<pos>10</pos>"));
  EXPECT_FALSE(Contains(log, u"<pos>11</pos>"));
  // Newest first: the last job logged heads the list.
  EXPECT_LT(log.find(u"job24.pdf"), log.find(u"job23.pdf"));
  EXPECT_FALSE(Contains(log, u"job14.pdf"));

  params = Client(u"computer", pc2);
  params[u"logperiod_id"] = u"0";
  log = Call(u"/clientinfolog", params);
  EXPECT_TRUE(Contains(log, u"<pos>25</pos>"));
  EXPECT_TRUE(Contains(log, u"<name>\\\\PC-3</name>"));
}

TEST_F(ClientHandlersTest, DocumentNamesAreShortenedAndEscaped) {
  std::u16string longName(115, u'x');
  LogJob(bob_, pc_, 0, 4, 0, u"<b>&" + longName + u".docx");
  ApiParamMap params = Client(u"user", bob_);
  params[u"logperiod_id"] = u"2";
  std::u16string log = Call(u"/clientinfolog", params);
  EXPECT_TRUE(Contains(log, u"<dc>&lt;b&gt;&amp;" + std::u16string(88, u'x') + u"...docx</dc>"))
      << WideToUtf8NoThrow(log);
  EXPECT_TRUE(Contains(log, u"<pd>0</pd><rj>4</rj>"));
  EXPECT_TRUE(Contains(log, u"<cl>No</cl><dp>No</dp><sz>0.00</sz>"));
}

// A period of days counts the jobs of those days only; a date that is no date means today.
TEST_F(ClientHandlersTest, PeriodOfDays) {
  const time_t tenDaysAgo = time(nullptr) - 10 * 86400;
  LogJob(bob_, pc_, 1, 11, 1100, u"old.pdf", tenDaysAgo);
  struct tm day {};
  localtime_r(&tenDaysAgo, &day);
  const std::u16string date = Format(u"%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);

  ApiParamMap params = Client(u"user", bob_);
  params[u"logperiod_id"] = u"3";
  params[u"logperiod_from"] = date;
  params[u"logperiod_to"] = date;
  EXPECT_TRUE(Contains(Call(u"/clientinfoperiod", params), u"<pages_printed>11</pages_printed>"));
  std::u16string log = Call(u"/clientinfolog", params);
  EXPECT_TRUE(Contains(log, u"old.pdf"));
  EXPECT_FALSE(Contains(log, u"<pos>2</pos>"));

  params[u"logperiod_from"] = u"2024/02/30";
  params[u"logperiod_to"] = u"";
  EXPECT_TRUE(Contains(Call(u"/clientinfoperiod", params), u"<pages_printed>7</pages_printed>"));
  params.erase(u"logperiod_from");
  EXPECT_TRUE(Contains(Call(u"/clientinfoperiod", params), u"<pages_printed>7</pages_printed>"));
}

// A valid card credits the caller's quota once; the code comes from the client's document.
TEST_F(ClientHandlersTest, CardCreditsTheCallersQuotaOnce) {
  AddCard(u"CARD-1", 2500);
  const std::u16string ok = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"\"></velmo30>";
  EXPECT_EQ(Activate(u"user", alice_, u" CARD-1 "), ok);
  EXPECT_EQ(Balance(aliceQuota_).value, 7500);
  EXPECT_EQ(web_->QuotaCache.Get()->at(aliceQuota_).Account.value, 7500);

  const std::u16string unknownCode =
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 error=\"Unknown PaidCard Code.\"></velmo30>";
  EXPECT_EQ(Activate(u"user", alice_, u"CARD-1"), unknownCode);
  EXPECT_EQ(Activate(u"user_windows", bob_, u"CARD-1"), unknownCode);
  EXPECT_EQ(Activate(u"user", bob_, u"NO-SUCH-CARD"), unknownCode);
  ApiParamMap noDocument = Client(u"user", bob_);
  EXPECT_EQ(Call(u"/clientinfoactivatepaidcard", noDocument), unknownCode);
  EXPECT_EQ(Balance(aliceQuota_).value, 7500);
  EXPECT_EQ(Balance(bobQuota_).value, 7000);

  // A computer's card goes to the computer's quota.
  AddCard(u"CARD-2", 1000);
  EXPECT_EQ(Activate(u"computer", pc_, u"CARD-2"), ok);
  EXPECT_EQ(Balance(pcQuota_).value, 10000);
}

// Names and ids in the form cannot turn the credit to another quota.
TEST_F(ClientHandlersTest, CardIgnoresTargetsNamedInTheForm) {
  AddCard(u"CARD-3", 1000);
  EXPECT_TRUE(Contains(Activate(u"user", alice_, u"CARD-3", {{u"computer", u"PC-1"}, {u"user", u"bob"}}),
                       u"error=\"\""));
  EXPECT_EQ(Balance(aliceQuota_).value, 6000);
  EXPECT_EQ(Balance(bobQuota_).value, 7000);
  EXPECT_EQ(Balance(pcQuota_).value, 9000);

  // A web user's "/activatepaidcard" credits the id the login set, not a name in the form.
  AddCard(u"CARD-4", 1000);
  std::u16string download;
  std::u16string reply = web_->Query(u"/activatepaidcard",
                                     {{u"access_type", u"0"},
                                      {u"id", IntToText(static_cast<int32_t>(alice_))},
                                      {u"code", u"CARD-4"},
                                      {u"user", u"bob"},
                                      {u"computer", u"PC-1"}},
                                     download);
  EXPECT_TRUE(Contains(reply, u"error=\"\"")) << WideToUtf8NoThrow(reply);
  EXPECT_EQ(Balance(aliceQuota_).value, 7000);
  EXPECT_EQ(Balance(bobQuota_).value, 7000);
  EXPECT_EQ(Balance(pcQuota_).value, 9000);
}

TEST_F(ClientHandlersTest, ExpiredCardAndUnlimitedQuota) {
  CAmount value;
  value.value = 1000;
  Engine().AddNewPaidCard(u"OLD", value, time(nullptr) - 3 * 86400);
  EXPECT_TRUE(Contains(Activate(u"user", alice_, u"OLD"), u"error=\"PaidCard is expired.\""));
  uint32_t unlimited = AddQuota(0, 0);
  uint32_t free = Engine().AddNewUser(0, static_cast<int32_t>(unlimited), 0, u"free", 1);
  web_->Load();
  AddCard(u"NEW", 1000);
  EXPECT_TRUE(Contains(Activate(u"user", free, u"NEW"), u"error=\"Quota for user is unlimited.\""));
  EXPECT_EQ(Balance(aliceQuota_).value, 5000);
  // The card is still there for a limited quota.
  EXPECT_TRUE(Contains(Activate(u"user", bob_, u"NEW"), u"error=\"\""));
  EXPECT_EQ(Balance(bobQuota_).value, 8000);
}

// Eight clients race for one card: one credit in all.
TEST_F(ClientHandlersTest, ParallelActivationCreditsOnce) {
  AddCard(u"RACE", 1000);
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::u16string reply = Activate(i % 2 ? u"user" : u"user_windows", i % 2 ? alice_ : bob_, u"RACE");
      if (Contains(reply, u"error=\"\"")) ++successes;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
  EXPECT_EQ(Balance(aliceQuota_).value + Balance(bobQuota_).value, 5000 + 7000 + 1000);
}

}  // namespace
