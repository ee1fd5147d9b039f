#include "deskutil/JobDescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Local time in a zone with daylight saving, whatever the machine's zone.
class JobDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

// The text of the one element of that name.
std::u16string Element(const std::u16string& xml, const std::u16string& name) {
  std::u16string open = u"<" + name + u">", close = u"</" + name + u">";
  size_t start = xml.find(open);
  if (start == std::u16string::npos) return u"(missing)";
  start += open.size();
  return xml.substr(start, xml.find(close, start) - start);
}

}  // namespace

TEST_F(JobDescriptionTest, WholeDocumentOfAFullRecord) {
  SpoolJobRecord job;
  job.jobId = 42;
  job.printerName = u"HP & Co";
  job.machineName = u"\\\\WS07";
  job.userName = u"anna";
  job.document = u"Report <Q1>.docx";
  job.notifyName = u"anna";
  job.datatype = u"RAW";
  job.printProcessor = u"winprint";
  job.parameters = u"";
  job.driverName = u"PCL6 \"Universal\"";
  job.statusText = std::nullopt;
  job.status = 0x80000010u;  // status bits are written signed
  job.priority = 1;
  job.position = 3;
  job.startTime = 0;
  job.untilTime = 1439;
  job.totalPages = 12;
  job.size = 123456;
  job.submitted = 1720357509;  // 2024-07-07 13:05:09 UTC, summer time in Berlin
  job.time = 2500;
  job.pagesPrinted = 4;
  job.devMode = JobDevMode{};
  job.devMode->paperSize = 9;
  job.devMode->color = 2;
  job.devMode->copies = 3;

  std::u16string xml, guid = u"stale";
  BuildJobDescriptionXml(xml, job, guid);
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(xml,
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process30><Id>" + guid +
                u"</Id><JobId>42</JobId><PrinterName>HP &amp; Co</PrinterName><MachineName>\\\\WS07</MachineName>"
                u"<UserName>anna</UserName><Document>Report &lt;Q1&gt;.docx</Document><NotifyName>anna</NotifyName>"
                u"<Datatype>RAW</Datatype><PrintProcessor>winprint</PrintProcessor><Parameters></Parameters>"
                u"<DriverName>PCL6 &quot;Universal&quot;</DriverName><pStatus></pStatus><Status>-2147483632</Status>"
                u"<Priority>1</Priority><Position>3</Position><StartTime>0</StartTime><UntilTime>1439</UntilTime>"
                u"<TotalPages>12</TotalPages><Paper>9</Paper><Size>123456</Size><PaperLength>0</PaperLength>"
                u"<PaperWidth>0</PaperWidth><Submitted>2024-07-07 15:05:09.000</Submitted><Time>2500</Time>"
                u"<PagesPrinted>4</PagesPrinted><Color>2</Color><Duplex>1</Duplex><Copies>3</Copies>"
                u"<Info><JobGUID>" +
                guid + u"</JobGUID><Images></Images></Info></process30>");
}

TEST_F(JobDescriptionTest, DefaultsCutsAndIdentifiers) {
  SpoolJobRecord job;  // no device mode, no texts
  job.document = std::u16string(120, u'd');
  job.submitted = 1704067200;  // 2024-01-01 00:00:00 UTC, winter time
  std::u16string xml, guid;
  BuildJobDescriptionXml(xml, job, guid);

  struct Case {
    const char16_t* element;
    std::u16string text;
  } cases[] = {
      {u"Paper", u"1"},        {u"PaperLength", u"0"},  {u"PaperWidth", u"0"},
      {u"Color", u"1"},        {u"Duplex", u"1"},       {u"Copies", u"1"},
      {u"PrinterName", u""},   {u"UserName", u""},      {u"pStatus", u""},
      {u"Id", guid},           {u"JobGUID", guid},      {u"Submitted", u"2024-01-01 01:00:00.000"},
      {u"Document", std::u16string(96, u'd') + u"..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Element(xml, c.element), c.text) << testing::PrintToString(std::u16string(c.element));

  for (char16_t c : guid) EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  std::u16string again;
  BuildJobDescriptionXml(xml, job, again);
  EXPECT_NE(again, guid);
}

TEST_F(JobDescriptionTest, DeviceModeFieldsNotSetKeepTheirDefaults) {
  SpoolJobRecord job;
  job.devMode = JobDevMode{};
  job.devMode->paperLength = 2970;
  job.devMode->paperWidth = 2100;
  job.devMode->duplex = 2;
  std::u16string xml, guid;
  BuildJobDescriptionXml(xml, job, guid);
  EXPECT_EQ(Element(xml, u"Paper"), u"1");
  EXPECT_EQ(Element(xml, u"PaperLength"), u"2970");
  EXPECT_EQ(Element(xml, u"PaperWidth"), u"2100");
  EXPECT_EQ(Element(xml, u"Color"), u"1");
  EXPECT_EQ(Element(xml, u"Duplex"), u"2");
  EXPECT_EQ(Element(xml, u"Copies"), u"1");
}

// A long escaped name of any length is written whole: there is no fixed buffer to overflow.
TEST_F(JobDescriptionTest, LongTextsAreWrittenWhole) {
  SpoolJobRecord job;
  job.printerName = std::u16string(20000, u'&');
  std::u16string xml, guid;
  BuildJobDescriptionXml(xml, job, guid);
  EXPECT_EQ(Element(xml, u"PrinterName").size(), 100000u);
  EXPECT_TRUE(xml.ends_with(u"</process30>"));
}
