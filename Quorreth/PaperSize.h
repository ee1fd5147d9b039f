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

// The key of the paper a page of the media size given (mm, as the page stands) is priced on:
// the paper it matches (MatchMediaSize, 2 mm), else the smallest paper that holds it either way
// round, else, for a page larger than every paper, the largest paper. Only papers the connector
// knows by name are chosen. -1 for a page without a size.
int SheetForPage(float width, float height);
// The larger (by area) of two keys of SheetForPage; -1 counts as smaller than any.
int LargerSheet(int a, int b);
