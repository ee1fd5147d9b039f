// The job archive's clean-up, its look-up and its job descriptions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Kestrum/DbWeb30/JobArchive.h"
#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Md5.h"
#include "common/StringUtil.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMb = 1024 * 1024;

// A job folder holding one sparse spool file of that size, changed last at `when`.
void MakeJob(const std::string& folder, int64_t bytes, time_t when) {
  fs::create_directories(folder);
  const int fd = open((folder + "/spooler.spl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, bytes));
  close(fd);
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, folder.c_str(), times, 0));
}

std::string Guid(int n) {
  char text[40];
  snprintf(text, sizeof text, "{0a1b2c3d-4e5f-4a6b-8c7d-%012d}", n);
  return text;
}

std::u16string ReadUtf16File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

}  // namespace

TEST(JobArchiveCleanupTest, TrimDeletesTheOldestWhileTheRestStillExceedsTheLimit) {
  struct Case {
    const char* what;
    int jobs;
    int64_t jobBytes;
    int64_t limitMb;
    int kept;  // the newest this many stay
  } cases[] = {
      // 300 MB in 20 MB jobs, limit 250: the two oldest go; without the third only 240 would remain.
      {"within 32 bits", 15, 20 * kMb, 250, 13},
      // 4 GiB in all: a 32-bit sum wraps to 0 and would delete nothing.
      {"past 2 GiB", 4, 1024 * kMb, 2000, 2},
      // One job larger than the limit: the newest job is never deleted.
      {"newest alone over the limit", 3, 30 * kMb, 10, 1},
      {"under the limit", 3, kMb, 250, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnvironment env;
    const std::string root = env / "archive";
    const time_t start = 1700000000;
    std::vector<std::string> folders;
    for (int i = 0; i < c.jobs; ++i) {
      // Jobs spread over hours, each hour folder with one job.
      folders.push_back(root + "/2024/3/7/" + std::to_string(i % 24) + "/" + Guid(i));
      MakeJob(folders.back(), c.jobBytes, start + i * 60);
    }
    CleanArchive(root, c.limitMb);
    for (int i = 0; i < c.jobs; ++i) EXPECT_EQ(i >= c.jobs - c.kept, fs::exists(folders[i])) << i;
    std::vector<ArchiveFolderInfo> list;
    ListArchiveFolders(root, root, list);
    EXPECT_EQ(SumArchiveSizes(list), c.kept * c.jobBytes);
    // The emptied hour folders went in the same pass; the root stays.
    for (int i = 0; i < c.jobs - c.kept; ++i) EXPECT_FALSE(fs::exists(fs::path(folders[i]).parent_path())) << i;
    EXPECT_TRUE(fs::is_directory(root));
  }
}

TEST(JobArchiveCleanupTest, FilesInTheRootAndLinksAreNeitherCountedNorDeleted) {
  TestEnvironment env;
  const std::string root = env / "archive";
  const std::string outside = env / "outside";
  MakeJob(outside, 50 * kMb, 1600000000);
  MakeJob(root + "/2024/1/1/0/" + Guid(1), 2 * kMb, 1700000000);
  MakeJob(root + "/2024/1/1/0/" + Guid(2), 2 * kMb, 1700000100);
  std::ofstream(root + "/readme.txt") << std::string(4096, 'x');
  fs::create_symlink(outside, root + "/2024/1/1/0/link");
  CleanArchive(root, 1);
  EXPECT_FALSE(fs::exists(root + "/2024/1/1/0/" + Guid(1)));
  EXPECT_TRUE(fs::exists(root + "/2024/1/1/0/" + Guid(2)));
  EXPECT_TRUE(fs::exists(root + "/readme.txt"));
  EXPECT_TRUE(fs::exists(outside + "/spooler.spl"));
}

TEST(JobArchiveCleanupTest, EmptyFoldersGoWhateverFilesLieBesideThem) {
  TestEnvironment env;
  const std::string root = env / "archive";
  MakeJob(root + "/2024/1/1/0/" + Guid(1), 1024, 1700000000);
  // Files at every level and many names, so that some file is listed before some empty folder.
  const std::vector<std::string> filesAt = {"", "/2024", "/2024/1", "/2024/1/1", "/2024/1/1/0"};
  std::vector<std::string> emptyFolders;
  for (const std::string& level : filesAt) {
    for (int i = 0; i < 8; ++i) {
      std::ofstream(root + level + "/note" + std::to_string(i) + ".txt") << "x";
      emptyFolders.push_back(root + level + "/" + std::to_string(30 + i));
      fs::create_directories(emptyFolders.back());
    }
  }
  CleanArchive(root, 250);
  for (const std::string& folder : emptyFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const std::string& level : filesAt) EXPECT_TRUE(fs::exists(root + level + "/note0.txt")) << level;
  EXPECT_TRUE(fs::exists(root + "/2024/1/1/0/" + Guid(1) + "/spooler.spl"));
}

TEST(JobArchiveCleanupTest, TheLimitIsTheConsolesArchiveSize) {
  struct Case {
    int32_t consoleSize;
    int32_t flatSize;
    int64_t limit;
  } cases[] = {{900, 250, 900}, {1, 250, 1}, {0, 250, 250}, {-5, 300, 300}};
  for (const Case& c : cases) {
    ServerSettings settings;
    settings.Transform.SpoolerArchiveSize = c.consoleSize;
    settings.MaximumSpoolerArchiveSize = c.flatSize;
    EXPECT_EQ(ArchiveSizeLimitMb(settings), c.limit) << c.consoleSize;
  }
}

class JobArchiveLookupTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    root_ = env_ / "archive";
    fs::create_directories(root_);
    SetValue(u"ArchivePrintDirectory", Utf8ToWide(root_));
    Engine().LoadSettings();
    ChangeSettings([](ServerSettings& s) {
      s.Transform.SpoolerIsSave = 1;
      s.Transform.TransfSpoolers = {TransfItem{}};
    });
  }
  // Logs a job of the GUID at that local time.
  int32_t LogJob(const std::u16string& guid, time_t when, const std::u16string& document = u"report.pdf") {
    EntryRecord e;
    e.UserID = static_cast<int32_t>(AddUser(u"alice"));
    e.Document = document;
    e.Datatype = u"RAW";
    e.Status = 1;
    e.TotalPages = 2;
    e.DTime = when;
    return Engine().AppendJobToLog(e, u"<Info><JobGUID>" + guid + u"</JobGUID></Info>", {});
  }
  EntryRecord Entry(int32_t id) {
    EntryRecord e;
    EXPECT_TRUE(Engine().QuickGetEntry(id, e));
    return e;
  }
  // The local hour folder of a time.
  std::string HourFolder(time_t when) {
    tm f{};
    localtime_r(&when, &f);
    return root_ + "/" + std::to_string(f.tm_year + 1900) + "/" + std::to_string(f.tm_mon + 1) + "/" +
           std::to_string(f.tm_mday) + "/" + std::to_string(f.tm_hour);
  }
  std::string root_;
};

