// What a print job costs: the printer's pricing mode (per page by paper type, per sheet, per
// area, per length) applied to the job's page count, colour, duplex and paper.
//
// All money is CAmount, 64-bit; a product beyond 64 bits saturates instead of wrapping, and a
// cost beyond kAmountLimit is one the server cannot store: the caller refuses the job or the
// correction that has it (AmountStorable), never stores it capped. The engine operations that need the paper tables and
// the settings are members of CDbEngine (GetPageCost, CalculateJobCost, CalculateCorrectedCost).
#pragma once

#include "Kestrum/DbEngine30/RowRecords.h"
#include "common/Amount.h"

#include <cstdint>
#include <string>

// The printing options of a job as the spooler's device mode gives them. Only the fields that
// pricing reads; dmFields says which of the optional ones the driver filled in.
struct JobDeviceMode {
  static constexpr uint32_t kPaperSize = 0x00000002;    // DM_PAPERSIZE
  static constexpr uint32_t kPaperLength = 0x00000004;  // DM_PAPERLENGTH
  static constexpr uint32_t kPaperWidth = 0x00000008;   // DM_PAPERWIDTH
  static constexpr uint32_t kCopies = 0x00000100;       // DM_COPIES
  static constexpr int16_t kColorColor = 2;             // dmColor: colour
  static constexpr int16_t kDuplexSimplex = 1;          // dmDuplex: one-sided

  uint32_t dmFields = 0;
  int16_t dmPaperSize = 0;    // the Windows paper number (PaperTypes.PaperID)
  int16_t dmPaperLength = 0;  // tenths of a millimetre
  int16_t dmPaperWidth = 0;   // tenths of a millimetre
  int32_t dmCopies = 1;
  int16_t dmColor = 1;        // 1 monochrome, 2 colour
  int16_t dmDuplex = 1;       // 1 simplex, 2 and 3 duplex
};

// The pricing fields of any device mode record that names them as the spooler does.
template <typename DevMode>
JobDeviceMode ToJobDeviceMode(const DevMode& dm) {
  JobDeviceMode mode;
  mode.dmFields = static_cast<uint32_t>(dm.dmFields);
  mode.dmPaperSize = static_cast<int16_t>(dm.dmPaperSize);
  mode.dmPaperLength = static_cast<int16_t>(dm.dmPaperLength);
  mode.dmPaperWidth = static_cast<int16_t>(dm.dmPaperWidth);
  mode.dmCopies = static_cast<int32_t>(dm.dmCopies);
  mode.dmColor = static_cast<int16_t>(dm.dmColor);
  mode.dmDuplex = static_cast<int16_t>(dm.dmDuplex);
  return mode;
}

// Pricing modes of PrinterRecord::pct; any other value prices per page.
enum : int32_t { kPricePerSheet = 1, kPricePerArea = 2, kPricePerLength = 3 };

// The paper type number an entry carries when no paper type gave its size.
constexpr int32_t kNoPaperTypeId = 256;

// The area of an A4 sheet in square metres: area prices are per A4-sized area.
constexpr double kA4Area = 0.06237;

// The most pages one job may count: far above any real job (a 1,000-page document in 500
// copies). A count above it, or below 0, is a count the server cannot believe: the job is
// refused, never priced at some other count.
constexpr int64_t kMaxJobPages = 1000000;

// Whether a job's count (pages times copies, as the connector sends it) can be believed.
bool BelievablePageCount(int64_t pages);

// The most copies one job may ask for: the most a print job's device mode holds, and the most
// the connector passes on (CUPS itself allows 9,999 unless a site raises MaxCopies). A count of
// copies below 1 or above it is refused as an unbelievable page count is.
constexpr int64_t kMaxJobCopies = 32767;

// Whether a job's count of copies can be believed.
bool BelievableCopies(int64_t copies);
// The job's copies: dmCopies when the device mode gives them, else 1.
int32_t JobCopies(const JobDeviceMode& dm);

// A job's count from a recount of its document after it was logged: the document's pages times
// the job's copies (0 or less counts as one copy), as the logged count is.
int64_t RecountedJobPages(int32_t documentPages, int32_t copies);

// A job's page count at intake: TotalPages, else PagesPrinted, as signed numbers (the
// spooler's fields are unsigned: a negative text arrives as a huge one). A job that counts no
// page at all is taken as one page, as the connector sends it: it prints, so it is charged.
int32_t IntakePageCount(int32_t totalPages, int32_t pagesPrinted);

// price × count, exact; beyond 64 bits it saturates (a cost that cannot be stored).
int64_t AmountProduct(CAmount price, int64_t count);
// price × pages, less discountPercent of it when duplex (the discount truncates); saturates as
// AmountProduct.
int64_t DiscountedAmount(CAmount price, int32_t pages, int32_t duplex, int32_t discountPercent);
// The amount of a count of thousandths (beyond kAmountLimit, one that cannot be stored).
CAmount SaturatedAmount(int64_t thousandths);
// amount × metres (single precision) + 0.5, truncated.
CAmount LengthCost(int64_t amount, float metres);
// (amount × height) × width (single precision) / A4 area + 0.5, truncated; sizes in metres.
CAmount AreaCostBySize(int64_t amount, float widthMetres, float heightMetres);
// amount × areaMm2 / 1000000 (single precision) / A4 area + 0.5, truncated.
CAmount AreaCostByMm2(int64_t amount, float areaMm2);

// Reads a paper size text "width x height" (millimetres). The length is the second part when the
// text has exactly two parts and it reads as a number above 0.
bool PaperLengthMm(const std::u16string& whmm, float& lengthMm);
// Both parts as numbers above 0 (the correction's rule).
bool PaperSizeMm(const std::u16string& whmm, float& widthMm, float& heightMm);
// Both parts above 0 when read as whole numbers, their values read as decimals (intake's rule).
bool PaperSizeMmWhole(const std::u16string& whmm, float& widthMm, float& heightMm);
