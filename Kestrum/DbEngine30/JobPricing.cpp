// The price of a print job, at intake and again when a logged job is corrected.
#include "Kestrum/DbEngine30/JobPricing.h"

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"

#include <cstdint>
#include <limits>
#include <vector>

bool BelievablePageCount(int64_t pages) { return pages >= 0 && pages <= kMaxJobPages; }

bool BelievableCopies(int64_t copies) { return copies >= 1 && copies <= kMaxJobCopies; }

int32_t JobCopies(const JobDeviceMode& dm) { return (dm.dmFields & JobDeviceMode::kCopies) != 0 ? dm.dmCopies : 1; }

int64_t RecountedJobPages(int32_t documentPages, int32_t copies) {
  return int64_t{documentPages} * (copies > 0 ? copies : 1);
}

int32_t IntakePageCount(int32_t totalPages, int32_t pagesPrinted) {
  const int32_t pages = totalPages != 0 ? totalPages : pagesPrinted;
  return pages != 0 ? pages : 1;
}

// Products of an amount and a count, exact before they are brought back into 64 bits.
__extension__ typedef __int128 Int128;

// A 128-bit figure brought back into 64 bits, at the nearest end when it lies beyond.
static int64_t Saturated(Int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t AmountProduct(CAmount price, int64_t count) { return Saturated(static_cast<Int128>(price.value) * count); }

int64_t DiscountedAmount(CAmount price, int32_t pages, int32_t duplex, int32_t discountPercent) {
  Int128 amount = static_cast<Int128>(price.value) * pages;
  if (duplex != 0) amount -= amount * discountPercent / 100;
  return Saturated(amount);
}

CAmount SaturatedAmount(int64_t thousandths) { return CAmount{thousandths}; }

// Truncates a rounded cost; NaN gives 0; beyond 64 bits it saturates.
static CAmount TruncatedCost(double value) {
  if (!(value == value)) return CAmount{};
  if (value >= 9223372036854775807.0) return CAmount{std::numeric_limits<int64_t>::max()};
  if (value <= -9223372036854775808.0) return CAmount{std::numeric_limits<int64_t>::min()};
  return CAmount{static_cast<int64_t>(value)};
}

CAmount LengthCost(int64_t amount, float metres) {
  const float product = static_cast<float>(amount) * metres;
  return TruncatedCost(static_cast<double>(product) + 0.5);
}

CAmount AreaCostBySize(int64_t amount, float widthMetres, float heightMetres) {
  const float product = (static_cast<float>(amount) * heightMetres) * widthMetres;
  return TruncatedCost(static_cast<double>(product) / kA4Area + 0.5);
}

CAmount AreaCostByMm2(int64_t amount, float areaMm2) {
  const float product = static_cast<float>(amount) * areaMm2 / 1000000.0f;
  return TruncatedCost(static_cast<double>(product) / kA4Area + 0.5);
}

// The two parts of "width x height", or false when the text does not have exactly two.
static bool SplitPaperSize(const std::u16string& whmm, std::u16string& first, std::u16string& second) {
  std::vector<std::u16string> parts;
  SplitText(whmm, u"x", parts, false);
  if (parts.size() != 2) return false;
  first = parts[0];
  second = parts[1];
  return true;
}

bool PaperLengthMm(const std::u16string& whmm, float& lengthMm) {
  std::u16string first, second;
  if (!SplitPaperSize(whmm, first, second)) return false;
  const float length = static_cast<float>(WideTextToDouble(second));
  if (!(length > 0.0f)) return false;
  lengthMm = length;
  return true;
}

bool PaperSizeMm(const std::u16string& whmm, float& widthMm, float& heightMm) {
  std::u16string first, second;
  if (!SplitPaperSize(whmm, first, second)) return false;
  const float width = static_cast<float>(WideTextToDouble(first));
  const float height = static_cast<float>(WideTextToDouble(second));
  if (!(width > 0.0f) || !(height > 0.0f)) return false;
  widthMm = width;
  heightMm = height;
  return true;
}

bool PaperSizeMmWhole(const std::u16string& whmm, float& widthMm, float& heightMm) {
  std::u16string first, second;
  if (!SplitPaperSize(whmm, first, second)) return false;
  if (WideTextToInt(first) <= 0 || WideTextToInt(second) <= 0) return false;
  widthMm = static_cast<float>(WideTextToDouble(first));
  heightMm = static_cast<float>(WideTextToDouble(second));
  return true;
}

CAmount CDbEngine::GetPageCost(const PaperTypeRecord& paperType, uint32_t paperCostId,
                               const PaperCostRecord& paperCost, const EntryRecord& entry) {
  auto settings = GetServerSettings();
  if (settings->Loaded == 0) {
    LoadSettings();
    settings = GetServerSettings();
  }
  const bool color = entry.Color != 0;
  const bool duplex = entry.Duplex != 0;
  auto column = [&](const CAmount& gray, const CAmount& colour, const CAmount& dGray, const CAmount& dColour) {
    return duplex ? (color ? dColour : dGray) : (color ? colour : gray);
  };
  CAmount price = column(settings->DefGrayCost, settings->DefColorCost, settings->DefDGrayCost,
                         settings->DefDColorCost);
  if (paperCostId != 0) {
    // A paper cost row decides, even where its price is 0: the paper type is not consulted.
    const CAmount cost = column(paperCost.GrayCost, paperCost.ColorCost, paperCost.DGrayCost, paperCost.DColorCost);
    if (cost.value != 0) price = cost;
  } else {
    const CAmount cost = column(paperType.GrayCost, paperType.ColorCost, paperType.DGrayCost, paperType.DColorCost);
    if (cost.value != 0) price = cost;
  }
  return price;
}

// The paper type of a Windows paper number between 1 and 255, as the length and area modes
// take it.
static CDbEngine::Lookup FindSizedPaperType(CDbEngine& engine, const JobDeviceMode& dm, PaperTypeRecord& paper,
                                            uint32_t& id) {
  if ((dm.dmFields & JobDeviceMode::kPaperSize) == 0) return CDbEngine::Lookup::kMissing;
  if (dm.dmPaperSize < 1 || dm.dmPaperSize > 255) return CDbEngine::Lookup::kMissing;
  return engine.FindPaperType(static_cast<uint32_t>(dm.dmPaperSize), paper, id);
}

bool CDbEngine::CalculateJobCost(const PrinterRecord& printer, int32_t printerId, const JobDeviceMode& dm,
                                 int32_t totalPages, int32_t pagesPrinted, EntryRecord& entry,
                                 PaperTypeRecord& paperType) {
  paperType = PaperTypeRecord{};
  // A paper type or cost the database could not read is not priced as one that is not there.
  bool read = true;
  auto found = [&](Lookup lookup) {
    if (lookup == Lookup::kFailed) read = false;
    return lookup == Lookup::kFound;
  };
  const int32_t pages = IntakePageCount(totalPages, pagesPrinted);
  entry.TotalPages = pages;
  entry.Color = dm.dmColor == JobDeviceMode::kColorColor ? 1 : 0;
  entry.Duplex = dm.dmDuplex != JobDeviceMode::kDuplexSimplex ? 1 : 0;
  entry.Copies = JobCopies(dm);
  const bool color = entry.Color != 0;

  switch (printer.pct) {
    case kPricePerSheet: {
      entry.PaperTypeID = kNoPaperTypeId;
      PaperTypeRecord paper;
      uint32_t id = 0;
      if ((dm.dmFields & JobDeviceMode::kPaperSize) != 0 &&
          found(FindPaperType(static_cast<uint32_t>(static_cast<int32_t>(dm.dmPaperSize)), paper, id))) {
        entry.PaperTypeID = static_cast<int32_t>(id);
        paperType = paper;
      }
      entry.Cost = SaturatedAmount(
          DiscountedAmount(color ? printer.pcscc : printer.pcsgc, pages, entry.Duplex, printer.pcsdd));
      break;
    }
    case kPricePerLength: {
      entry.PaperTypeID = kNoPaperTypeId;
      float metres = 1.0f;
      PaperTypeRecord paper;
      uint32_t id = 0;
      float lengthMm = 0;
      if (found(FindSizedPaperType(*this, dm, paper, id)) && PaperLengthMm(paper.WHmm, lengthMm)) {
        metres = lengthMm / 1000.0f;
        entry.PaperTypeID = static_cast<int32_t>(id);
        paperType = paper;
      } else if ((dm.dmFields & JobDeviceMode::kPaperLength) != 0 && dm.dmPaperLength != 0) {
        metres = static_cast<float>(dm.dmPaperLength) / 10000.0f;
      }
      entry.Cost = LengthCost(DiscountedAmount(color ? printer.pclcc : printer.pclgc, pages, entry.Duplex,
                                               printer.pcldd),
                              metres);
      break;
    }
    case kPricePerArea: {
      entry.PaperTypeID = kNoPaperTypeId;
      float width = 0.21f, height = 0.297f;
      PaperTypeRecord paper;
      uint32_t id = 0;
      float widthMm = 0, heightMm = 0;
      if (found(FindSizedPaperType(*this, dm, paper, id)) && PaperSizeMmWhole(paper.WHmm, widthMm, heightMm)) {
        width = widthMm / 1000.0f;
        height = heightMm / 1000.0f;
        entry.PaperTypeID = static_cast<int32_t>(id);
        paperType = paper;
      } else if ((dm.dmFields & JobDeviceMode::kPaperWidth) != 0 && (dm.dmFields & JobDeviceMode::kPaperLength) != 0) {
        if (dm.dmPaperLength != 0) height = static_cast<float>(dm.dmPaperLength) / 10000.0f;
        if (dm.dmPaperWidth != 0) width = static_cast<float>(dm.dmPaperWidth) / 10000.0f;
      }
      entry.Cost = AreaCostBySize(DiscountedAmount(color ? printer.pcqcc : printer.pcqgc, pages, entry.Duplex,
                                                   printer.pcqdd),
                                  width, height);
      break;
    }
    default: {
      entry.PaperTypeID = 0;
      PaperTypeRecord paper;
      paper.GrayCost = paper.ColorCost = paper.DGrayCost = paper.DColorCost = CAmount{};
      PaperCostRecord paperCost;
      uint32_t paperCostId = 0;
      if ((dm.dmFields & JobDeviceMode::kPaperSize) != 0) {
        uint32_t id = 0;
        if (found(FindPaperType(static_cast<uint32_t>(static_cast<int32_t>(dm.dmPaperSize)), paper, id)) ||
            (read && found(FindPaperType(0, paper, id)))) {
          entry.PaperTypeID = static_cast<int32_t>(id);
          paperType = paper;
          found(FindPaperCost(static_cast<uint32_t>(printerId), id, paperCost, paperCostId));
        } else {
          // Neither paper type exists: the settings' prices stand in (GetPageCost's default).
          paper = PaperTypeRecord{};
          paper.GrayCost = paper.ColorCost = paper.DGrayCost = paper.DColorCost = CAmount{};
          paperCostId = 0;
        }
      }
      entry.Cost = CAmount{AmountProduct(GetPageCost(paper, paperCostId, paperCost, entry), pages)};
      break;
    }
  }
  if (printer.Monitored != 0) entry.Cost = CAmount{};
  return read;
}

CAmount CDbEngine::CalculateCorrectedCost(const PrinterRecord& printer, int32_t printerId, int32_t pages,
                                          int32_t color, int32_t duplex, const PaperTypeRecord& chosen,
                                          uint32_t chosenId, const PaperTypeRecord& named) {
  const bool colour = color != 0;
  switch (printer.pct) {
    case kPricePerLength: {
      float lengthMm = 0;
      const float metres = PaperLengthMm(chosen.WHmm, lengthMm) ? lengthMm / 1000.0f : 1.0f;
      return LengthCost(DiscountedAmount(colour ? printer.pclcc : printer.pclgc, pages, duplex, printer.pcldd),
                        metres);
    }
    case kPricePerArea: {
      float widthMm = 0, heightMm = 0;
      const float area = PaperSizeMm(named.WHmm, widthMm, heightMm) ? widthMm * heightMm : 0.0f;
      return AreaCostByMm2(DiscountedAmount(colour ? printer.pcqcc : printer.pcqgc, pages, duplex, printer.pcqdd),
                           area);
    }
    default: {
      PaperCostRecord paperCost;
      uint32_t paperCostId = 0;
      QuickGetPaperCost(static_cast<uint32_t>(printerId), chosenId, paperCost, paperCostId);
      EntryRecord entry;
      entry.Color = colour ? 1 : 0;
      entry.Duplex = duplex != 0 ? 1 : 0;
      return CAmount{AmountProduct(GetPageCost(chosen, paperCostId, paperCost, entry), pages)};
    }
  }
}
