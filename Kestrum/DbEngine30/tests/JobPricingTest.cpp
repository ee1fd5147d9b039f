#include "Kestrum/DbEngine30/JobPricing.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

TEST(JobPricingTest, PageCountAtIntake) {
  const struct {
    int32_t total, printed, counted;
  } cases[] = {{10, 3, 10}, {0, 12, 12}, {350, 0, 350}, {351, 0, 351}, {0, 400, 400}, {-4, 0, -4}, {0, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(IntakePageCount(c.total, c.printed), c.counted) << c.total << "/" << c.printed;
  // A count no job has is refused, never taken as another; the ceiling itself is a count.
  const struct {
    int64_t pages;
    bool believed;
  } counts[] = {{0, true}, {400, true}, {kMaxJobPages, true}, {kMaxJobPages + 1, false}, {-1, false}};
  for (const auto& c : counts) EXPECT_EQ(BelievablePageCount(c.pages), c.believed) << c.pages;
  // A recount of the document counts every copy, as the connector's count does, without a wrap.
  EXPECT_EQ(RecountedJobPages(8, 50), 400);
  EXPECT_EQ(RecountedJobPages(8, 0), 8);
  EXPECT_FALSE(BelievablePageCount(RecountedJobPages(INT32_MAX, static_cast<int32_t>(kMaxJobCopies))));
  EXPECT_FALSE(BelievablePageCount(RecountedJobPages(65536, 65536)));  // 2^32: 0 if it wrapped
  // Copies from 1 to the ceiling; a device mode without them asks for one.
  const struct {
    int64_t copies;
    bool believed;
  } copies[] = {{1, true}, {9999, true}, {kMaxJobCopies, true}, {kMaxJobCopies + 1, false}, {40000, false},
                {0, false}, {-1, false}};
  for (const auto& c : copies) EXPECT_EQ(BelievableCopies(c.copies), c.believed) << c.copies;
  JobDeviceMode mode;
  mode.dmCopies = 40000;
  EXPECT_EQ(JobCopies(mode), 1);
  mode.dmFields = JobDeviceMode::kCopies;
  EXPECT_EQ(JobCopies(mode), 40000);
}

TEST(JobPricingTest, ModeAmountsAndRounding) {
  // price, pages, duplex, discount -> amount
  EXPECT_EQ(DiscountedAmount(CAmount{80}, 7, 1, 25), 420);
  EXPECT_EQ(DiscountedAmount(CAmount{80}, 7, 0, 25), 560);
  EXPECT_EQ(DiscountedAmount(CAmount{7}, 3, 1, 25), 16);  // the 5.25 discount truncates
  EXPECT_EQ(DiscountedAmount(CAmount{0}, 350, 1, 25), 0);
  // No 32-bit wrap: 3000 units a page for 350 pages, less 25 %.
  EXPECT_EQ(DiscountedAmount(CAmount{3000000}, 350, 1, 25), int64_t{787500000});
  EXPECT_EQ(SaturatedAmount(int64_t{5000000000}).value, int64_t{5000000000});
  EXPECT_EQ(SaturatedAmount(-5).value, -5);
  // Past 32 bits exact; past 64 bits saturated, a cost that cannot be stored, never wrapped.
  EXPECT_EQ(AmountProduct(CAmount{3000}, 1000000), int64_t{3000000000});
  EXPECT_EQ(AmountProduct(CAmount{INT64_MAX / 2}, 3), INT64_MAX);
  EXPECT_EQ(AmountProduct(CAmount{INT64_MIN / 2}, 3), INT64_MIN);
  EXPECT_FALSE(AmountStorable(AmountProduct(CAmount{2'000'000'000'000}, 1000000)));
  EXPECT_EQ(DiscountedAmount(CAmount{INT64_MAX / 2}, 350, 1, 25), INT64_MAX);
  EXPECT_EQ(LengthCost(INT64_MAX, 1000.0f).value, INT64_MAX);

  EXPECT_EQ(LengthCost(1200, 0.2794f).value, 335);  // 335.28
  EXPECT_EQ(LengthCost(1000, 0.2794f).value, 279);  // 279.4
  EXPECT_EQ(LengthCost(1000, 0.2796f).value, 280);  // 279.6 rounds up
  EXPECT_EQ(AreaCostBySize(80, 0.21f, 0.297f).value, 80);
  EXPECT_EQ(AreaCostBySize(80, 0.42f, 0.297f).value, 160);
  EXPECT_EQ(AreaCostByMm2(80, 210.0f * 297.0f).value, 80);
  EXPECT_EQ(AreaCostByMm2(80, 0.0f).value, 0);
}

TEST(JobPricingTest, PaperSizeTexts) {
  float w = 0, h = 0, l = 0;
  EXPECT_TRUE(PaperLengthMm(u"215.90 x 279.40", l));
  EXPECT_FLOAT_EQ(l, 279.4f);
  EXPECT_FALSE(PaperLengthMm(u"", l));
  EXPECT_FALSE(PaperLengthMm(u"215.90 x 0", l));
  EXPECT_FALSE(PaperLengthMm(u"1 x 2 x 3", l));
  EXPECT_FALSE(PaperLengthMm(u"215.90 X 279.40", l));
  EXPECT_TRUE(PaperSizeMm(u"0.5 x 297", w, h));
  EXPECT_FLOAT_EQ(w * h, 148.5f);
  EXPECT_FALSE(PaperSizeMm(u"abc x 297", w, h));
  // Intake's reading wants whole numbers above 0 and keeps the decimals.
  EXPECT_FALSE(PaperSizeMmWhole(u"0.5 x 297", w, h));
  EXPECT_TRUE(PaperSizeMmWhole(u"210.50 x 297.25", w, h));
  EXPECT_FLOAT_EQ(w, 210.5f);
  EXPECT_FLOAT_EQ(h, 297.25f);
}

namespace {

// An SQLite database made from the shipped script (77 paper types: PaperID 9 is A4 with id 9,
// PaperID 8 A3 of 297 x 420 with id 8, PaperID 0 "Custom" with id 100) and default settings.
class JobPricingEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
    engine_->LoadSettings();
  }
  EntryRecord Price(const PrinterRecord& printer, const JobDeviceMode& dm, int32_t pages, int32_t printerId = 3) {
    EntryRecord entry;
    paper_.Name = u"stale";
    engine_->CalculateJobCost(printer, printerId, ToJobDeviceMode(dm), pages, 0, entry, paper_);
    return entry;
  }
  static JobDeviceMode Mode(bool color, bool duplex, uint32_t fields = 0, int16_t paperSize = 0) {
    JobDeviceMode dm;
    dm.dmColor = color ? 2 : 1;
    dm.dmDuplex = duplex ? 2 : 1;
    dm.dmFields = fields;
    dm.dmPaperSize = paperSize;
    return dm;
  }
  static PrinterRecord Printer(int32_t pct) {
    PrinterRecord p;
    p.pct = pct;
    return p;
  }
  std::unique_ptr<CDbEngine> engine_;
  PaperTypeRecord paper_;  // the paper type the last Price found
};

}  // namespace

