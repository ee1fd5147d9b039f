#include "Tolvane/OdbcDrivers.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string_view>

#include "platform/text/CharsetConvert.h"

namespace {

bool Contains(const std::u16string& name, std::u16string_view word) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  std::u16string a(name), b(word);
  std::transform(a.begin(), a.end(), a.begin(), lower);
  std::transform(b.begin(), b.end(), b.begin(), lower);
  return a.find(b) != std::u16string::npos;
}

struct EngineDrivers {
  std::vector<std::u16string_view> words;  // one of them names a driver of the engine
  const char16_t* fallback;
};

EngineDrivers DriversOf(SetupEngine engine) {
  switch (engine) {
    case SetupEngine::MySql:
      return {{u"MariaDB", u"MySQL"}, u"MySQL ODBC 8.0 Unicode Driver"};
    case SetupEngine::PostgreSql:
      return {{u"PostgreSQL", u"psqlodbc"}, u"PostgreSQL ODBC Driver(UNICODE)"};
    case SetupEngine::SqlServer:
      return {{u"SQL Server", u"FreeTDS"}, u"SQL Server"};
    case SetupEngine::Oracle:
      return {{u"Oracle"}, u"Oracle in OraDB19Home1"};
    default:
      return {{}, u""};
  }
}

}  // namespace

std::vector<std::u16string> RegisteredOdbcDrivers() {
  std::vector<std::u16string> drivers;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR name[512];
  SQLCHAR attributes[2048];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                                  &attributesLength))) {
    drivers.push_back(Utf8ToWide(std::string(reinterpret_cast<const char*>(name))));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return drivers;
}

std::u16string OdbcDriverFor(SetupEngine engine, const std::vector<std::u16string>& registered) {
  const EngineDrivers drivers = DriversOf(engine);
  auto ofEngine = [&](const std::u16string& name) {
    return std::any_of(drivers.words.begin(), drivers.words.end(),
                       [&](std::u16string_view word) { return Contains(name, word); });
  };
  for (const std::u16string& name : registered)
    if (ofEngine(name) && Contains(name, u"Unicode")) return name;
  for (const std::u16string& name : registered)
    if (ofEngine(name) && !Contains(name, u"ANSI")) return name;
  for (const std::u16string& name : registered)
    if (ofEngine(name)) return name;
  return drivers.fallback;
}

std::u16string OdbcDriverFor(SetupEngine engine) {
  static const std::vector<std::u16string> registered = RegisteredOdbcDrivers();
  return OdbcDriverFor(engine, registered);
}

std::u16string OdbcDriverClause(SetupEngine engine) {
  std::u16string clause = u"Driver={";
  for (char16_t c : OdbcDriverFor(engine)) {
    clause += c;
    if (c == u'}') clause += u'}';
  }
  return clause + u"};";
}
