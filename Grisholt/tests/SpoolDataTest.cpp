// Spool data access on the in-memory spooler: copies, EMF device settings, the size and MD5
// keys.
#include "Grisholt/SpoolData.h"

#include "platform/spooler/MemorySpooler.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string FileText(const std::u16string& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// EMF spool data: the header (version, size, padding to headerSize), then the records.
std::string EmfSpool(const std::vector<std::pair<uint32_t, std::string>>& records, uint32_t headerSize = 24) {
  std::string data;
  Put32(data, 0x00010000);
  Put32(data, headerSize);
  data.resize(headerSize, '\0');
  for (const auto& [type, body] : records) {
    Put32(data, type);
    Put32(data, static_cast<uint32_t>(body.size()));
    data += body;
  }
  return data;
}

class SpoolDataTest : public ::testing::Test {
 protected:
  SpoolDataTest() : scoped_(spooler_) {
    setenv("TMPDIR", env_.run().c_str(), 1);
    std::filesystem::create_directories(env_.run());
    spooler_.AddPrinter(u"Office");
    std::unique_ptr<SpoolerPrinter> printer;
    EXPECT_EQ(0, spooler_.OpenPrinter(u"Office", printer));
    EXPECT_EQ(0, printer->HoldNewJobs());
  }
  ~SpoolDataTest() override { unsetenv("TMPDIR"); }

  uint32_t Job(std::string data) {
    MemorySpooler::JobSpec spec;
    spec.data = std::move(data);
    return spooler_.SubmitJob(u"Office", spec);
  }

  std::u16string Copy(uint32_t id, const std::u16string& prefix = u"CNV") {
    SpoolDataHandle handle = OpenJobForRead(u"Office", id);
    EXPECT_TRUE(handle);
    std::u16string path = CopySpoolToTempFile(handle, prefix);
    CloseJobRead(handle);
    return path;
  }

  TestEnvironment env_;
  MemorySpooler spooler_;
  ScopedSpooler scoped_;
};

