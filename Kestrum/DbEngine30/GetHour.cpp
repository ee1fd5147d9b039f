#include "Kestrum/DbEngine30/GetHour.h"

#include "common/DateTime.h"

#include <sqlite3.h>

#include <string_view>

#include <cstring>

int GetHourOfText(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (!colon || colon - text < 2) return -1;
  const char* p = colon - 2;
  while (p < colon && *p == ' ') ++p;
  int hour = 0;
  for (; p < colon && *p >= '0' && *p <= '9'; ++p) hour = hour * 10 + (*p - '0');
  return hour;
}

static void GetHourFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const unsigned char* text = sqlite3_value_text(argv[0]);
  int hour = text ? GetHourOfText(reinterpret_cast<const char*>(text)) : -1;
  if (hour < 0)
    sqlite3_result_null(context);
  else
    sqlite3_result_int(context, hour);
}

static void DateTimeHourFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // The length counts UTF-16 units, as the text the program reads from the column does.
  const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
  const int bytes = sqlite3_value_bytes16(argv[0]);
  const int hour = text ? HourOfDateTimeText(std::u16string_view(text, static_cast<size_t>(bytes) / 2)) : -1;
  if (hour < 0)
    sqlite3_result_null(context);
  else
    sqlite3_result_int(context, hour);
}

void RegisterGetHour(sqlite3* db) {
  sqlite3_create_function(db, "datetimehour", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, DateTimeHourFunction,
                          nullptr, nullptr);
  sqlite3_create_function(db, "gethour", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, GetHourFunction, nullptr,
                          nullptr);
}