TEST_F(JobPricingEngineTest, PerPageWithDefaultPrices) {
  const struct {
    bool color, duplex;
    int32_t cost;
  } cases[] = {{false, false, 800}, {true, false, 2000}, {false, true, 1200}, {true, true, 3000}};
  for (const auto& c : cases) {
    const EntryRecord e = Price(Printer(0), Mode(c.color, c.duplex), 10);
    EXPECT_EQ(e.Cost.value, c.cost) << c.color << c.duplex;
    EXPECT_EQ(e.Color, c.color ? 1 : 0);
    EXPECT_EQ(e.Duplex, c.duplex ? 1 : 0);
    EXPECT_EQ(e.PaperTypeID, 0);
    EXPECT_EQ(paper_.Name, u"");
    EXPECT_EQ(e.Copies, 1);
  }
}

TEST_F(JobPricingEngineTest, PerPagePaperTypeAndPaperCost) {
  ASSERT_TRUE(engine_->ChangePaperType(9, u"A4 Sheet", u"210 x 297 mm", 9, CAmount{30}, CAmount{150}, CAmount{0},
                                       CAmount{-1}));
  const JobDeviceMode a4 = Mode(false, false, JobDeviceMode::kPaperSize | JobDeviceMode::kCopies, 9);
  // The paper type's prices where they are not 0; the settings' elsewhere; negative counts.
  EntryRecord e = Price(Printer(0), a4, 10);
  EXPECT_EQ(e.PaperTypeID, 9);
  EXPECT_EQ(paper_.Name, u"A4 Sheet");
  EXPECT_EQ(e.Copies, 1);
  EXPECT_EQ(e.Cost.value, 300);
  EXPECT_EQ(Price(Printer(0), Mode(false, true, JobDeviceMode::kPaperSize, 9), 10).Cost.value, 1200);
  EXPECT_EQ(Price(Printer(0), Mode(true, true, JobDeviceMode::kPaperSize, 9), 10).Cost.value, -10);

  // A paper cost row of the printer wins; its 0 colour price leaves the settings' price, not
  // the paper type's.
  PaperCostRecord cost;
  cost.PrinterID = 3;
  cost.PaperID = 9;
  cost.GrayCost = CAmount{45};
  cost.ColorCost = CAmount{0};
  uint32_t costId = 0;
  ASSERT_TRUE(engine_->AddNewPaperCost(cost, costId));
  EXPECT_EQ(Price(Printer(0), a4, 10).Cost.value, 450);
  EXPECT_EQ(Price(Printer(0), Mode(true, false, JobDeviceMode::kPaperSize, 9), 10).Cost.value, 2000);
  // Another printer has no paper cost row.
  EXPECT_EQ(Price(Printer(0), a4, 10, 4).Cost.value, 300);

  // An unknown paper number takes the paper type of number 0.
  e = Price(Printer(0), Mode(false, false, JobDeviceMode::kPaperSize, 500), 2);
  EXPECT_EQ(e.PaperTypeID, 100);
  EXPECT_EQ(paper_.Name, u"Custom");
  EXPECT_EQ(e.Cost.value, 160);

  JobDeviceMode copies = a4;
  copies.dmCopies = 4;
  EXPECT_EQ(Price(Printer(0), copies, 10).Copies, 4);
  copies.dmFields = JobDeviceMode::kPaperSize;
  EXPECT_EQ(Price(Printer(0), copies, 10).Copies, 1);
}

