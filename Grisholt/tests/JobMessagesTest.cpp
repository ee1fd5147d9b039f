#include "Grisholt/JobMessages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "Grisholt/tests/ConnectorTestSupport.h"
#include "common/LogWriter.h"
#include "xml/XmlDocument.h"

namespace {

class JobMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One hour east of UTC, no daylight saving.
    const char* tz = getenv("TZ");
    if (tz) savedTz_ = tz, hadTz_ = true;
    setenv("TZ", "XXX-1", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static JobMessageFields Job() {
    JobMessageFields job;
    job.JobGUID = u"5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B";
    job.JobId = 12;
    job.PrinterName = u"Laser1";
    job.MachineName = u"\\\\PC1";
    job.UserName = u"OFFICE\\alice";
    job.Document = u"report.pdf";
    job.Datatype = u"RAW";
    job.TotalPages = 3;
    job.Copies = 2;
    job.Paper = 9;
    job.Size = 4096;
    job.Submitted = {2024, 3, 4, 7, 23, 30, 5, 0};
    job.Color = 2;
    job.Duplex = 2;
    return job;
  }
  ConnectorEnvironment env_;
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(JobMessagesTest, ProcessDocumentGolden) {
  EXPECT_EQ(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process30><JobId>12</JobId><PrinterName>Laser1</PrinterName>"
      u"<MachineName>\\\\PC1</MachineName><UserName>OFFICE\\alice</UserName><Document>report.pdf</Document>"
      u"<NotifyName></NotifyName><Datatype>RAW</Datatype><PrintProcessor></PrintProcessor><Parameters></Parameters>"
      u"<DriverName></DriverName><pStatus></pStatus><Status>0</Status><Priority>0</Priority><Position>0</Position>"
      u"<StartTime>0</StartTime><UntilTime>0</UntilTime><TotalPages>6</TotalPages><Paper>9</Paper>"
      u"<Size>4096</Size><PaperLength>0</PaperLength><PaperWidth>0</PaperWidth>"
      u"<Submitted>2024-03-08 00:30:05.000</Submitted><Time>0</Time><PagesPrinted>0</PagesPrinted><Color>2</Color>"
      u"<Duplex>2</Duplex><Copies>2</Copies><Info><JobGUID>5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B</JobGUID>"
      u"<Images></Images></Info><PrinterError>0</PrinterError><PrinterErrorText></PrinterErrorText></process30>",
      BuildProcessXml(Job()));
  EXPECT_EQ(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><job_status><JobGUID>5F1C2A3B-0D4E-4F60-9A7B-8C9D0E1F2A3B"
      u"</JobGUID></job_status>",
      BuildStatusJobXml(Job()));
}

TEST_F(JobMessagesTest, HostileNamesStayWellFormed) {
  JobMessageFields job = Job();
  job.Document = u"a&b<c>";
  job.UserName = u"\"bob\" </UserName><x>";
  job.PrinterName = u"P'1";
  job.PrinterError = 5;
  job.PrinterErrorText = u"jam & <stop>";
  job.TotalPages = 0;
  job.Copies = 0;
  job.Size = 3000000000u;
  const std::u16string xml = BuildProcessXml(job);
  CXmlDocument doc;
  ASSERT_TRUE(doc.ParseText(xml));
  ASSERT_TRUE(doc.IsDocumentValid());
  std::u16string text;
  for (auto [name, value] : {std::pair{u"Document", u"a&b<c>"}, std::pair{u"UserName", u"\"bob\" </UserName><x>"},
                             std::pair{u"PrinterName", u"P'1"}, std::pair{u"PrinterErrorText", u"jam & <stop>"},
                             std::pair{u"TotalPages", u"1"}, std::pair{u"Copies", u"1"},
                             std::pair{u"PrinterError", u"1"}, std::pair{u"Size", u"-1294967296"}}) {
    ASSERT_EQ(1, XmlGetElementText(doc, name, text));
    EXPECT_EQ(std::u16string(value), text);
  }
  EXPECT_NE(std::u16string::npos, xml.find(u"<Document>a&amp;b&lt;c&gt;</Document>"));
}

// Pages times copies as the server must see them: past 2^32 the whole product, never what a
// 32-bit product wraps to (131,064 pages here, a count the server would believe and charge).
TEST_F(JobMessagesTest, PagesTimesCopiesNeverWrap) {
  struct Case {
    uint32_t pages;
    int32_t copies;
    const char16_t* total;
  };
  for (const Case& c : {Case{131080, 32767, u"4295098360"}, Case{0xFFFFFFFFu, 32767, u"140733193355265"},
                        Case{65536, 65536, u"4294967296"}, Case{7, 0, u"1"}, Case{3, -2, u"-6"}}) {
    JobMessageFields job = Job();
    job.TotalPages = c.pages;
    job.Copies = c.copies;
    CXmlDocument doc;
    ASSERT_TRUE(doc.ParseText(BuildProcessXml(job)));
    std::u16string text;
    ASSERT_EQ(1, XmlGetElementText(doc, u"TotalPages", text));
    EXPECT_EQ(std::u16string(c.total), text) << c.pages << " x " << c.copies;
  }
}

TEST_F(JobMessagesTest, PrintLogFields) {
  JobMessageFields job = Job();
  job.Document = std::u16string(150, u'd');
  EXPECT_EQ(u"Laser1\tOFFICE\\alice\t\\\\PC1\t3\tA4 Sheet\t4096\t2\tColor\tDuplex\t" + std::u16string(96, u'd') +
                u"...\t",
            BuildJobLogLine(job));
  job.Document = u"a&b<c>";
  job.Color = 0;
  job.Duplex = 1;
  job.Paper = 43;
  job.PrinterError = 1;
  job.PrinterErrorText = u"offline";
  EXPECT_EQ(u"Laser1\tOFFICE\\alice\t\\\\PC1\t3\tCustom\t4096\t2\tMonochrome\tSimlpex\ta&b<c>\tPrinter Error - offline\t",
            BuildJobLogLine(job));
  job.Document = std::u16string(100, u'e');
  job.Duplex = 0;
  EXPECT_NE(std::u16string::npos, BuildJobLogLine(job).find(u"\tDuplex\t" + std::u16string(100, u'e') + u"\t"));
}

TEST_F(JobMessagesTest, ErrorAnswers) {
  const std::string logs = env_ / "logs";
  std::filesystem::create_directory(logs);
  ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", std::u16string(logs.begin(), logs.end())));
  EXPECT_EQ(1, CheckHostError(u"<velmo30><error id=\"10111\" explain=\"Unauthorized access\" details=\"\"></error></velmo30>"));
  EXPECT_EQ(0, CheckHostError(u"<velmo30><error id=\"10111\"></error></velmo30>"));
  EXPECT_EQ(0, CheckHostError(u"<velmo30><result>ok</result></velmo30>"));
  EXPECT_EQ(0, CheckHostError(u"not xml"));
  std::vector<std::u16string> lines;
  CLogWriter().ReadEventLines(lines, time(nullptr));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"\tHost Error\tCode: 10111\tUnauthorized access"));
}

}  // namespace
