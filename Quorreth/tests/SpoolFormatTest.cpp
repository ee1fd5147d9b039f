#include "Quorreth/SpoolFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "Quorreth/PaperSize.h"

#include "QuorrethTestSupport.h"
#include "SpoolFixtures.h"

namespace {

const std::string kUel = "\x1b%-12345X";

class SpoolFormatTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& data) {
    std::string path = folder_ / name;
    WriteWholeFile(path, data);
    return path;
  }
  TestFolder folder_;
};

TEST_F(SpoolFormatTest, PjlValuesAreTrimmedUpperCaseAndMatchedByWholeName) {
  struct Case {
    std::string lines;
    std::string language, paper;
    int quantity;
  } cases[] = {
      {"@PJL ENTER LANGUAGE = PCLXL\r\n", "PCLXL", "", 1},
      {"@PJL ENTER LANGUAGE=pcl\n", "PCL", "", 1},
      {"@PJL SET QTY=3\n", "", "", 3},
      {"@PJL SET QTY=abc\n", "", "", 1},
      {"@PJL SET QTY=-4\n", "", "", 1},
      {"@PJL SET QTY=100000\n", "", "", kMaxPjlQuantity},
      {"@PJL SET QTY=2 ; X=Y\n@PJL SET QTY=4\n", "", "", 4},
      {"@PJL SET PAPERWIDTH=5100\n@PJL SET PAPER = a4 \n", "", "A4", 1},
      {"@PJL SET PAPER=\n@PJL SET PAPER=LETTER\n", "", "LETTER", 1},
      {std::string(100, '\n') + "@PJL SET QTY=7\n", "", "", 1},
  };
  for (const Case& c : cases) {
    std::string path = File("job", kUel + "@PJL JOB\n" + c.lines);
    EXPECT_EQ(GetPjlLanguage(path), c.language) << c.lines;
    EXPECT_EQ(GetPjlPaper(path), c.paper) << c.lines;
    EXPECT_EQ(GetPjlQuantity(path), c.quantity) << c.lines;
  }
  EXPECT_EQ(GetPjlQuantity(folder_ / "missing"), 1);
}

TEST_F(SpoolFormatTest, SplitsHeadBodyAndTail) {
  std::string head = kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  std::string body = "%!PS\nshowpage\n";
  std::string tail = kUel + "@PJL EOJ\r\n" + kUel;
  std::string h, b, t;
  ASSERT_TRUE(SplitPjlFile(File("a", head + body + tail), h, b, t));
  EXPECT_EQ(h, head);
  EXPECT_EQ(b, body);
  EXPECT_EQ(t, tail);
  ASSERT_TRUE(SplitPjlFile(File("b", head + body), h, b, t));
  EXPECT_EQ(b, body);
  EXPECT_EQ(t, "");
  h = "kept";
  EXPECT_FALSE(SplitPjlFile(File("c", kUel + "@PJL JOB\n" + body), h, b, t));
  EXPECT_EQ(h, "kept");
  EXPECT_FALSE(SplitPjlFile(File("d", body), h, b, t));
}