TEST_F(JobArchiveLookupTest, HostileNamesGiveAWellFormedDescription) {
  int n = 100;
  const std::u16string hostile[] = {
      u"a<b>&c\"d'e",
      u"]]></document><injected/><document>",
      u"<![CDATA[x]]>",
      std::u16string(u"bell\u0007 nul") + u'\0' + u"x",
      std::u16string(u"lone ") + char16_t(0xD800) + u" surrogate",
  };
  for (const std::u16string& title : hostile) {
    const std::u16string guid = Utf8ToWide(Guid(++n));
    const int32_t id = LogJob(guid, now_.load(), title);
    ASSERT_GT(id, 0);
    std::u16string text;
    ASSERT_TRUE(web_->BuildArchivedJobInfo(guid, u"<md5>AB</md5>", text));
    CXmlDocument doc;
    ASSERT_TRUE(doc.ParseText(text) && doc.IsDocumentValid()) << WideToUtf8NoThrow(XmlEscape(text));
    std::u16string document, idText, injected;
    ASSERT_TRUE(FindElementText(doc, u"document", document));
    EXPECT_FALSE(FindElementText(doc, u"injected", injected));
    EXPECT_TRUE(FindElementText(doc, u"id", idText));
    EXPECT_EQ(idText, IntToText(id));
    // Plain text comes back as it was; units XML cannot hold come back as U+FFFD.
    std::u16string expected = ShortenFileName(title, 100);
    for (char16_t& c : expected)
      if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0xD800 && c <= 0xDFFF)) c = u'\uFFFD';
    EXPECT_EQ(document, expected);
  }
}

