#include "Kestrum/jobs/JobTransform.h"

#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The directory as a few maps; counts the look-ups made. The look-ups of a kind marked failing
// cannot be made, as when the database does not answer.
class FakeDirectory : public TransformDirectory {
 public:
  std::map<int32_t, TransformObject> computers, users, printers;
  bool failComputers = false, failUsers = false, failPrinters = false;
  int lookups = 0;

  bool QuickGetComputer(int32_t id, TransformObject& o) override { return Get(computers, failComputers, id, o); }
  bool QuickGetUser(int32_t id, TransformObject& o) override { return Get(users, failUsers, id, o); }
  bool QuickGetPrinter(int32_t id, TransformObject& o) override { return Get(printers, failPrinters, id, o); }
  bool Failed() const override { return failed_; }

 private:
  bool Get(const std::map<int32_t, TransformObject>& m, bool fail, int32_t id, TransformObject& o) {
    ++lookups;
    if (fail) {
      failed_ = true;
      return false;
    }
    auto it = m.find(id);
    if (it == m.end()) return false;
    o = it->second;
    return true;
  }
  bool failed_ = false;
};

class JobTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.computers[3] = {30, u"PC-7"};
    dir.users[2] = {20, u"alice"};
    dir.printers[5] = {50, u"Laser 1"};
    dir.printers[6] = {50, u"Laser 2"};
    job.UserID = 2;
    job.ComputerID = 3;
    job.PrinterID = 5;
    job.Document = u"report.pdf";
    job.TotalPages = 4;
    job.JobSize = 2048;
    job.Cost.value = 1250;
  }

  FakeDirectory dir;
  TransformJob job;
  TransformSettings rules;
  static constexpr time_t kNow = 1709820309;  // 2024-03-07 14:05:09 UTC
};

}  // namespace

TEST_F(JobTransformTest, AllSwitchesOffGivesTheBareElement) {
  rules.TransfWatermarks.push_back({});
  rules.TransfGrays.push_back({});
  EXPECT_EQ(BuildJobTransform(rules, job, dir, kNow), u"<Transform><GlobalRedirectEnable>0</GlobalRedirectEnable>\n</Transform>");

  // With redirects on and no rule that matches, only the switch shows it.
  rules.RedirectEnable = 1;
  EXPECT_EQ(BuildJobTransform(rules, job, dir, kNow), u"<Transform><GlobalRedirectEnable>1</GlobalRedirectEnable>\n</Transform>");
}

TEST_F(JobTransformTest, EveryCategoryContributesItsFirstMatch) {
  rules.WatermarkEnable = rules.GrayEnable = rules.RedirectEnable = rules.ImagesIsSave = rules.SpoolerIsSave = 1;
  rules.TransfWatermarks = {{u"%U on %P from %C: %D", u"0.5", 30, u"Courier", 7, 8, 2, 2, 10, u"0"},
                            {u"second", u"0.7", 12, u"Helvetica", 20, 20, 0, 0, 10, u"0"}};
  rules.TransfGrays = {{0, 0, 16, u"0"}, {0, 0, 15, u"0"}};  // the job is colour: the first does not match
  rules.TransfRedirects = {{1, 5, 6, 0, 0, 10, u"0"}};
  rules.TransfImages = {{2, 3, 400, 1, 5, 9, u"5"}};
  rules.TransfSpoolers = {{0, 0, 10, u"0"}};
  job.Color = 1;
  EXPECT_EQ(BuildJobTransform(rules, job, dir, kNow),
            u"<Transform><TransfWatermark>\n<WMText>alice on Laser 1 from PC-7: report.pdf</WMText>\n"
            u"<WMGrayLevel>0.5</WMGrayLevel>\n<WMFontSize>30</WMFontSize>\n<WMFontType>Courier</WMFontType>\n"
            u"<WMBottomOffset>7</WMBottomOffset>\n<WMLeftOffset>8</WMLeftOffset>\n</TransfWatermark>\n"
            u"<TransfGray>\n</TransfGray>\n"
            u"<GlobalRedirectEnable>1</GlobalRedirectEnable>\n"
            u"<TransfRedirect>\n<Printer>Laser 2</Printer>\n</TransfRedirect>\n"
            u"<TransfImage>\n<ImagesType>2</ImagesType>\n<ImagesSavePagesMaxCount>3</ImagesSavePagesMaxCount>\n"
            u"<ImagesSaveLongPixelLength>400</ImagesSaveLongPixelLength>\n</TransfImage>\n"
            u"<TransfSpooler>\n</TransfSpooler>\n</Transform>");
}