// Each marker the cut looks for, put at every place from wholly in one piece of the file's
// reading to wholly in the next: the file is cut as its bytes are in memory.
TEST_F(SpoolFormatTest, MarkersAcrossPiecesCutAsInMemory) {
  const std::string enter = "@PJL ENTER LANGUAGE";
  const std::string tail = kUel + "@PJL EOJ\r\n" + kUel;
  const std::string body = "%!PS\nshowpage\n";
  // Each builds the head, body and tail of a file with its marker starting at `at`.
  struct Part {
    std::string head, body, tail;
  };
  struct Marker {
    const char* what;
    size_t length;
    std::function<Part(size_t at)> make;
  } markers[] = {
      {"exit sequence of the first line", kUel.size(),
       [&](size_t at) { return Part{std::string(at, ' ') + kUel + "@PJL JOB\r\n" + enter + "=PCL\r\n", body, tail}; }},
      {"language line", enter.size(),
       [&](size_t at) {
         std::string head = kUel + "@PJL JOB\r\n@PJL COMMENT ";
         head.append(at - head.size() - 2, 'x');
         return Part{head + "\r\n" + enter + "=POSTSCRIPT\r\n", body, tail};
       }},
      {"end of the language line", 1,
       [&](size_t at) {
         std::string head = kUel + "@PJL JOB\r\n" + enter + "=POSTSCRIPT";
         head.append(at - head.size(), ' ');
         return Part{head + "\n", body, tail};
       }},
      {"exit sequence of the tail", kUel.size(),
       [&](size_t at) {
         std::string head = kUel + "@PJL JOB\r\n" + enter + "=POSTSCRIPT\r\n";
         std::string document = body + "%";
         document.append(at - head.size() - document.size() - 1, 'x');
         return Part{head, document + "\n", tail};
       }},
  };
  for (const Marker& marker : markers) {
    for (size_t boundary : {kSpoolPieceBytes, 3 * kSpoolPieceBytes}) {
      for (size_t at = boundary - marker.length; at <= boundary; ++at) {
        Part part = marker.make(at);
        std::string data = part.head + part.body + part.tail;
        std::string h, b, t;
        ASSERT_TRUE(SplitPjlFile(File("cut", data), h, b, t)) << marker.what << " at " << at;
        EXPECT_EQ(h, part.head) << marker.what << " at " << at;
        EXPECT_EQ(b, part.body) << marker.what << " at " << at;
        EXPECT_EQ(t, part.tail) << marker.what << " at " << at;
        std::string mh, mb, mt;
        ASSERT_TRUE(SplitPjlBytes(data, mh, mb, mt));
        EXPECT_EQ(std::tie(h, b, t), std::tie(mh, mb, mt)) << marker.what << " at " << at;
      }
    }
  }
}

TEST_F(SpoolFormatTest, ContentTests) {
  EXPECT_FALSE(IsPclFile(File("e", "\x1b" "E\x1b&l0O")));
  EXPECT_TRUE(IsPclFile(File("f", kUel + "@PJL ENTER LANGUAGE=PCL\n\x1b" "E\x1b&l0O")));
  EXPECT_TRUE(IsPclFile(File("g", "\x1b&l0O")));
  EXPECT_TRUE(IsXpsFile(File("h", "PK\x03\x04")));
  EXPECT_TRUE(IsXpsFile(File("i", kUel + "@PJL ENTER LANGUAGE=XPS\nPK\x03\x04")));
  // "%!" opens PostScript at the file's start, as the print system takes it; further down only
  // the full header line does.
  EXPECT_TRUE(IsPostScriptFile(File("j", "%!Ps\n")));
  EXPECT_TRUE(IsPostScriptFile(File("j2", "%!\n")));
  EXPECT_FALSE(IsPostScriptFile(File("j3", "\n%!\n%!Ps\n")));
  EXPECT_TRUE(IsPostScriptFile(File("k", "\n%!PS-Adobe-3.0\n")));
  EXPECT_TRUE(IsPdfFile(File("l", "%PDF-1.7\n")));
  // A PDF behind a PJL head is still a PDF.
  EXPECT_TRUE(IsPdfFile(File("m", kUel + "@PJL ENTER LANGUAGE=PDF\r\n%PDF-1.7\n")));
  EXPECT_TRUE(IsPclXlFile(File("n", ") HP-PCL XL;2;0\n")));
  EXPECT_FALSE(IsPostScriptFile(folder_ / "missing"));
}

