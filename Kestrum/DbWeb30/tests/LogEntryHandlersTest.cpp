#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/Md5.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
const std::u16string kGuid = u"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

class LogEntryHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    userQuota_ = Engine().AddNewQuota(CAmount{10000}, 1, 0, 0, CAmount{}, 0);
    groupQuota_ = Engine().AddNewQuota(CAmount{10000}, 1, 0, 0, CAmount{}, 0);
    freeQuota_ = Engine().AddNewQuota(CAmount{10000}, 0, 0, 0, CAmount{}, 0);
    group_ = Engine().AddNewGroup(groupQuota_, 0, u"Sales", 1);
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    pc_ = Engine().AddNewComputer(0, freeQuota_, 0, u"PC-7", 1);
    // The user and the printer share the group: its quota was charged once, refunded once.
    alice_ = Engine().AddNewUser(static_cast<int32_t>(group_), static_cast<int32_t>(userQuota_), 0,
                                 u"<alice & \"co\">", 1);
    PrinterRecord d;
    laser_ = Engine().AddNewPrinter(group_, server_, 0, 0, u"Laser", 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                    d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
    web_->Load();
  }
  // A job as the pipeline logs it: charged to the listed quotas when there are any.
  int32_t Log(int32_t status, int32_t cost, const std::vector<uint32_t>& charge, time_t when = 0) {
    EntryRecord e;
    e.DTime = when ? when : time(nullptr) - 60;
    e.UserID = static_cast<int32_t>(alice_);
    e.ComputerID = static_cast<int32_t>(pc_);
    e.PrinterID = static_cast<int32_t>(laser_);
    e.Status = status;
    e.TotalPages = 3;
    e.Cost.value = cost;
    e.Document = u"</document>]]><b>.pdf";
    const int32_t id = Engine().AppendJobToLog(e, u"<Info><JobGUID>" + kGuid + u"</JobGUID></Info>", charge);
    EXPECT_GT(id, 0);
    return id;
  }
  int32_t Balance(uint32_t quota) {
    QuotaRecord record;
    EXPECT_TRUE(Engine().QuickGetQuotaRecord(quota, record));
    return record.Account.value;
  }
  EntryRecord Entry(int32_t id) {
    EntryRecord e;
    EXPECT_TRUE(Engine().QuickGetEntry(id, e));
    return e;
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }

  uint32_t userQuota_ = 0, groupQuota_ = 0, freeQuota_ = 0, group_ = 0, server_ = 0, pc_ = 0, alice_ = 0, laser_ = 0;
};

TEST_F(LogEntryHandlersTest, EntryDetails) {
  EXPECT_EQ(Call(u"/querylogentry", {{u"id", u"12345"}}), kDeclaration + u"<velmo30>\r\n</velmo30>");

  const std::string archive = logs_ + "/archive";
  std::filesystem::create_directories(archive);
  SetValue(u"ArchivePrintDirectory", Utf8ToWide(archive));
  const time_t when = time(nullptr) - 60;
  const int32_t id = Log(1, 1250, {userQuota_}, when);
  struct tm at {};
  localtime_r(&when, &at);
  const std::string folder = archive + "/" + std::to_string(at.tm_year + 1900) + "/" + std::to_string(at.tm_mon + 1) +
                             "/" + std::to_string(at.tm_mday) + "/" + std::to_string(at.tm_hour) + "/" +
                             WideToUtf8(kGuid);
  const std::u16string before = Call(u"/querylogentry", {{u"id", IntToText(id)}});
  EXPECT_TRUE(Contains(before, u"<spooler>0</spooler>"));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/spooler.spl") << "PCL";

  const std::u16string reply = Call(u"/querylogentry", {{u"id", IntToText(id)}});
  std::u16string date;
  TimeToText(when, date, 0);
  EXPECT_TRUE(reply.starts_with(kDeclaration + u"<velmo30>\r\n<log>\r\n<id>" + IntToText(id) + u"</id><date>" + date +
                                u"</date><user id='" + IntToText(alice_) +
                                u"'>&amp;lt;alice &amp;amp; &quot;co&quot;&amp;gt;</user>"));
  EXPECT_TRUE(Contains(reply, u"<printer id='" + IntToText(laser_) +
                                  u"' hv='No' ig='No' gray='No' network='No' svimgs='Yes'>Laser</printer><server id='" +
                                  IntToText(server_) + u"'>\\\\PS-01</server>"));
  EXPECT_TRUE(Contains(reply, u"<printed>3</printed><rejected>0</rejected><cost>1.250</cost>"
                              u"<document>&amp;lt;/document&amp;gt;]]&amp;gt;&amp;lt;b&amp;gt;.pdf</document>"));
  EXPECT_TRUE(Contains(reply, u"<spooler>1</spooler><Info><JobGUID>" + kGuid + u"</JobGUID></Info>\r\n</log></velmo30>"));
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(reply)) << WideToUtf8NoThrow(reply);
}

