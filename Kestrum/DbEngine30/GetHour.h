// The SQL function gethour(text): the hour of a "YYYY-MM-DD hh:mm:ss" time text, for the
// statistics that group the print log by hour.
#pragma once

struct sqlite3;

// Registers gethour on the connection; the result of the registration is not checked (a
// statement that uses it then fails and is reported where it runs).
void RegisterGetHour(sqlite3* db);

// The value gethour gives for a text: the two characters before the first ":" read as a
// decimal number (leading blanks skipped, reading stops at the first non-digit, no digit gives
// 0), or -1 (NULL) when there is no ":" or fewer than two characters stand before it.
int GetHourOfText(const char* text);