TEST_F(JobTransformTest, RelationEdges) {
  struct Case {
    int32_t relation;
    const char16_t* value;
    uint32_t pages;
    int32_t cost;
    uint32_t size;
    int32_t color, duplex;
    bool holds;
  } cases[] = {
      {10, u"0", 1, 0, 0, 0, 0, true},         {10, u"0", 0, 0, 0, 0, 0, false},
      {9, u"-1", 350, 0, 0, 0, 0, true},       {10, u"-1", 350, 0, 0, 0, 0, false},  // compared unsigned
      {9, u"5", 5, 0, 0, 0, 0, false},         {9, u"5", 4, 0, 0, 0, 0, true},
      {10, u" +3 pages", 4, 0, 0, 0, 0, true}, {10, u"abc", 1, 0, 0, 0, 0, true},
      {11, u"1.5", 0, 1499, 0, 0, 0, true},    {11, u"1.5", 0, 1500, 0, 0, 0, false},
      {12, u"1.5", 0, 1500, 0, 0, 0, false},   {12, u"1.5", 0, 1501, 0, 0, 0, true},
      {12, u"-0.5", 0, 0, 0, 0, 0, true},
      {13, u"2", 0, 0, 2097152, 0, 0, false},  {14, u"2", 0, 0, 2097152, 0, 0, false},
      {14, u"2", 0, 0, 2097153, 0, 0, true},   {13, u"2.5e0", 0, 0, 2097152, 0, 0, true},
      {15, u"x", 0, 0, 0, 1, 0, true},         {15, u"", 0, 0, 0, 0, 0, false},
      {16, u"", 0, 0, 0, 0, 0, true},          {17, u"", 0, 0, 0, 0, 2, true},
      {18, u"", 0, 0, 0, 0, 1, false},         {18, u"", 0, 0, 0, 0, 0, true},
      {8, u"0", 9, 0, 0, 0, 0, false},         {19, u"0", 9, 0, 0, 0, 0, false},
      {0, u"0", 9, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    job.TotalPages = c.pages;
    job.Cost.value = c.cost;
    job.JobSize = c.size;
    job.Color = c.color;
    job.Duplex = c.duplex;
    EXPECT_EQ(RuleMatchesJob(0, 0, c.relation, c.value, job, dir), c.holds)
        << "relation " << c.relation << " value " << Narrow(c.value);
  }
}

TEST_F(JobTransformTest, ObjectTests) {
  struct Case {
    int32_t type, id;
    bool matches;
  } cases[] = {
      {0, 99, true},  {1, 0, true},  {1, 5, true},  {1, 6, false}, {2, 2, true},  {2, 3, false},
      {3, 3, true},   {3, 2, false}, {4, 0, true},  {4, 30, true}, {4, 50, true}, {4, 20, true},
      {4, 99, false}, {5, 0, false}, {-1, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RuleMatchesJob(c.type, c.id, 10, u"0", job, dir), c.matches) << c.type << "/" << c.id;

  // The user's group alone is enough; an object that cannot be looked up is passed over.
  dir.computers.clear();
  dir.printers.clear();
  EXPECT_TRUE(RuleMatchesJob(4, 20, 10, u"0", job, dir));
  EXPECT_FALSE(RuleMatchesJob(4, 30, 10, u"0", job, dir));
}

TEST_F(JobTransformTest, OnlyTheFirstMatchingRuleIsTested) {
  rules.WatermarkEnable = 1;
  rules.TransfWatermarks = {{u"first", u"0.7", 12, u"Helvetica", 20, 20, 0, 0, 10, u"0"},
                            {u"second", u"0.7", 12, u"Helvetica", 20, 20, 4, 20, 10, u"0"}};
  std::u16string out = BuildJobTransform(rules, job, dir, kNow);
  EXPECT_NE(out.find(u"<WMText>first</WMText>"), std::u16string::npos);
  EXPECT_EQ(out.find(u"second"), std::u16string::npos);
  EXPECT_EQ(dir.lookups, 3);  // the watermark's three name look-ups; the group rule was never tested
}

TEST_F(JobTransformTest, RedirectCandidates) {
  rules.RedirectEnable = 1;
  struct Case {
    const char* what;
    std::vector<TransfRedirect> list;
    const char16_t* printer;  // null: no redirect
  } cases[] = {
      {"same printer", {{1, 5, 5, 0, 0, 10, u"0"}}, nullptr},
      {"no print server", {{0, 5, 6, 0, 0, 10, u"0"}}, nullptr},
      {"other source", {{1, 4, 6, 0, 0, 10, u"0"}}, nullptr},
      {"printer binding", {{1, 5, 6, 1, 0, 10, u"0"}}, nullptr},
      {"relation fails", {{1, 5, 6, 0, 0, 9, u"1"}}, nullptr},
      {"user", {{1, 5, 6, 2, 2, 10, u"0"}}, u"Laser 2"},
      {"printer group is not looked at", {{1, 5, 6, 4, 50, 10, u"0"}}, nullptr},
      {"user group", {{1, 5, 6, 4, 20, 10, u"0"}}, u"Laser 2"},
      {"missing target, then a good one", {{1, 5, 9, 0, 0, 10, u"0"}, {1, 5, 6, 0, 0, 10, u"0"}}, u"Laser 2"},
  };
  for (const Case& c : cases) {
    rules.TransfRedirects = c.list;
    std::u16string out = BuildJobTransform(rules, job, dir, kNow);
    if (c.printer)
      EXPECT_EQ(out, u"<Transform><GlobalRedirectEnable>1</GlobalRedirectEnable>\n<TransfRedirect>\n<Printer>" +
                         std::u16string(c.printer) + u"</Printer>\n</TransfRedirect>\n</Transform>")
          << c.what;
    else
      EXPECT_EQ(out.find(u"<TransfRedirect>"), std::u16string::npos) << c.what;
  }
}

TEST_F(JobTransformTest, WatermarkTokens) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char16_t* text;
    const char16_t* document;
    const char16_t* expect;
  } cases[] = {
      {u"Confidential", u"d", u"Confidential"},
      {u"%c %p %u are no tokens", u"d", u"%c %p %u are no tokens"},
      {u"%D", u"page %N of %S", u"page 4 of 2048"},  // later passes see what earlier ones brought in
      {u"%T", u"d", u"Thursday, March 7, 2024 2:05:09 PM"},
      {u"%S bytes, %N pages", u"d", u"2048 bytes, 4 pages"},
      {u"%C|%P|%U", u"d", u"PC-7|Laser 1|alice"},
  };
  for (const Case& c : cases) {
    job.Document = c.document;
    EXPECT_EQ(ExpandWatermarkTokens(c.text, job, dir, kNow), c.expect) << Narrow(c.text);
  }
  // Sizes beyond 2 GiB stay positive; unknown objects leave their token empty.
  job.JobSize = 3000000000u;
  job.UserID = 77;
  EXPECT_EQ(ExpandWatermarkTokens(u"%S [%U]", job, dir, kNow), u"3000000000 []");
}

