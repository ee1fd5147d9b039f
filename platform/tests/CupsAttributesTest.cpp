// How the scheduler's IPP keywords and states read as paper codes and status bits.
#include "platform/spooler/CupsAttributes.h"

#include "platform/spooler/PrinterStatusBits.h"

#include <gtest/gtest.h>

namespace {

TEST(CupsAttributesTest, MediaNamesGiveTheirPaperCodeAndSize) {
  struct Case {
    const char* media;
    int16_t paper, width, length;
  } cases[] = {
      {"iso_a4_210x297mm", DMPAPER_A4, 2100, 2970},
      {"na_letter_8.5x11in", DMPAPER_LETTER, 2159, 2794},
      {"na_legal_8.5x14in", DMPAPER_LEGAL, 2159, 3556},
      {"iso_a3_297x420mm", DMPAPER_A3, 2970, 4200},
      {"iso_a5_148x210mm", DMPAPER_A5, 1480, 2100},
      {"na_ledger_11x17in", 3, 2794, 4318},
      {"iso_dl_110x220mm", 27, 1100, 2200},
      {"A4", DMPAPER_A4, 2100, 2970},
      {"letter", DMPAPER_LETTER, 2159, 2794},
      {"custom_foo_100x150mm", DMPAPER_USER, 1000, 1500},
      {"oe_photo-l_3.5x5in", DMPAPER_USER, 889, 1270},
  };
  for (const Case& c : cases) {
    DEVMODEW dev;
    ASSERT_TRUE(MediaToDevmode(c.media, dev)) << c.media;
    EXPECT_EQ(c.paper, dev.dmPaperSize) << c.media;
    EXPECT_EQ(c.width, dev.dmPaperWidth) << c.media;
    EXPECT_EQ(c.length, dev.dmPaperLength) << c.media;
    EXPECT_EQ(DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH, dev.dmFields) << c.media;
  }
  for (const char* none : {"", "auto", "iso_a4", "iso_a4_210x297", "x_0x297mm", "x_210y297mm", "x_99999x1mm"}) {
    DEVMODEW dev;
    EXPECT_FALSE(MediaToDevmode(none, dev)) << none;
    EXPECT_EQ(0u, dev.dmFields) << none;
  }
}

TEST(CupsAttributesTest, JobStatesAndReasons) {
  using R = std::vector<std::string>;
  EXPECT_EQ(0u, JobStatusFromIpp(kIppJobPending, {}, {}));
  EXPECT_EQ(JOB_STATUS_PAUSED, JobStatusFromIpp(kIppJobHeld, R{"job-hold-until-specified"}, {}));
  EXPECT_EQ(JOB_STATUS_PAUSED | JOB_STATUS_SPOOLING, JobStatusFromIpp(kIppJobHeld, R{"job-incoming"}, {}));
  EXPECT_EQ(JOB_STATUS_PRINTING, JobStatusFromIpp(kIppJobProcessing, R{"job-printing"}, {}));
  EXPECT_EQ(JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR,
            JobStatusFromIpp(kIppJobProcessing, {}, R{"media-empty-error"}));
  EXPECT_EQ(JOB_STATUS_PRINTING | JOB_STATUS_OFFLINE, JobStatusFromIpp(kIppJobProcessing, {}, R{"offline-report"}));
  // The printer's reasons concern only the job it prints.
  EXPECT_EQ(JOB_STATUS_PAUSED, JobStatusFromIpp(kIppJobHeld, {}, R{"media-empty-error"}));
  EXPECT_EQ(JOB_STATUS_PRINTING | JOB_STATUS_BLOCKED_DEVQ, JobStatusFromIpp(kIppJobStopped, R{"printer-stopped"}, {}));
  EXPECT_EQ(JOB_STATUS_PRINTING | JOB_STATUS_DELETING,
            JobStatusFromIpp(kIppJobProcessing, R{"processing-to-stop-point"}, {}));
  EXPECT_EQ(JOB_STATUS_DELETED, JobStatusFromIpp(kIppJobCanceled, R{"job-canceled-by-user"}, {}));
  EXPECT_EQ(JOB_STATUS_ERROR | JOB_STATUS_DELETED, JobStatusFromIpp(kIppJobAborted, {}, {}));
  EXPECT_EQ(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, JobStatusFromIpp(kIppJobCompleted, R{"job-completed-successfully"}, {}));
}

TEST(CupsAttributesTest, PrinterStatesAndReasons) {
  using R = std::vector<std::string>;
  EXPECT_EQ(0u, PrinterStatusFromIpp(kIppPrinterIdle, R{"none"}));
  EXPECT_EQ(PRINTER_STATUS_PRINTING, PrinterStatusFromIpp(kIppPrinterProcessing, {}));
  EXPECT_EQ(PRINTER_STATUS_PAUSED, PrinterStatusFromIpp(kIppPrinterStopped, R{"paused"}));
  EXPECT_EQ(PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, PrinterStatusFromIpp(kIppPrinterIdle, R{"media-empty-error"}));
  EXPECT_EQ(PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_TONER_LOW,
            PrinterStatusFromIpp(kIppPrinterIdle, R{"media-jam", "toner-low-report"}));
  EXPECT_EQ(PRINTER_STATUS_DOOR_OPEN | PRINTER_STATUS_OFFLINE,
            PrinterStatusFromIpp(kIppPrinterIdle, R{"cover-open-warning", "offline-report"}));
  EXPECT_EQ(PRINTER_STATUS_NO_TONER, PrinterStatusFromIpp(kIppPrinterIdle, R{"marker-supply-empty-warning"}));
  EXPECT_EQ(PRINTER_STATUS_ERROR, PrinterStatusFromIpp(kIppPrinterIdle, R{"other-error"}));
  EXPECT_EQ(0u, PrinterStatusFromIpp(kIppPrinterIdle, R{"cups-something-new"}));
}

TEST(CupsAttributesTest, Keywords) {
  EXPECT_EQ(DMDUP_SIMPLEX, DuplexFromSides("one-sided"));
  EXPECT_EQ(DMDUP_VERTICAL, DuplexFromSides("two-sided-long-edge"));
  EXPECT_EQ(DMDUP_HORIZONTAL, DuplexFromSides("two-sided-short-edge"));
  EXPECT_EQ(0, DuplexFromSides("sideways"));
  EXPECT_EQ(DMCOLOR_MONOCHROME, ColorFromColorMode("monochrome"));
  EXPECT_EQ(DMCOLOR_COLOR, ColorFromColorMode("color"));
  EXPECT_EQ(0, ColorFromColorMode("auto"));
  EXPECT_EQ(u"RAW", DatatypeFromFormat("application/vnd.cups-raw"));
  EXPECT_EQ(u"RAW", DatatypeFromFormat("application/octet-stream"));
  EXPECT_EQ(u"TEXT", DatatypeFromFormat("text/plain;charset=utf-8"));
  EXPECT_EQ(u"application/pdf", DatatypeFromFormat("application/pdf"));
  EXPECT_TRUE(IsCupsQueueName("Office_2"));
  for (const char* bad : {"", "a b", "a/b", "a#b", "a?b", "a\\b", "tab\there"}) EXPECT_FALSE(IsCupsQueueName(bad)) << bad;
  EXPECT_FALSE(IsCupsQueueName(std::string(128, 'q')));
}

}  // namespace