// A job whose upload arrived after the hour turned is filed under the next hour: the entry's
// details, its download and its removal all find it there.
TEST_F(LogEntryHandlersTest, AJobFiledUnderTheNextHourIsFoundByEveryHandler) {
  const std::string archive = logs_ + "/archive";
  std::filesystem::create_directories(archive);
  SetValue(u"ArchivePrintDirectory", Utf8ToWide(archive));
  const time_t when = time(nullptr) - 60;
  const int32_t id = Log(1, 1250, {userQuota_}, when);
  const time_t next = when + 3600;
  struct tm at {};
  localtime_r(&next, &at);
  const std::string folder = archive + "/" + std::to_string(at.tm_year + 1900) + "/" + std::to_string(at.tm_mon + 1) +
                             "/" + std::to_string(at.tm_mday) + "/" + std::to_string(at.tm_hour) + "/" +
                             WideToUtf8(kGuid);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/spooler.spl") << "PCL";
  const std::string md5 = cMD5().DigestFile((folder + "/spooler.spl").c_str());
  ASSERT_TRUE(WriteArchiveTextFile(archive, at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, at.tm_hour, kGuid,
                                   "info.xml",
                                   u"<?xml version=\"1.0\"?>\r\n<log><id>" + IntToText(id) + u"</id><md5>" +
                                       Utf8ToWide(md5) + u"</md5></log>"));

  EXPECT_TRUE(Contains(Call(u"/querylogentry", {{u"id", IntToText(id)}}), u"<spooler>1</spooler>"));
  std::u16string download;
  ApiParamMap params{{u"id", IntToText(id)}, {u"exportype", u"binary"}};
  EXPECT_EQ(web_->Query(u"/downloadprintjob", params, download), u"50434C");
  EXPECT_EQ(download, u"spooler.spl");
  int fd = -1;
  uint64_t size = 0;
  download.clear();
  ASSERT_TRUE(web_->OpenDownloadFile(u"/downloadprintjob", params, fd, size, download));
  close(fd);
  EXPECT_EQ(size, 3u);

  Call(u"/removejobs", {{u"ids", IntToText(id)}});
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LogEntryHandlersTest, TimelineLists) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(Log(1, 0, {}, time(nullptr) - 600 + i));
  auto idsOf = [](const std::u16string& reply) {
    std::vector<int32_t> found;
    for (size_t at = reply.find(u"<id>"); at != std::u16string::npos; at = reply.find(u"<id>", at + 1))
      found.push_back(std::stoi(WideToUtf8(reply.substr(at + 4, reply.find(u'<', at + 4) - at - 4))));
    return found;
  };
  const std::u16string newest = Call(u"/querytimeline1", {{u"count", u"-5"}});
  EXPECT_EQ(idsOf(newest).size(), 20u);
  EXPECT_EQ(idsOf(newest).front(), ids.back());
  EXPECT_EQ(idsOf(Call(u"/querytimeline1", {{u"count", u"5"}})).size(), 5u);
  EXPECT_EQ(idsOf(Call(u"/querytimeline", {{u"page", u"2"}, {u"pagesize", u"10"}, {u"sort", u"ASC"}})),
            std::vector<int32_t>(ids.begin() + 10, ids.begin() + 20));
  EXPECT_EQ(Call(u"/querytimeline", {{u"page", u"9"}, {u"pagesize", u"10"}}),
            kDeclaration + u"<velmo30>\r\n<log>\r\n\r\n</log></velmo30>");
}