TEST_F(JobPricingEngineTest, PerSheetAreaAndLength) {
  PrinterRecord sheet = Printer(kPricePerSheet);
  sheet.pcsgc = CAmount{80};
  EntryRecord e = Price(sheet, Mode(false, true), 7);
  EXPECT_EQ(e.Cost.value, 420);
  EXPECT_EQ(e.PaperTypeID, kNoPaperTypeId);
  sheet.pcsgc = CAmount{7};
  EXPECT_EQ(Price(sheet, Mode(false, true, JobDeviceMode::kPaperSize, 9), 3).Cost.value, 16);
  EXPECT_EQ(Price(sheet, Mode(false, true, JobDeviceMode::kPaperSize, 9), 3).PaperTypeID, 9);

  PrinterRecord area = Printer(kPricePerArea);
  area.pcqgc = CAmount{80};
  e = Price(area, Mode(false, false, JobDeviceMode::kPaperSize, 9), 1);
  EXPECT_EQ(e.Cost.value, 80);
  EXPECT_EQ(e.PaperTypeID, 9);
  ASSERT_TRUE(engine_->ChangePaperType(9, u"A4 Sheet", u"", 9, CAmount{}, CAmount{}, CAmount{}, CAmount{}));
  e = Price(area, Mode(false, false, JobDeviceMode::kPaperSize, 8), 1);  // A3
  EXPECT_EQ(e.Cost.value, 160);
  EXPECT_EQ(e.PaperTypeID, 8);
  EXPECT_EQ(paper_.Name, u"A3 sheet");
  // Without a paper type: the driver's width and length, else A4.
  JobDeviceMode drawn = Mode(false, false, JobDeviceMode::kPaperWidth | JobDeviceMode::kPaperLength);
  drawn.dmPaperWidth = 4200;
  drawn.dmPaperLength = 2970;
  EXPECT_EQ(Price(area, drawn, 1).Cost.value, 160);
  EXPECT_EQ(Price(area, drawn, 1).PaperTypeID, kNoPaperTypeId);
  EXPECT_EQ(paper_.Name, u"");
  EXPECT_EQ(Price(area, Mode(false, false), 1).Cost.value, 80);
  area.pcqcc = CAmount{200};
  area.pcqdd = 25;
  EXPECT_EQ(Price(area, Mode(true, true), 2).Cost.value, 300);  // 400 less 25 %

  PrinterRecord length = Printer(kPricePerLength);
  length.pclgc = CAmount{1200};
  JobDeviceMode letter = Mode(false, false, JobDeviceMode::kPaperLength);
  letter.dmPaperLength = 2794;
  e = Price(length, letter, 1);
  EXPECT_EQ(e.Cost.value, 335);
  EXPECT_EQ(e.PaperTypeID, kNoPaperTypeId);
  EXPECT_EQ(Price(length, Mode(false, false), 1).Cost.value, 1200);
  e = Price(length, Mode(false, false, JobDeviceMode::kPaperSize, 1), 1);  // Letter, 279.40 mm
  EXPECT_EQ(e.Cost.value, 335);
  EXPECT_EQ(e.PaperTypeID, 1);
  length.pclcc = CAmount{4500};
  length.pcldd = 50;
  EXPECT_EQ(Price(length, Mode(true, true), 2).Cost.value, 4500);
}