// A spool rule for a group holds on the job's computer's group; while the computers cannot be
// read it is not taken from the user behind it.
TEST_F(JobArchiveLookupTest, AGroupRuleIsNotTakenPastAComputerNotRead) {
  const uint32_t ops = Engine().AddNewGroup(0, 0, u"Ops", 1);
  const uint32_t other = Engine().AddNewGroup(0, 0, u"Other", 1);
  ASSERT_NE(ops, 0u);
  ChangeSettings([&](ServerSettings& s) {
    TransfItem rule;
    rule.ObjectType = 4;
    rule.ObjectID = static_cast<int32_t>(ops);
    s.Transform.TransfSpoolers = {rule};
  });
  const std::u16string guid = Utf8ToWide(Guid(7));
  EntryRecord e;
  e.ComputerID = static_cast<int32_t>(Engine().AddNewComputer(static_cast<int32_t>(other), 0, 0, u"PC7", 1));
  e.UserID = static_cast<int32_t>(Engine().AddNewUser(static_cast<int32_t>(ops), 0, 0, u"bob", 1));
  e.Document = u"report.pdf";
  e.Datatype = u"RAW";
  e.Status = 1;
  e.TotalPages = 2;
  e.DTime = now_.load();
  ASSERT_GT(Engine().AppendJobToLog(e, u"<Info><JobGUID>" + guid + u"</JobGUID></Info>", {}), 0);
  std::u16string text;
  EXPECT_FALSE(web_->BuildArchivedJobInfo(guid, u"<md5>AB</md5>", text)) << "the computer's group decides";
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE Computers RENAME TO ComputersAway");
  EXPECT_FALSE(web_->BuildArchivedJobInfo(guid, u"<md5>AB</md5>", text));
  Engine().LeaseDbLiteWrite()->execute(u"ALTER TABLE ComputersAway RENAME TO Computers");
  ChangeSettings([&](ServerSettings& s) { s.Transform.TransfSpoolers[0].ObjectID = static_cast<int32_t>(other); });
  EXPECT_TRUE(web_->BuildArchivedJobInfo(guid, u"<md5>AB</md5>", text));
}

TEST_F(JobArchiveLookupTest, FoundByIdAndDigestInItsHour) {
  const std::u16string guid = Utf8ToWide(Guid(1));
  const time_t when = now_.load();
  const int32_t id = LogJob(guid, when);
  const std::string folder = HourFolder(when) + "/" + Guid(1);
  fs::create_directories(folder);
  std::ofstream(folder + "/spooler.spl") << "spool data";
  std::u16string md5 = Utf8ToWide(cMD5().DigestFile((folder + "/spooler.spl").c_str()));
  for (char16_t& c : md5)
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c + 32);  // the case of the digest does not count
  std::u16string text;
  ASSERT_TRUE(web_->BuildArchivedJobInfo(guid, u"<md5>" + md5 + u"</md5>", text));
  tm f{};
  localtime_r(&when, &f);
  ASSERT_TRUE(WriteArchiveTextFile(root_, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, guid, "info.xml", text));
  std::string info, spool;
  ASSERT_TRUE(FindArchivedJob(root_, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, IntToText(id), info, spool));
  EXPECT_EQ(spool, folder + "/spooler.spl");
  EXPECT_FALSE(FindArchivedJob(root_, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, IntToText(id + 1), info, spool));
  // A spool file changed since it was described is not the job's.
  std::ofstream(folder + "/spooler.spl") << "other data";
  EXPECT_FALSE(FindArchivedJob(root_, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, IntToText(id), info, spool));
  EXPECT_FALSE(FindArchivedEntry(*web_, Entry(id), info, spool));
}

TEST_F(JobArchiveLookupTest, AnUploadBeforeItsEntryOrInAnotherHourIsStillFound) {
  const std::u16string guid = Utf8ToWide(Guid(2));
  const time_t when = now_.load();
  // The connector's upload came first, dated by its own clock two hours later.
  const time_t uploaded = when + 2 * 3600;
  tm u{};
  localtime_r(&uploaded, &u);
  ASSERT_TRUE(WriteArchiveBinaryFile(root_, u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, guid, "spooler.spl",
                                     "early spool"));
  const int32_t id = LogJob(guid, when);
  std::string info, spool;
  ASSERT_TRUE(FindArchivedEntry(*web_, Entry(id), info, spool));
  EXPECT_EQ(spool, HourFolder(uploaded) + "/" + Guid(2) + "/spooler.spl");
  // The description was written then, and names the entry and the spool file.
  ASSERT_EQ(info, HourFolder(uploaded) + "/" + Guid(2) + "/info.xml");
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(ReadUtf16File(info)) && doc.IsDocumentValid());
  std::u16string idText, md5;
  ASSERT_TRUE(FindElementText(doc, u"id", idText) && FindElementText(doc, u"md5", md5));
  EXPECT_EQ(idText, IntToText(id));
  EXPECT_EQ(md5, Utf8ToWide(cMD5().DigestFile(spool.c_str())));
  // Another entry does not take that folder.
  const int32_t other = LogJob(Utf8ToWide(Guid(3)), when);
  EXPECT_FALSE(FindArchivedEntry(*web_, Entry(other), info, spool));
}