TEST_F(SpoolDataTest, CopyTakesTheWholeDataWhateverThePiecesTheReadsGive) {
  std::string exact(262144, 'x');
  std::u16string path = Copy(Job(exact));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(exact, FileText(path));

  // Short reads are no end of the data.
  std::string big(600000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  spooler_.SetReadLimit(1000);
  path = Copy(Job(big), u"RSND");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(big, FileText(path));
  std::string name = std::filesystem::path(std::string(path.begin(), path.end())).filename().string();
  EXPECT_EQ("RSN", name.substr(0, 3));  // the first three characters of the prefix, then a unique tail
}

TEST_F(SpoolDataTest, CopyFailsForNoDataAFailingReadAndAJobTheSpoolerRefuses) {
  EXPECT_EQ(u"", Copy(Job("")));
  spooler_.FailReadsAfter(5);
  EXPECT_EQ(u"", Copy(Job("more than five bytes")));
  SpoolDataHandle none = OpenJobForRead(u"Office", 4242);
  EXPECT_FALSE(none);
  EXPECT_EQ(u"", CopySpoolToTempFile(none, u"PRE"));
  EXPECT_FALSE(OpenJobForRead(u"Nowhere", 1));
}

TEST_F(SpoolDataTest, DeviceSettingsOfEmfSpoolData) {
  std::string devmode = "DEVMODE-BYTES";
  uint32_t id = Job(EmfSpool({{1, "header record"}, {2, "x"}, {3, devmode}, {4, "page"}}));
  spooler_.SetReadLimit(5);
  SpoolDataHandle handle = OpenEmfJobForRead(u"Office", id);
  ASSERT_TRUE(handle);
  std::vector<uint8_t> buffer;
  ASSERT_EQ(1, ReadSpoolDevmode(handle, buffer));
  EXPECT_EQ(devmode, std::string(buffer.begin(), buffer.end()));

  std::vector<std::pair<uint32_t, std::string>> fifty(50, {1, "r"});
  std::vector<std::pair<uint32_t, std::string>> late = fifty;
  late.push_back({3, devmode});
  fifty.back() = {3, devmode};
  struct Case {
    std::string data;
    int result;
  } cases[] = {
      {EmfSpool(fifty), 1},                       // the 50th record
      {EmfSpool(late), 0},                        // the 51st record
      {EmfSpool({{22, "x"}, {3, devmode}}), 0},   // no spool record
      {EmfSpool({{0, "x"}, {3, devmode}}), 0},    // type 0
      {EmfSpool({{1, ""}, {3, devmode}}), 0},     // size 0
      {EmfSpool({{1, "x"}}) + "\x03", 0},          // the data ends first
  };
  for (const Case& c : cases) {
    SpoolDataHandle h = OpenEmfJobForRead(u"Office", Job(c.data));
    ASSERT_TRUE(h);
    buffer.assign(4, 1);
    EXPECT_EQ(c.result, ReadSpoolDevmode(h, buffer));
    if (c.result == 0) {
      EXPECT_TRUE(buffer.empty());
    }
  }

  // Not EMF spool data, or a header shorter than its minimum: not opened.
  EXPECT_FALSE(OpenEmfJobForRead(u"Office", Job("%!PS-Adobe-3.0 raw job data")));
  std::string shortHeader;
  Put32(shortHeader, 0x00010000);
  Put32(shortHeader, 8);
  shortHeader.resize(40, '\0');
  EXPECT_FALSE(OpenEmfJobForRead(u"Office", Job(shortHeader)));
  SpoolDataHandle closed;
  EXPECT_EQ(0, ReadSpoolDevmode(closed, buffer));
}

TEST_F(SpoolDataTest, SizeKeyAndMd5Cache) {
  std::u16string a = Copy(Job("same size A"));
  std::u16string b = Copy(Job("same size B"));
  EXPECT_EQ(u"11", SpoolFileSizeKey(a));
  EXPECT_EQ(SpoolFileSizeKey(a), SpoolFileSizeKey(b));
  EXPECT_EQ(u"0", SpoolFileSizeKey(a + u".missing"));

  SpoolMd5Cache cache{u"Office_MD5", {}};
  EXPECT_EQ(u"", SpoolFileMd5(cache, a + u".missing"));
  EXPECT_TRUE(cache.entries.empty());
  std::u16string md5 = SpoolFileMd5(cache, a);
  EXPECT_EQ(32u, md5.size());
  EXPECT_EQ(std::u16string::npos, md5.find_first_of(u"ABCDEF"));
  EXPECT_NE(md5, SpoolFileMd5(cache, b));
  // Cached per path: a changed file keeps its first digest.
  std::ofstream(std::string(a.begin(), a.end()), std::ios::trunc) << "changed";
  EXPECT_EQ(md5, SpoolFileMd5(cache, a));

  // The 301st path makes the next call drop the path that sorts first.
  cache.entries.clear();
  for (int i = 0; i < 301; ++i) {
    char text[16];
    snprintf(text, sizeof text, "/p/A%03d", i);
    std::string path(text);
    cache.entries[std::u16string(path.begin(), path.end())] = u"x";
  }
  SpoolFileMd5(cache, b);
  EXPECT_EQ(0u, cache.entries.count(u"/p/A000"));
  EXPECT_EQ(1u, cache.entries.count(u"/p/A001"));
  EXPECT_EQ(1u, cache.entries.count(b));
}

TEST_F(SpoolDataTest, UserNameIsQualifiedByThisComputerAndTheSpoolFolderIsTheSpoolers) {
  std::u16string name = QualifyUserName(u"alice");
  EXPECT_EQ(u"\\\\", name.substr(0, 2));
  EXPECT_EQ(u"\\alice", name.substr(name.size() - 6));
  EXPECT_EQ(spooler_.SpoolDirectory(), GetDefaultSpoolDirectory());
}

}  // namespace