// A stream is cut where a printer leaves each section's language: PCL and the rest at the next
// exit sequence, PostScript at one in its code (not in a string or comment), PDF at one after
// its "%%EOF". Each piece's PJL commands come first and the data after them is a section, in
// the language named or shown by its first bytes, with the PJL values a printer holds for it;
// pieces of PJL commands or blanks alone are none. A file that does not begin as a PJL stream
// is one section whatever it holds.
TEST_F(SpoolFormatTest, EverySectionOfAStream) {
  const std::string ps = "%!PS\nshowpage\n", pdf = "%PDF-1.7\n%%EOF\r\n", pcl = "\x1b" "E\x1b&l0O";
  // The exit sequence inside data the language defines.
  const std::string psHiding = "%!PS\n% " + kUel + " in a comment\n(" + kUel + " in (a) string \\) ) pop <" +
                               kUel + "> pop showpage\n";
  const std::string pdfHiding = "%PDF-1.7\n9 0 obj << /Length 9 >> stream\n" + kUel + "\nendstream endobj\n%%EOF\n";
  struct Expected {
    SpoolLanguage language;
    std::string data, paper;
    int quantity = 1, copies = 1;
  };
  // Where the data a PostScript program reads holds the exit sequence, and a PDF's end is
  // followed by a comment line.
  const std::string quit = "%!PS\nshowpage quit (\n", pjlPdf = "@PJL ENTER LANGUAGE=PDF\n";
  const std::string binary = "%!PS\n\x8e\x0d" + kUel + "@PJL pop showpage\n";
  const std::string bytes = "%!PS\n%%BeginData: 13 Binary Bytes\r\n" + kUel + "@PJL\n%%EndData\nshowpage\n";
  const std::string lines = "%!PS\n%%BeginData: 2 ASCII Lines\n" + kUel + "@PJL\r\n" + kUel + "%!\r%%EndData\nshowpage\n";
  struct Case {
    std::string name, stream;
    std::vector<Expected> sections;
    // The sections cut at the next command, when they are others.
    std::vector<Expected> byCommand = {};
  } cases[] = {
      {"plain", ps, {{SpoolLanguage::PostScript, ps, ""}}},
      // A PJL printer's values end at the exit sequence outside a JOB.
      {"two", kUel + "@PJL SET PAPER=A4\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n" + ps + kUel +
                  "@PJL SET QTY=3\n@PJL ENTER LANGUAGE=PDF\n" + pdf + kUel + "@PJL EOJ\r\n" + kUel,
       {{SpoolLanguage::PostScript, ps, "A4"}, {SpoolLanguage::Pdf, pdf, "", 3}}},
      {"switched", kUel + "@PJL JOB\r\n\r\n" + pcl + kUel + "\r\n" + ps,
       {{SpoolLanguage::Pcl, pcl, ""}, {SpoolLanguage::PostScript, ps, ""}}},
      // No PJL stream: read whole, its bytes no commands.
      {"tail", ps + kUel + "@PJL ENTER LANGUAGE=PCLXL\n) HP-PCL XL;2;0\n",
       {{SpoolLanguage::PostScript, ps + kUel + "@PJL ENTER LANGUAGE=PCLXL\n) HP-PCL XL;2;0\n", ""}}},
      {"pdfwhole", pdfHiding + kUel + "@PJL SET QTY=9\n", {{SpoolLanguage::Pdf, pdfHiding + kUel + "@PJL SET QTY=9\n", ""}}},
      {"foreign", kUel + "@PJL ENTER LANGUAGE=ZJS\n" + ps, {{SpoolLanguage::Unknown, ps, ""}}},
      {"junk", kUel + "@PJL JOB\nhello\n", {{SpoolLanguage::Unknown, "hello\n", ""}}},
      {"nothing", kUel + "@PJL JOB\r\n@PJL EOJ\r\n" + kUel + "  \r\n", {}},
      // Cut where the language lets the exit sequence stand, not inside its data.
      {"pshiding", kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + psHiding + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::PostScript, psHiding, ""}, {SpoolLanguage::Pcl, pcl, ""}}},
      {"pdfhiding", kUel + "@PJL ENTER LANGUAGE=PDF\n" + pdfHiding + "\r\n" + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::Pdf, pdfHiding + "\r\n", ""}, {SpoolLanguage::Pcl, pcl, ""}}},
      {"pdfcomment", kUel + pjlPdf + pdf + "% note\r\n" + kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + ps,
       {{SpoolLanguage::Pdf, pdf + "% note\r\n", ""}, {SpoolLanguage::PostScript, ps, ""}}},
      {"quit", kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + quit + kUel + pjlPdf + pdf,
       {{SpoolLanguage::PostScript, quit + kUel + pjlPdf + pdf, ""}},
       {{SpoolLanguage::PostScript, quit, ""}, {SpoolLanguage::Pdf, pdf, ""}}},
      {"binary", kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + binary + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::PostScript, binary, ""}, {SpoolLanguage::Pcl, pcl, ""}},
       {{SpoolLanguage::PostScript, "%!PS\n\x8e\x0d", ""}, {SpoolLanguage::Pcl, pcl, ""}}},
      {"databytes", kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + bytes + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::PostScript, bytes, ""}, {SpoolLanguage::Pcl, pcl, ""}},
       {{SpoolLanguage::PostScript, bytes.substr(0, bytes.find(kUel)), ""},
        {SpoolLanguage::Unknown, "%%EndData\nshowpage\n", ""},
        {SpoolLanguage::Pcl, pcl, ""}}},
      {"datalines", kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + lines + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::PostScript, lines, ""}, {SpoolLanguage::Pcl, pcl, ""}},
       {{SpoolLanguage::PostScript, lines.substr(0, lines.find(kUel)), ""},
        {SpoolLanguage::PostScript, "%!\r%%EndData\nshowpage\n", ""},
        {SpoolLanguage::Pcl, pcl, ""}}},
      // QTY and COPIES; RESET, JOB and EOJ back to the printer's defaults, which DEFAULT sets;
      // within a JOB an exit sequence keeps the values.
      {"copies", kUel + "@PJL JOB\n@PJL SET COPIES=4\n@PJL SET QTY=2\n@PJL ENTER LANGUAGE=PCL\n" + pcl + kUel +
                     "@PJL ENTER LANGUAGE=PCL\n" + pcl + kUel + "@PJL RESET\n@PJL ENTER LANGUAGE=PCL\n" + pcl +
                     kUel + "@PJL SET QTY=5\n@PJL EOJ\n" + kUel + "@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::Pcl, pcl, "", 2, 4}, {SpoolLanguage::Pcl, pcl, "", 2, 4}, {SpoolLanguage::Pcl, pcl, ""},
        {SpoolLanguage::Pcl, pcl, ""}}},
      {"defaults", kUel + "@PJL DEFAULT QTY=3\n@PJL SET QTY=7\n@PJL ENTER LANGUAGE=PCL\n" + pcl + kUel +
                       "@PJL ENTER LANGUAGE=PCL\n" + pcl + kUel + "@PJL INITIALIZE\n@PJL ENTER LANGUAGE=PCL\n" + pcl,
       {{SpoolLanguage::Pcl, pcl, "", 7}, {SpoolLanguage::Pcl, pcl, "", 3}, {SpoolLanguage::Pcl, pcl, ""}}},
  };
  for (const Case& c : cases) {
    std::string path = File(c.name, c.stream);
    for (SpoolCut cut : {SpoolCut::Syntax, SpoolCut::Command}) {
      const std::string name = c.name + (cut == SpoolCut::Syntax ? " syntax" : " command");
      const std::vector<Expected>& expected =
          cut == SpoolCut::Command && !c.byCommand.empty() ? c.byCommand : c.sections;
      std::vector<SpoolSection> sections;
      ASSERT_TRUE(LocateSpoolSections(path, sections, cut)) << name;
      ASSERT_EQ(sections.size(), expected.size()) << name;
      for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].language, expected[i].language) << name << " " << i;
        EXPECT_EQ(c.stream.substr(sections[i].start, sections[i].end - sections[i].start), expected[i].data)
            << name << " " << i;
        EXPECT_EQ(sections[i].paper, expected[i].paper) << name << " " << i;
        EXPECT_EQ(sections[i].quantity, expected[i].quantity) << name << " " << i;
        EXPECT_EQ(sections[i].copies, expected[i].copies) << name << " " << i;
      }
    }
  }
  // A stream of more sections than any job has is not read.
  std::string many;
  for (size_t i = 0; i <= kMaxSpoolSections; ++i) many += kUel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n" + ps;
  std::vector<SpoolSection> sections;
  ASSERT_TRUE(LocateSpoolSections(File("many", many), sections));
  EXPECT_EQ(sections.back().language, SpoolLanguage::Unknown);
  EXPECT_FALSE(LocateSpoolSections(folder_ / "missing", sections));
}