TEST_F(JobArchiveLookupTest, AJobOutsideTheArchiveRulesIsNotFound) {
  ChangeSettings([](ServerSettings& s) { s.Transform.SpoolerIsSave = 0; });
  const std::u16string guid = Utf8ToWide(Guid(4));
  const time_t when = now_.load();
  tm f{};
  localtime_r(&when, &f);
  ASSERT_TRUE(WriteArchiveBinaryFile(root_, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, guid, "spooler.spl",
                                     "spool"));
  const int32_t id = LogJob(guid, when);
  std::string info, spool;
  EXPECT_FALSE(FindArchivedEntry(*web_, Entry(id), info, spool));
  EXPECT_FALSE(fs::exists(HourFolder(when) + "/" + Guid(4) + "/info.xml"));
}

TEST_F(JobArchiveLookupTest, EveryUploadKeepsTheArchiveWithinItsSize) {
  // With the clean-up worker far away, uploads alone must not fill the disk; the spool-archive
  // rules do not matter, since the spool file is archived either way. The limit is the one
  // the console sets with those rules.
  TransformSettings rules;
  rules.SpoolerIsSave = 0;
  rules.SpoolerArchiveSize = 1;
  rules.SpoolerArchivePath = Utf8ToWide(root_);
  std::u16string download;
  const std::u16string updated = web_->Query(
      u"/updatesettings", {{u"Transform", u"<Transform>" + SaveTransformSettings(rules) + u"</Transform>"}}, download);
  ASSERT_EQ(updated.find(u"error"), std::u16string::npos) << WideToUtf8NoThrow(updated);
  ASSERT_EQ(web_->Settings()->MaximumSpoolerArchiveSize, 250);
  for (int i = 0; i < 3; ++i) MakeJob(root_ + "/2020/1/1/0/" + Guid(50 + i), 2 * kMb, 1600000000 + i);
  const std::u16string upload = u"<process_spooler><JobGUID>" + Utf8ToWide(Guid(60)) +
                                u"</JobGUID><Spooler>c3Bvb2w=</Spooler><Year>2024</Year><Month>3</Month><Day>7</Day>"
                                u"<Hour>9</Hour></process_spooler>";
  const std::u16string reply = web_->ProcessSpooler({{u"process_spooler30", Utf8ToWide(EscapeUnicode(upload))}, {u"access_type", u"1"}});
  EXPECT_NE(reply.find(u">ok</result>"), std::u16string::npos) << WideToUtf8NoThrow(reply);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(fs::exists(root_ + "/2020/1/1/0/" + Guid(50 + i))) << i;
  EXPECT_TRUE(fs::exists(root_ + "/2024/3/7/9/" + Guid(60) + "/spooler.spl"));
}

// A spool upload that the HTTP layer decoded into a file as it arrived is stored from that
// file, with the server's digest of it, exactly as one sent in the document.
TEST_F(JobArchiveLookupTest, AnUploadHandedOverAsAFileIsStoredWhole) {
  const std::u16string guid = Utf8ToWide(Guid(70));
  const time_t when = now_.load();
  tm f{};
  localtime_r(&when, &f);
  const int32_t id = LogJob(guid, when);
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 31));
  const std::string file = root_ + "/../upload.spl";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::u16string document = u"<process_spooler><JobGUID>" + guid + u"</JobGUID><Spooler></Spooler></process_spooler>";
  const std::u16string reply = web_->ProcessSpooler(
      {{kUploadDocumentParam, document}, {kUploadFileParam, Utf8ToWide(file)}, {u"access_type", u"1"}});
  EXPECT_NE(reply.find(u">ok</result>"), std::u16string::npos) << WideToUtf8NoThrow(reply);
  std::string info, spool;
  ASSERT_TRUE(FindArchivedEntry(*web_, Entry(id), info, spool));
  std::ifstream in(spool, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == bytes);

  // Without its file the upload is not taken for an empty spool file.
  const std::u16string lost = u"<process_spooler><JobGUID>" + Utf8ToWide(Guid(71)) + u"</JobGUID><Spooler></Spooler></process_spooler>";
  const std::u16string refused = web_->ProcessSpooler(
      {{kUploadDocumentParam, lost}, {kUploadFileParam, Utf8ToWide(root_ + "/../missing.spl")}, {u"access_type", u"1"}});
  EXPECT_EQ(refused.find(u">ok</result>"), std::u16string::npos);
}
