// The SQL function gethour(text): the hour of a "YYYY-MM-DD hh:mm:ss" time text, for the
// statistics that group the print log by hour.
#pragma once

struct sqlite3;

// Registers gethour and datetimehour on the connection; the result of the registration is not
// checked (a statement that uses them then fails and is reported where it runs).
void RegisterGetHour(sqlite3* db);

// datetimehour(text) is HourOfDateTimeText in SQL: the hour in characters 11-12 of a text of 19
// to 23 characters, or NULL where that gives -1. The hourly reports group by it, so an entry
// whose time text the reports would pass over falls into no hour.

// The value gethour gives for a text: the two characters before the first ":" read as a
// decimal number (leading blanks skipped, reading stops at the first non-digit, no digit gives
// 0), or -1 (NULL) when there is no ":" or fewer than two characters stand before it.
int GetHourOfText(const char* text);
