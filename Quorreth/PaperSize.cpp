#include "Quorreth/PaperSize.h"

#include <string_view>

#include <algorithm>
#include <cmath>

void BuildPaperSizeTable(PaperSizeTable& table) {
  static const PaperSize kRows[] = {
      {"Unknown", "Unknown", 0.0f, 0.0f},
      {"A4 Sheet", "A4", 210.0f, 297.0f},
      {"Letter", "Letter", 215.9f, 279.4f},
      {"A3 sheet", "A3", 297.0f, 420.0f},
      {"A5 sheet", "A5", 148.0f, 210.0f},
      {"B4 sheet", "JIS B4", 250.0f, 354.0f},
      {"B5 sheet", "JIS B5", 182.0f, 257.0f},
      {"Folio", "Folio", 215.9f, 330.2f},
      {"Statement", "Statement", 139.7f, 215.9f},
      {"Legal", "Legal", 215.9f, 355.6f},
      {"C Sheet", "UNKNOWN", 431.8f, 558.8f},
      {"D Sheet", "UNKNOWN", 558.8f, 863.6f},
      {"E Sheet", "UNKNOWN", 863.6f, 1117.6f},
      {"Letter Small", "UNKNOWN", 215.9f, 279.4f},
      {"Tabloid", "UNKNOWN", 279.4f, 431.8f},
      {"Ledger", "UNKNOWN", 431.8f, 279.4f},
      {"Executive", "UNKNOWN", 184.15f, 266.7f},
      {"A4 small sheet", "UNKNOWN", 210.0f, 297.0f},
      {"Quarto", "UNKNOWN", 215.0f, 275.0f},
      {"Unassigned", "UNKNOWN", 254.0f, 355.6f},
      {"Unassigned", "UNKNOWN", 279.4f, 431.8f},
      {"Note", "UNKNOWN", 215.9f, 279.4f},
      {"#9 Envelope", "UNKNOWN", 98.43f, 225.43f},
      {"#10 Envelope", "UNKNOWN", 104.78f, 241.3f},
      {"#11 Envelope", "UNKNOWN", 114.3f, 263.53f},
      {"#12 Envelope", "UNKNOWN", 120.65f, 279.4f},
      {"#14 Envelope", "UNKNOWN", 127.0f, 292.1f},
      {"DL Envelope", "UNKNOWN", 110.0f, 220.0f},
      {"C5 Envelope", "UNKNOWN", 162.0f, 229.0f},
      {"C3 Envelope", "UNKNOWN", 324.0f, 458.0f},
      {"C4 Envelope", "UNKNOWN", 229.0f, 324.0f},
      {"C6 Envelope", "UNKNOWN", 114.0f, 162.0f},
      {"C65 Envelope", "UNKNOWN", 114.0f, 229.0f},
      {"B4 Envelope", "UNKNOWN", 250.0f, 353.0f},
      {"B5 Envelope", "UNKNOWN", 176.0f, 250.0f},
      {"B6 Envelope", "UNKNOWN", 176.0f, 125.0f},
      {"Italy Envelope", "UNKNOWN", 110.0f, 230.0f},
      {"Monarch Envelope", "UNKNOWN", 98.43f, 190.5f},
      {"6 3/4 Envelope", "UNKNOWN", 92.08f, 165.1f},
      {"US Std Fanfold", "UNKNOWN", 377.83f, 279.4f},
      {"German Std Fanfold", "UNKNOWN", 215.9f, 304.8f},
      {"German Legal Fanfold", "UNKNOWN", 215.9f, 330.2f},
      {"B4 (ISO)", "UNKNOWN", 250.0f, 353.0f},
      {"9, 11 in", "UNKNOWN", 228.6f, 279.4f},
      {"10, 11 in", "UNKNOWN", 254.0f, 279.4f},
      {"15, 11 in", "UNKNOWN", 381.0f, 279.4f},
      {"Envelope Invite", "UNKNOWN", 220.0f, 220.0f},
      {"US Letter Extra", "UNKNOWN", 241.3f, 304.8f},
      {"US Legal Extra", "UNKNOWN", 241.3f, 381.0f},
      {"US Tabloid Extra", "UNKNOWN", 296.93f, 457.2f},
      {"A4 Extra", "UNKNOWN", 235.46f, 322.33f},
      {"Letter Transverse", "UNKNOWN", 215.9f, 279.4f},
      {"A4 Transverse", "UNKNOWN", 210.0f, 297.0f},
      {"Letter Extra Transverse", "UNKNOWN", 241.3f, 304.8f},
      {"SuperA/SuperA/A4", "UNKNOWN", 227.0f, 356.0f},
      {"SuperB/SuperB/A3", "UNKNOWN", 305.0f, 487.0f},
      {"US Letter Plus", "UNKNOWN", 215.9f, 322.33f},
      {"A4 Plus", "UNKNOWN", 210.0f, 330.0f},
      {"A5 Transverse", "UNKNOWN", 148.0f, 210.0f},
      {"B5 (JIS) Transverse", "UNKNOWN", 183.0f, 257.0f},
      {"A3 Extra", "UNKNOWN", 322.0f, 445.0f},
      {"A5 Extra", "UNKNOWN", 174.0f, 235.0f},
      {"B5 (ISO) Extra", "UNKNOWN", 201.0f, 276.0f},
      {"A2", "UNKNOWN", 420.0f, 594.0f},
      {"A3 Transverse", "UNKNOWN", 297.0f, 420.0f},
      {"A3 Extra Transverse", "UNKNOWN", 322.0f, 445.0f},
      {"A6", "UNKNOWN", 105.0f, 148.0f},
      {"Letter Rotated", "UNKNOWN", 279.4f, 215.9f},
      {"A3 Rotated", "UNKNOWN", 420.0f, 297.0f},
      {"A4 Rotated", "UNKNOWN", 297.0f, 210.0f},
      {"A5 Rotated", "UNKNOWN", 210.0f, 148.0f},
      {"B4 (JIS) Rotated", "UNKNOWN", 364.0f, 257.0f},
      {"B5 (JIS) Rotated", "UNKNOWN", 257.0f, 182.0f},
      {"A6 Rotated", "UNKNOWN", 148.0f, 105.0f},
      {"B6 (JIS)", "UNKNOWN", 128.0f, 182.0f},
      {"B6 (JIS)", "UNKNOWN", 182.0f, 128.0f},
      {"12, 11 in", "UNKNOWN", 304.8f, 279.4f},
  };
  table.clear();
  int key = 0;
  for (const auto& row : kRows) table.emplace(key++, row);
}

