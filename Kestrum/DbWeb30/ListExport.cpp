#include "Kestrum/DbWeb30/ListExport.h"

#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/ExportSink.h"
#include "common/Amount.h"

namespace {

constexpr std::u16string_view kHeadStart =
    u"\r\n\t\t\t\t\t <html>\t\t\t\t\t \t\t\t\t\t <head>\t\t\t\t\t <meta content=\"text/html; charset=utf-8\" "
    u"http-equiv=\"Content-Type\">\t\t\t\t\t <title>";
constexpr std::u16string_view kHeadEnd =
    u"</title>\t\t\t\t\t <style type=\"text/css\">\t\t\t\t\t body {\t\t\t\t\t font-family: "
    u"Arial,Helvetica,Sans-serif;\t\t\t\t\t font-size: 80%;\t\t\t\t\t }\t\t\t\t\t caption {\t\t\t\t\t "
    u"padding-bottom: 5px;\t\t\t\t\t font-weight: bold;\t\t\t\t\t }\t\t\t\t\t thead th, tfoot td {\t\t\t\t\t "
    u"background: #ddd;\t\t\t\t\t }\t\t\t\t\t tr {\t\t\t\t\t font-size: 80%;\t\t\t\t\t }\t\t\t\t\t table "
    u"{\t\t\t\t\t border: 1px solid #000;\t\t\t\t\t border-collapse: collapse;\t\t\t\t\t }\t\t\t\t\t th, td "
    u"{\t\t\t\t\t border: 1px solid #000;\t\t\t\t\t border-collapse: collapse;\t\t\t\t\t }\t\t\t\t\t "
    u"</style>\t\t\t\t\t </head>\t\t\t\t\t \t\t\t\t\t <body>\t\t\t\t\t \t\t\t\t\t <p align=\"left\"><a "
    u"href=\"javascript:window.print()\">";
constexpr std::u16string_view kTableStart =
    u"</a></p>\t\t\t\t\t <table id=\"mytable\" cellspacing=\"0\" style=\"width: 100%\">\t\t\t\t\t <caption>";
constexpr std::u16string_view kHeaderStart = u"</caption>\t\t\t\t\t\t  <thead>\t\t\t\t\t\t  <tr>\t\t\t\t\t\t  <th scope=\"col\">";
constexpr std::u16string_view kHeaderBetween = u"</th>\t\t\t\t\t\t  <th scope=\"col\">";
constexpr std::u16string_view kHeaderEnd = u"</th>\t\t\t\t\t\t  </tr>\t\t\t\t\t\t  </thead>\t\t\t\t\t\t  <tbody>";

}  // namespace

std::u16string CListExport::PageHead(std::u16string_view title, std::u16string_view printLink) {
  std::u16string head(kHeadStart);
  head += title;
  head += kHeadEnd;
  head += printLink;
  head += kTableStart;
  return head;
}

CListExport::CListExport(bool html, std::u16string_view title, std::u16string_view printLink,
                         std::u16string_view caption, const std::vector<std::u16string>& headers,
                         CExportSink* sink)
    : html_(html), sink_(sink) {
  if (!html_) return;
  text_ = PageHead(title, printLink);
  text_ += caption;
  text_ += kHeaderStart;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) text_ += kHeaderBetween;
    text_ += headers[i];
  }
  text_ += kHeaderEnd;
  Pass();
}

void CListExport::Pass() {
  if (!sink_) return;
  sink_->Write(text_);
  text_.clear();
}

void CListExport::AddRow(const std::vector<Cell>& cells) {
  if (!html_) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) text_ += u",";
      text_ += cells[i].bare ? cells[i].text : CsvCellText(cells[i].text);
    }
    text_ += u"\r\n";
    Pass();
    return;
  }
  text_ += u"<tr>\r\n\t\t<td>" + IntToText(++number_);
  for (const Cell& cell : cells) {
    text_ += u"</td>\r\n\t\t<td";
    if (cell.align) {
      text_ += u" align=\"";
      text_ += cell.align;
      text_ += u"\"";
    }
    text_ += u">";
    // Names come from outside; line feeds stay blanks as in the document's cells.
    std::u16string escaped = HtmlCellText(cell.text);
    for (char16_t& c : escaped) {
      if (c == u'\n') c = u' ';
    }
    text_ += cell.nbsp ? SpaceToNbsp(escaped) : escaped;
  }
  text_ += u"</td>\r\n</tr>\r\n";
  Pass();
}

std::u16string CListExport::Finish(std::u16string_view foot) {
  if (html_) {
    text_ += foot;
    text_ += u"</table></body></html>";
  }
  Pass();
  return std::move(text_);
}
