// The two downloads that every administration list offers: an HTML page laid out for printing
// and a CSV text, built row by row in the list's sorted and searched order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CExportSink;

// One export in the making. Cells are plain text; the export escapes them for its kind.
class CListExport {
 public:
  // html: the HTML document (exportype exactly "html"), else CSV. sink: when given, the
  // document goes there row by row (it must outlive the export) and Finish returns nothing.
  CListExport(bool html, std::u16string_view title, std::u16string_view printLink, std::u16string_view caption,
              const std::vector<std::u16string>& headers, CExportSink* sink = nullptr);

  // A cell of a row: its text and how the HTML document aligns it.
  struct Cell {
    std::u16string text;
    const char16_t* align = nullptr;  // "center", "right" or null
    bool bare = false;                // written as it is in CSV (amounts)
    bool nbsp = false;                // HTML: blanks as "&nbsp;" (after the escaping)
  };
  // Appends one object; the HTML document numbers it itself.
  void AddRow(const std::vector<Cell>& cells);
  // The whole text (empty with a sink: the rest went there); the export is spent. foot goes between the rows and the end of the table
  // of the HTML document.
  std::u16string Finish(std::u16string_view foot = u"\r\n");

  // The HTML document up to and including the caption's opening tag: the head with the title,
  // the print link and the table's start.
  static std::u16string PageHead(std::u16string_view title, std::u16string_view printLink);

  // True when the request asks for the HTML document.
  static bool WantsHtml(std::u16string_view exportType) { return exportType == u"html"; }

 private:
  // Hands the text made so far to the sink, if there is one.
  void Pass();

  bool html_;
  CExportSink* sink_;
  int32_t number_ = 0;
  std::u16string text_;
};