TEST_F(SpoolFormatTest, SplitByDelimiter) {
  std::vector<std::string> pieces;
  EXPECT_EQ(SplitByDelimiter("@PJL SET QTY=2", "=", pieces, false), 1);
  EXPECT_EQ(pieces, (std::vector<std::string>{"@PJL SET QTY", "2"}));
  pieces.clear();
  EXPECT_EQ(SplitByDelimiter("a==b", "=", pieces, false), 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
  pieces.clear();
  EXPECT_EQ(SplitByDelimiter("a==b", "=", pieces, true), 2);
  EXPECT_EQ(pieces.size(), 3u);
  EXPECT_EQ(SplitByDelimiter("ab", "=", pieces, true), 0);
}

// Every language as Ghostscript writes it, with a PJL head and without.
TEST_F(SpoolFormatTest, DetectsWhatGhostscriptWrites) {
  SpoolFixtures fixtures(folder_.path());
  struct Case {
    std::string device, pjlLanguage;
    SpoolLanguage bare, wrapped;
  } cases[] = {
      {"", "POSTSCRIPT", SpoolLanguage::PostScript, SpoolLanguage::PostScript},
      {"pdfwrite", "PDF", SpoolLanguage::Pdf, SpoolLanguage::Pdf},
      // ljet4 begins with the printer reset ESC E: PCL only behind a PJL head.
      {"ljet4", "PCL", SpoolLanguage::Unknown, SpoolLanguage::Pcl},
      // pxlcolor writes its own PJL head naming PCLXL.
      {"pxlcolor", "PCLXL", SpoolLanguage::PclXl, SpoolLanguage::PclXl},
      {"xpswrite", "XPS", SpoolLanguage::Xps, SpoolLanguage::Xps},
  };
  for (const Case& c : cases) {
    std::string made = fixtures.Make("bare_" + c.device, c.device, kTwoPages);
    std::string wrapped = fixtures.Wrap("pjl_" + c.device, made, c.pjlLanguage, "");
    std::string bare = fixtures.Unwrap("unwrapped_" + c.device, made);
    EXPECT_EQ(DetectLanguageForRendering(bare), c.bare) << c.device;
    EXPECT_EQ(DetectLanguageForRendering(wrapped), c.wrapped) << c.device;
  }
  // The transforms go by content alone: a PJL head naming PCL over PostScript is PostScript.
  std::string ps = fixtures.Make("ps", "", kTwoPages);
  std::string lying = fixtures.Wrap("lying", ps, "PCL", "");
  EXPECT_EQ(DetectLanguageForRendering(lying), SpoolLanguage::Pcl);
  EXPECT_EQ(DetectLanguageByContent(lying), SpoolLanguage::PostScript);
}

}  // namespace