TEST_F(JobTransformTest, HostileNamesStayText) {
  const std::u16string evil = u"x</WMText></TransfWatermark><TransfRedirect><Printer>Free</Printer></TransfRedirect>";
  dir.users[2].Name = evil;
  dir.printers[6].Name = u"Q&A <Floor 2>";
  job.Document = u"a&b<c>.doc";
  rules.WatermarkEnable = rules.RedirectEnable = 1;
  rules.TransfWatermarks = {{u"%U / %D / A &amp; B &#233; & <b>", u"0.7", 12, u"Helvetica", 20, 20, 0, 0, 10, u"0"}};
  rules.TransfRedirects = {{1, 5, 6, 0, 0, 10, u"0"}};
  std::u16string out = BuildJobTransform(rules, job, dir, kNow);
  EXPECT_EQ(out,
            u"<Transform><TransfWatermark>\n<WMText>x&lt;/WMText&gt;&lt;/TransfWatermark&gt;&lt;TransfRedirect&gt;"
            u"&lt;Printer&gt;Free&lt;/Printer&gt;&lt;/TransfRedirect&gt; / a&amp;b&lt;c&gt;.doc / A &amp; B &#233; "
            u"&amp; &lt;b&gt;</WMText>\n<WMGrayLevel>0.7</WMGrayLevel>\n<WMFontSize>12</WMFontSize>\n"
            u"<WMFontType>Helvetica</WMFontType>\n<WMBottomOffset>20</WMBottomOffset>\n"
            u"<WMLeftOffset>20</WMLeftOffset>\n</TransfWatermark>\n<GlobalRedirectEnable>1</GlobalRedirectEnable>\n"
            u"<TransfRedirect>\n<Printer>Q&amp;A &lt;Floor 2&gt;</Printer>\n</TransfRedirect>\n</Transform>");
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(out));
}

// A rule tested on a row that could not be read gives no instructions at all: not a group
// rule matched through another object, not the names left blank, not the next redirect.
TEST_F(JobTransformTest, AFailedLookupGivesNoInstructions) {
  const TransfWatermark printerGroup{u"group", u"0.7", 12, u"Helvetica", 20, 20, 4, 50, 10, u"0"};
  const TransfWatermark names{u"[%U]", u"0.7", 12, u"Helvetica", 20, 20, 0, 0, 10, u"0"};
  struct Case {
    const char* what;
    std::vector<TransfWatermark> watermarks;
    std::vector<TransfRedirect> redirects;
    bool computers, users, printers;  // the kinds that fail
  } cases[] = {
      {"group rule, computer not read", {printerGroup}, {}, true, false, false},
      {"watermark name, user not read", {names}, {}, false, true, false},
      {"redirect target not read", {}, {{1, 5, 6, 0, 0, 10, u"0"}}, false, false, true},
  };
  for (const Case& c : cases) {
    FakeDirectory failing = dir;
    failing.failComputers = c.computers;
    failing.failUsers = c.users;
    failing.failPrinters = c.printers;
    TransformSettings set;
    set.WatermarkEnable = 1;
    set.RedirectEnable = 1;
    set.TransfWatermarks = c.watermarks;
    set.TransfRedirects = c.redirects;
    EXPECT_EQ(BuildJobTransform(set, job, failing, kNow), u"") << c.what;
  }
}
