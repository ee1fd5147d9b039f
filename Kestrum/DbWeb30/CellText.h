// Texts of list, export and detail cells that need nothing of the web back end: the empty-cell
// fallbacks, the HTML and CSV forms, the numeric-text test of the update handlers and the day
// bounds of a requested period.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The text; "0.00" when it is empty.
std::u16string AmountTextOrZero(std::u16string_view text);
// The text; "0" when it is empty.
std::u16string TextOrZero(std::u16string_view text);
// Every blank as "&nbsp;", for the text cells of the HTML exports.
std::u16string SpaceToNbsp(std::u16string_view text);
// One field of a CSV line (fields are joined with commas): the text as it is, or between
// double quotes with its double quotes doubled when it holds a tab, a comma, a double quote, a
// carriage return or a line feed. A text that starts with "=", "+", "-" or "@" gets a leading
// apostrophe and the quotes, so a spreadsheet does not run it as a formula.
std::u16string QuoteCsvField(std::u16string_view text);
// QuoteCsvField of a text from outside, with a leading "=", "+", "-" or "@" (or tab or
// carriage return) put behind an apostrophe first, so that a spreadsheet never reads the cell
// as a formula.
std::u16string CsvCellText(std::u16string_view text);

// A decimal number without exponent after trimming blanks: an optional leading sign, digits
// and at most one point, at least one digit.
bool IsNumericText(std::u16string_view text);

// "yyyy-mm-dd" (exactly 10 units; the separators are not examined) as the first second of that
// local day (startOfDay) or its last (23:59:59). An impossible date, or one outside the years
// 1970 to 3000, gives that bound of today. False, with value untouched, for a text of another
// length.
bool ParseDateToDayBound(std::u16string_view text, bool startOfDay, time_t& value);

// The text with every character that XML 1.0 does not allow (control characters other than
// tab, line feed and carriage return, U+FFFE, U+FFFF, unpaired surrogates) replaced by U+FFFD,
// so that a name from outside cannot make a reply ill-formed.
std::u16string XmlSafeChars(std::u16string_view text);
// A name or text for XML element content or an attribute value: allowed characters only, the
// five markup characters as entities.
std::u16string XmlCellText(std::u16string_view text);
// A name or text for HTML element content (which itself may stand in a CDATA section): allowed
// characters only, & < > as entities.
std::u16string HtmlCellText(std::u16string_view text);
// A plain-text cell of a grid whose other cells are HTML: HtmlCellText within XmlCellText, so
// that a console that renders the cell as HTML shows the text, never markup.
std::u16string GridText(std::u16string_view text);

