#include "Kestrum/notifier/ReportHtmlWriter.h"

#include <cstdlib>
#include <set>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

namespace {

constexpr const char16_t* kChartColors[10] = {u"#ff0000", u"#ffff00", u"#ff00ff", u"#00ff00", u"#00ffff",
                                              u"#0000ff", u"#ff0f0f", u"#f0f000", u"#ff00f0", u"#0f00f0"};

// Escaped for HTML text and for attribute values in either quote.
std::u16string Html(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The C library's atof on the text, taken to single precision; 0 without a leading number.
float ReadNumber(const std::u16string& text) {
  return static_cast<float>(std::atof(WideToUtf8NoThrow(text).c_str()));
}

std::u16string ColorText(uint32_t color) {
  return Format(u"#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace

std::u16string ReportRow::Get(const std::u16string& key) const {
  auto found = cells_.find(key);
  return found == cells_.end() ? std::u16string() : found->second;
}

std::u16string FormatInt(int32_t value) { return Format(u"%i", value); }

std::u16string FormatFixed2(float value) { return Format(u"%.2f", static_cast<double>(value)); }

std::u16string StripImgTags(std::u16string text) {
  size_t pos = 0;
  for (;;) {
    size_t tag = text.find(u"<IMG ", pos);
    if (tag == std::u16string::npos) tag = text.find(u"<img ", pos);
    if (tag == std::u16string::npos) return text;
    size_t close = text.find(u'>', tag + 1);
    if (close == std::u16string::npos) return text;
    text.erase(tag, close - tag + 1);
    pos = tag;
  }
}

std::u16string CReportHtmlWriter::Render() {
  WriteHead();
  for (auto& table : Tables) WriteTable(*table);
  Output += u"<BR>";
  Output += u"</BODY></HTML>";
  return Output;
}

void CReportHtmlWriter::WriteHead() {
  const std::u16string& nl = LineBreak;
  const std::u16string title = Html(Title);
  Output += u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\"><HTML><HEAD><TITLE>Report - " + title + u"</TITLE>" + nl;
  Output += u"<STYLE>" + nl;
  Output += u" .TableStyle { border-collapse: collapse } " + nl;
  Output += u" .TitleStyle { font-family: " + FontFace + u"; font-size:15pt } " + nl;
  Output += u" .SectionHeader {font-family: " + FontFace + u"; font-size:10pt } " + nl;
  Output += u" .DetailHeader {font-family: " + FontFace + u"; font-size:9pt } " + nl;
  Output += u" .DetailData  {font-family: " + FontFace + u"; font-size:9pt } " + nl;
  Output += u" .ColumnHeaderStyle  {font-family: " + FontFace + u"; font-size:9pt; border-style:outset; border-width:1} " + nl;
  Output += u"</STYLE></HEAD>" + nl;
  Output += u"<BODY TOPMARGIN=0 LEFTMARGIN=10 RIGHTMARGIN=10 BOTTOMMARGIN=0>" + nl;
  Output += u"<TABLE Width='100%' style='FILTER: progid:DXImageTransform.Microsoft.Gradient(gradientType=1,"
            u"startColorStr=#a9d4ff,endColorStr=#ffffff)' Cellpadding=5><TR><TD><font face='" +
            FontFace + u"' size=6>" + title + u"</font></TD></TR></TABLE><P></P>" + nl;
}

void CReportHtmlWriter::WriteTable(CReportHtmlTable& table) {
  const std::u16string& nl = LineBreak;
  Output += u"<TABLE Width='100%' class='TableStyle'  cellspacing=0 cellpadding=5 border=0>" + nl;
  std::vector<std::u16string> sections;
  std::set<std::u16string> seen;
  for (const ReportRow& row : table.Rows) {
    std::u16string value = row.Get(table.GroupKey);
    if (seen.insert(value).second) sections.push_back(value);
  }
  for (const std::u16string& section : sections) {
    Output += u"<TR><TD colspan='0'  style=\"font-family: " + FontFace + u"; font-weight:bold; font-size:14pt\" bgcolor='" +
              ColorText(table.HeaderColor) + u"'  >" + Html(table.Caption) + Html(section) + u"</TD></TR>" + nl;
    if (table.ShowChart && !table.ChartAfterRows && !table.ChartDone) WriteChart(table);
    // The writer has no columns: the heading row and the row lines are empty.
    Output += u"<TR>" + nl + u"</TR>" + nl;
    for (size_t i = 0; i < table.Rows.size(); ++i) Output += u"<TR>" + nl + u"</TR>" + nl;
    if (table.ShowTotals) Output += u"<TR>" + nl + u"</TR>";
    if (table.ShowChart && table.ChartAfterRows && !table.ChartDone) WriteChart(table);
    table.ChartDone = false;
  }
  Output += u"<TR><TD colspan='0'>&nbsp;</TD></TR>";
  Output += u"</TABLE>";
}

void CReportHtmlWriter::WriteChart(CReportHtmlTable& table) {
  const std::u16string& nl = LineBreak;
  table.ChartDone = true;

  // Labels from the first MaxChartRows rows, each once; the total over all rows.
  std::vector<std::u16string> labels;
  std::set<std::u16string> seen;
  const size_t labelRows =
      std::min(table.Rows.size(), static_cast<size_t>(table.MaxChartRows < 0 ? 0 : table.MaxChartRows));
  for (size_t i = 0; i < labelRows; ++i) {
    std::u16string label = table.Rows[i].Get(table.LabelKey);
    if (seen.insert(label).second) labels.push_back(label);
  }
  float total = 0;
  for (const ReportRow& row : table.Rows) total += ReadNumber(row.Get(table.ValueKey));

  Output += u"<TR><TD colspan='0' align=CENTER>" + nl + u"<!-- Chart Table starts here -->" + nl;
  Output += table.FramedChart ? u"<TABLE cellpadding=4 cellspacing=1 border=0 bgcolor='#f5f5f5' width='90%'> "
                              : u"<TABLE border=0 cellspacing=5 width='90%'>";
  Output += u"<TR><TD class='DetailHeader' colspan=3 align='CENTER' width='550'><B>" +
            (table.ChartHeading.empty() ? std::u16string(u"&nbsp;") : Html(table.ChartHeading)) + u"</B></TD></TR>" +
            nl;
  Output += u"<TR>" + nl + u" <TD Width='150'  class='DetailData' align='CENTER' bgColor='#e5e5e5'>" +
            Html(table.LabelHeader) + u"</TD>" + nl +
            u" <TD  bgColor='#e5e5e5' class='DetailData' align='CENTER' Width='325'>" + Html(table.PercentHeader) +
            u"</TD>" + nl + u" <TD Width='25'  class='DetailData' align='CENTER' bgColor='#e5e5e5'>" +
            Html(table.ValueHeader) + u"</TD></TR>" + nl;

  // Lines are put together piece by piece, so a label holding a placeholder word stays as it is.
  float labelSum = 0;
  size_t color = 0;
  for (const std::u16string& label : labels) {
    float v = 0;
    for (const ReportRow& row : table.Rows) {
      if (row.Get(table.LabelKey) == label) {
        v = ReadNumber(row.Get(table.ValueKey));
        break;
      }
    }
    labelSum += v;
    const float p = total != 0 ? v * 100 / total : 0.0f;
    const float b = total != 0 ? v * 300 / total : 0.0f;
    const std::u16string back = p == 0 ? u"#f5f5f5" : kChartColors[color];
    const std::u16string width = FormatFixed2(b);
    Output += u"<TR><TD Width='150' class='DetailData' align='left'>" + Html(StripImgTags(label)) + u"</TD>" + nl;
    Output += u" <TD  class='DetailData' Width='325'>" + nl;
    Output += u"    <TABLE cellpadding=0 cellspacing=0 HEIGHT='20' WIDTH='300' class='TableStyle'>" + nl;
    Output += u"       <TR>" + nl;
    Output += u"          <TD Width='" + width + u"'>" + nl;
    Output += u"             <TABLE class='TableStyle' HEIGHT='20' Width='" + FormatFixed2(b + 2) + u"' border=" +
              (p == 0 ? u"0" : u"1") + u">" + nl;
    Output += u"                <TR>" + nl;
    Output += u"                   <TD bgcolor='" + back + u"' Width='" + width +
              u"' style=\"FILTER: progid:DXImageTransform.Microsoft.Gradient(gradientType=0,startColorStr=" + back +
              u",endColorStr=#ffffff); \"></TD>" + nl;
    Output += u"                </TR>" + nl;
    Output += u"             </TABLE>" + nl;
    Output += u"          </TD>" + nl;
    Output += u"          <TD class='DetailData'>&nbsp;" + FormatFixed2(p) + u"%</TD>" + nl;
    Output += u"       </TR>" + nl;
    Output += u"    </TABLE></TD><TD Width='70' class='DetailData' align='right'>" +
              FormatInt(static_cast<int32_t>(v)) + u"</TD></TR>" + nl;
    color = (color + 1) % 10;
  }
  if (table.ShowTotals) {
    Output += u"<TR><TD Width='150' class='DetailData' align='left'><b>" + Html(table.TotalLabel) + u"</b></TD>" + nl;
    Output += u" <TD  class='DetailData' Width='325'>" + nl;
    Output += u"    <TABLE cellpadding=0 cellspacing=0 HEIGHT='20' WIDTH='300' class='TableStyle'>" + nl;
    Output += u"       <TR>" + nl + u"          <TD>" + nl + u"          </TD>" + nl;
    Output += u"          <TD class='DetailData'>&nbsp;</TD>" + nl + u"       </TR>" + nl;
    Output += u"    </TABLE></TD><TD Width='70' class='DetailData' align='right'><b>" +
              FormatInt(static_cast<int32_t>(labelSum)) + u"</b></TD></TR>" + nl;
  }
  Output += u"</TABLE>" + nl + u"<!-- Chart Table ends here -->" + u"</TD></TR>";
}