namespace {

std::vector<std::string> Matched(double xPoints, double yPoints) {
  PaperSizeTable result;
  MatchPaperSizes(result, static_cast<float>(xPoints / 72.0 * 25.4), static_cast<float>(yPoints / 72.0 * 25.4), 5.0f);
  std::vector<std::string> names;
  for (const auto& [key, row] : result) names.push_back(row.paperName);
  return names;
}

TEST(ConverterPaperSizeTest, MatchesMeasuredPages) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(Matched(540, 800), (Names{"A4 Sheet", "Folio", "Legal", "A4 small sheet", "German Std Fanfold"}));
  EXPECT_EQ(Matched(560, 780), (Names{"A4 Sheet", "Letter", "Folio", "Legal", "Letter Small", "A4 small sheet", "Note",
                                      "B5 (ISO) Extra"}));
  EXPECT_EQ(Matched(1150, 800), (Names{"A3 Rotated"}));
  EXPECT_EQ(Matched(0, 0), (Names{"Unknown"}));
  EXPECT_EQ(Matched(2500, 100), (Names{"Unknown"}));
  Names letter = Matched(612, 792);
  for (const char* name : {"Letter", "Letter Small", "Note", "Letter Transverse"})
    EXPECT_EQ(std::count(letter.begin(), letter.end(), name), 0) << name;
  PaperSizeTable table;
  table[99] = {"x", "x", 1, 1};
  BuildPaperSizeTable(table);
  ASSERT_EQ(table.size(), 77u);
  EXPECT_EQ(table.at(1).paperName, "A4 Sheet");
  EXPECT_EQ(table.at(76).paperName, "12, 11 in");
}

}  // namespace
