// The paper names the converter answers with, and the matching of a measured page to them.
#pragma once

#include <map>
#include <string>

struct PaperSize {
  std::string paperName;
  std::string pjlName;  // "UNKNOWN" for a paper PJL does not name
  float widthMm;
  float heightMm;
};

using PaperSizeTable = std::map<int, PaperSize>;

// Empties the map and fills it with the 77 papers under the keys 0 to 76.
void BuildPaperSizeTable(PaperSizeTable& table);

// The papers a page of the measured size (mm, upright) fits strictly inside, with a tolerance
// growing by `step` in ten passes, each adding at most one paper; row 0 ("Unknown") when none.
void MatchPaperSizes(PaperSizeTable& result, float width, float height, float step);

// The key of the paper whose sides both lie within `toleranceMm` of the page's media size
// (mm, as the page stands), the nearest one first and the lower key between equals; -1 when
// none does.
int MatchMediaSize(float width, float height, float toleranceMm);