// What a refund credits, by how the entry was logged.
TEST_F(LogEntryHandlersTest, RefundCreditsOnlyWhatWasCharged) {
  struct Case {
    const char* name;
    int32_t status;
    int32_t cost;
    bool charged;
    int32_t credited;  // to each quota the charge took from, the unlimited one too
  };
  const Case cases[] = {
      {"charged", 1, 1250, true, 1250},
      {"rejected", 0, 1250, false, 0},
      {"held", 3, 1250, false, 0},
      {"free", 1, 0, true, 0},
  };
  for (const Case& c : cases) {
    const int32_t id = Log(c.status, c.cost, c.charged ? std::vector<uint32_t>{userQuota_, groupQuota_, freeQuota_}
                                                       : std::vector<uint32_t>{});
    const int32_t user = Balance(userQuota_), group = Balance(groupQuota_), free = Balance(freeQuota_);
    // Listed twice: the second piece finds nothing left to give back.
    EXPECT_EQ(Call(u"/refundquotas", {{u"ids", u" " + IntToText(id) + u" ;x;-4;" + IntToText(id)}}),
              kDeclaration + u"<velmo30></velmo30>\r\n");
    EXPECT_EQ(Balance(userQuota_) - user, c.credited) << c.name;
    EXPECT_EQ(Balance(groupQuota_) - group, c.credited) << c.name;
    EXPECT_EQ(Balance(freeQuota_) - free, c.credited) << c.name;
    EXPECT_EQ(Entry(id).Cost.value, 0) << c.name;
    // Already refunded.
    Call(u"/refundquotas", {{u"ids", IntToText(id)}});
    EXPECT_EQ(Balance(userQuota_) - user, c.credited) << c.name;
  }
  // The cache shows the credited balance.
  EXPECT_EQ(web_->QuotaCache.Get()->at(userQuota_).Account.value, Balance(userQuota_));
}

TEST_F(LogEntryHandlersTest, ConcurrentRefundsCreditOnce) {
  const int32_t id = Log(1, 2000, {userQuota_});
  const int32_t before = Balance(userQuota_);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { Call(i % 2 ? u"/refundquotas" : u"/removejobs", {{u"ids", IntToText(id)}}); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Balance(userQuota_) - before, 2000);
}

TEST_F(LogEntryHandlersTest, RemovalTakesRowsDetailsAndArchivedFiles) {
  const std::string archive = logs_ + "/archive";
  std::filesystem::create_directories(archive);
  SetValue(u"ArchivePrintDirectory", Utf8ToWide(archive));
  const time_t when = time(nullptr) - 60;
  const int32_t id = Log(1, 500, {userQuota_}, when);
  const int32_t kept = Log(1, 500, {userQuota_}, when);
  struct tm at {};
  localtime_r(&when, &at);
  const std::string folder = archive + "/" + std::to_string(at.tm_year + 1900) + "/" + std::to_string(at.tm_mon + 1) +
                             "/" + std::to_string(at.tm_mday) + "/" + std::to_string(at.tm_hour) + "/" +
                             WideToUtf8(kGuid);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/spooler.spl") << "PCL";
  const int32_t before = Balance(userQuota_);

  EXPECT_EQ(Call(u"/removejobs", {{u"ids", u"word;-1;" + IntToText(id)}}),
            kDeclaration + u"<velmo30><results id = \"\" info = \"\"/></velmo30>");
  EntryRecord gone;
  std::u16string info;
  EXPECT_FALSE(Engine().QuickGetEntry(id, gone));
  EXPECT_FALSE(Engine().QuickGetEntryExt(id, info));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_EQ(Balance(userQuota_) - before, 500);
  EXPECT_EQ(Entry(kept).Cost.value, 500);
}

}  // namespace
