#include "Kestrum/DbEngine30/GetHour.h"

#include <sqlite3.h>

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

void RegisterGetHour(sqlite3* db) {
  sqlite3_create_function(db, "gethour", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, GetHourFunction, nullptr,
                          nullptr);
}