TEST_F(JobPricingEngineTest, LongJobsPricedWholeAndMonitoredPrinterFree) {
  EntryRecord e = Price(Printer(0), Mode(false, false), 400);
  EXPECT_EQ(e.TotalPages, 400);
  EXPECT_EQ(e.Cost.value, 32000);
  e = Price(Printer(0), Mode(false, false), 350);
  EXPECT_EQ(e.TotalPages, 350);
  EXPECT_EQ(e.Cost.value, 28000);

  for (int32_t pct : {int32_t{0}, int32_t{kPricePerSheet}, int32_t{kPricePerArea}, int32_t{kPricePerLength}}) {
    PrinterRecord monitored = Printer(pct);
    monitored.Monitored = 1;
    EXPECT_EQ(Price(monitored, Mode(true, false, JobDeviceMode::kPaperSize, 9), 5).Cost.value, 0) << pct;
  }
}

TEST_F(JobPricingEngineTest, CorrectedCost) {
  PaperTypeRecord a4, a3, blank;
  uint32_t a4Id = 0, a3Id = 0;
  ASSERT_TRUE(engine_->QuickGetPaperType(9, a4, a4Id));
  ASSERT_TRUE(engine_->QuickGetPaperType(8, a3, a3Id));
  blank.WHmm = u"";

  PrinterRecord area;
  area.pct = kPricePerArea;
  area.pcqgc = CAmount{80};
  EXPECT_EQ(engine_->CalculateCorrectedCost(area, 3, 1, 0, 0, a4, a4Id, a4).value, 80);
  // The area is the named paper's even where the logged one is kept.
  EXPECT_EQ(engine_->CalculateCorrectedCost(area, 3, 1, 0, 0, a4, a4Id, a3).value, 160);
  EXPECT_EQ(engine_->CalculateCorrectedCost(area, 3, 1, 0, 0, a4, a4Id, blank).value, 0);

  PrinterRecord length;
  length.pct = kPricePerLength;
  length.pclgc = CAmount{1000};
  EXPECT_EQ(engine_->CalculateCorrectedCost(length, 3, 1, 0, 0, a3, a3Id, a4).value, 420);
  EXPECT_EQ(engine_->CalculateCorrectedCost(length, 3, 1, 0, 0, blank, 0, a4).value, 1000);

  // A per-sheet printer is priced per page at correction, a monitored one like any other.
  PrinterRecord sheet;
  sheet.pct = kPricePerSheet;
  sheet.Monitored = 1;
  EXPECT_EQ(engine_->CalculateCorrectedCost(sheet, 3, 10, 1, 1, a4, a4Id, a4).value, 3000);
}

TEST(JobPricingTest, DeviceModeFieldsCopiedByName) {
  struct SpoolerDevMode {
    unsigned long dmFields = 0x102;
    short dmPaperSize = 9, dmPaperLength = 2970, dmPaperWidth = 2100, dmCopies = 3, dmColor = 2, dmDuplex = 3;
    short dmScale = 100;  // not read by pricing
  } spooler;
  const JobDeviceMode mode = ToJobDeviceMode(spooler);
  EXPECT_EQ(mode.dmFields, JobDeviceMode::kPaperSize | JobDeviceMode::kCopies);
  EXPECT_EQ(mode.dmPaperSize, 9);
  EXPECT_EQ(mode.dmPaperLength, 2970);
  EXPECT_EQ(mode.dmPaperWidth, 2100);
  EXPECT_EQ(mode.dmCopies, 3);
  EXPECT_EQ(mode.dmColor, 2);
  EXPECT_EQ(mode.dmDuplex, 3);
}