void MatchPaperSizes(PaperSizeTable& result, float width, float height, float step) {
  result.clear();
  PaperSizeTable table;
  BuildPaperSizeTable(table);
  for (float t = step; static_cast<double>(t) < 51.0 && step > 0; t += step) {
    for (const auto& [key, row] : table) {
      float w = row.widthMm, h = row.heightMm;
      if (!(w > width)) continue;
      if (!(width > w - t * w / h)) continue;
      if (!(h > height)) continue;
      if (!(height > h - t * h / w)) continue;
      if (result.count(key)) continue;
      result.emplace(key, row);
      break;
    }
  }
  if (result.empty()) result.emplace(0, table.at(0));
}

int MatchMediaSize(float width, float height, float toleranceMm) {
  PaperSizeTable table;
  BuildPaperSizeTable(table);
  int best = -1;
  float bestOff = 0;
  for (const auto& [key, row] : table) {
    if (key == 0) continue;
    float off = std::max(std::fabs(row.widthMm - width), std::fabs(row.heightMm - height));
    if (off <= toleranceMm && (best < 0 || off < bestOff)) {
      best = key;
      bestOff = off;
    }
  }
  return best;
}

namespace {

constexpr float kSheetToleranceMm = 2.0f;

float Area(const PaperSize& row) { return row.widthMm * row.heightMm; }

// The table, built once: these are asked for every page.
const PaperSizeTable& Papers() {
  static const PaperSizeTable table = [] {
    PaperSizeTable built;
    BuildPaperSizeTable(built);
    return built;
  }();
  return table;
}

// "Unassigned" and the "..., 11 in" names are no paper the connector's list names: a price on
// them would fall back to the job's own media.
bool ConnectorNames(const PaperSize& row) {
  return row.paperName != "Unassigned" && !std::string_view(row.paperName).ends_with(", 11 in");
}

}  // namespace

int SheetForPage(float width, float height) {
  if (!(width > 0) || !(height > 0)) return -1;
  int matched = MatchMediaSize(width, height, kSheetToleranceMm);
  const PaperSizeTable& table = Papers();
  if (matched > 0 && ConnectorNames(table.at(matched))) return matched;
  int smallest = -1, largest = -1;
  for (const auto& [key, row] : table) {
    if (key == 0 || !ConnectorNames(row)) continue;
    if (largest < 0 || Area(row) > Area(table.at(largest))) largest = key;
    const float w = row.widthMm + kSheetToleranceMm, h = row.heightMm + kSheetToleranceMm;
    const bool holds = (width <= w && height <= h) || (height <= w && width <= h);
    if (holds && (smallest < 0 || Area(row) < Area(table.at(smallest)))) smallest = key;
  }
  return smallest >= 0 ? smallest : largest;
}

int LargerSheet(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  const PaperSizeTable& table = Papers();
  return Area(table.at(b)) > Area(table.at(a)) ? b : a;
}
