#include "Kestrum/DbWeb30/PrinterStatusText.h"

#include "common/INIFile.h"

#include <gtest/gtest.h>

namespace {

struct StatusCase {
  int32_t status;
  int32_t second;
  std::u16string text;
};

class PrinterStatusTextTest : public ::testing::Test {
 protected:
  CINIFile empty_;
};

TEST_F(PrinterStatusTextTest, SpoolerWords) {
  const StatusCase cases[] = {
      {0, 0, u"Ok"},
      {0x1, 0, u"Ok"},        // paused
      {0x20000, 0, u"Ok"},    // toner low
      {0x80, 0, u"Error - Offline"},
      {0x82, 0x2, u"Error - Status error, Offline, Job Error"},
      {0x400000, 0x200, u"Error - Door open, Job Error - blocked"},
      {0, 0x40, u"Error - Job Error - paper out"},
      {0x6418DA, 0x262,
       u"Error - Status error, Paper jam, Paper out, Paper problem, Output bin fill, Not available, "
       u"Status no toner, Out of memory, Offline, Door open, Job Error, Job Error - offline, "
       u"Job Error - paper out, Job Error - blocked"},
      {10001, -1, u"Ready (Online) - 10001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSpoolerPrinterStatus(empty_, u"en", c.status, c.second), c.text) << c.status << " " << c.second;
  }
}

TEST_F(PrinterStatusTextTest, NetworkWords) {
  const StatusCase cases[] = {
      {0, 0, u"Not available"}, {1, 0, u"Ok"},       {1, 2, u"No Paper"},
      {3, 0, u"Idle"},          {3, 5, u"Idle, Low Paper, Low Toner"},
      {0, 2, u"Not available"}, {4, 0x8000, u"Printing"},
      {7, 0, u""},              {-3, 0, u""},      {2, 0, u"Unknown"},
      {5, 0x4040, u"Warmup, Offline, Overdue Prevent Maint"},
      {10001, -1, u"Ready (Online) - 10001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSnmpPrinterStatus(empty_, u"en", c.status, c.second), c.text) << c.status << " " << c.second;
  }
}

TEST_F(PrinterStatusTextTest, InErrorJudgement) {
  EXPECT_FALSE(IsPrinterInError(0, 0));
  EXPECT_FALSE(IsPrinterInError(0x1 | 0x20000 | 0x400 | 0x1000000, 0x1 | 0x10));
  EXPECT_TRUE(IsPrinterInError(0x8, 0));
  EXPECT_TRUE(IsPrinterInError(0, 0x200));
  EXPECT_FALSE(IsPrinterInError(10001, -1));
  EXPECT_FALSE(IsPrinterInError(10000, -1));
  EXPECT_FALSE(IsPrinterInError(10999, -1));
  EXPECT_TRUE(IsPrinterInError(40010, -1));
  EXPECT_TRUE(IsPrinterInError(9999, -1));
}

TEST_F(PrinterStatusTextTest, TranslatedTextsAndApostrophes) {
  CINIFile table;
  ASSERT_TRUE(table.Parse(std::string_view("[de]\r\nerror=Fehler\r\nSTATUS_PAPER_JAM=Papierstau\r\n"
                                           "[fr]\r\nok=C'est bon\r\n"),
                          TextEncoding::Utf8));
  EXPECT_EQ(FormatSpoolerPrinterStatus(table, u"de", 0x8, 0), u"Fehler - Papierstau");
  EXPECT_EQ(FormatSnmpPrinterStatus(table, u"fr", 1, 0), u"<![CDATA[C'est bon]]>");
}

}  // namespace
