// The database back ends that the shared wrapper cases (ADOWrapperCasesTest.cpp) run
// against. A back end drives one wrapper family (CADO* over ODBC to PostgreSQL or MariaDB,
// or sqlite3x) through the steps the cases need; the cases hold the expectations.
//
// Adding a back end: implement WrapperBackend (and WrapperRows) in a .cpp of tests/db and
// register a factory with a static WrapperBackendRegistration, e.g.
//   static WrapperBackendRegistration reg("SQLite", [] { return std::make_unique<SqliteBackend>(); });
// Every case then runs for it as Backends/WrapperCases.<Case>/SQLite.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct WrapperDate {
  int year, month, day, hour, minute, second;
};

// A value written through a back end: NULL, integer, floating, text or date.
using WrapperValue = std::variant<std::monostate, int64_t, double, std::u16string, WrapperDate>;

// Column kinds of the cases' tables; each back end names its own type for them.
enum class WrapperColumn { Key, Integer, Text, Date, Decimal, Double };

// A query's rows, read through the wrapper.
class WrapperRows {
 public:
  virtual ~WrapperRows() = default;
  virtual uint32_t RecordCount() = 0;
  virtual bool IsEof() = 0;
  virtual void MoveNext() = 0;
  // Pages of pageSize rows: moves to the first row of page (from 1); gives the page count.
  virtual int32_t GoToPage(int32_t pageSize, int32_t page) = 0;
  virtual bool IsNull(const std::u16string& column) = 0;
  // Integer reading (NULL gives 0).
  virtual int32_t GetInt(const std::u16string& column) = 0;
  virtual double GetDouble(const std::u16string& column) = 0;
  // Text reading (NULL gives the empty text).
  virtual std::u16string GetText(const std::u16string& column) = 0;
  // A date column as "YYYY-MM-DD HH:MM:SS"; empty for NULL.
  virtual std::u16string GetDateText(const std::u16string& column) = 0;
};

struct WrapperTraits {
  // Integer readings of floating values round halves to even (2.5 -> 2, 3.5 -> 4) rather
  // than cut (3.5 -> 3).
  bool roundsHalfToEven = true;
};

class WrapperBackend {
 public:
  virtual ~WrapperBackend() = default;
  virtual WrapperTraits Traits() const = 0;
  // Connects. Empty on success, else why the back end is not available (a test service
  // that is not running): the case then skips, or fails under CI.
  virtual std::string Connect() = 0;
  // The engine's type for a column kind (Key: an integer primary key the cases fill).
  virtual std::u16string ColumnType(WrapperColumn kind) = 0;
  // Runs a statement that returns no rows; gives the records it affected. Failures throw.
  virtual int64_t Execute(const std::u16string& sql) = 0;
  // Runs a statement that must fail; gives the error message the wrapper raised (the
  // driver's or engine's text), or nullopt when nothing was raised.
  virtual std::optional<std::u16string> ExecuteExpectingError(const std::u16string& sql) = 0;
  virtual std::unique_ptr<WrapperRows> Query(const std::u16string& sql) = 0;
  // Adds a row by the wrapper's own way of adding rows (AddNew/Update on ADO).
  virtual void AddRow(const std::u16string& table, const std::vector<std::pair<std::u16string, WrapperValue>>& values) = 0;
  // Changes the row whose key column holds key (Edit/Update on ADO).
  virtual void EditRow(const std::u16string& table, const std::u16string& keyColumn, int64_t key,
                       const std::vector<std::pair<std::u16string, WrapperValue>>& values) = 0;
  // Tries to log in with the password; gives the error text the wrapper keeps for it, or
  // nullopt when the back end has no logins.
  virtual std::optional<std::u16string> RefusedLoginErrorText(const std::u16string& password) = 0;
};

using WrapperBackendFactory = std::function<std::unique_ptr<WrapperBackend>()>;

struct WrapperBackendEntry {
  std::string name;
  WrapperBackendFactory make;
};

// Test names and listings show the back end's name.
inline void PrintTo(const WrapperBackendEntry& entry, std::ostream* os) { *os << entry.name; }

inline std::vector<WrapperBackendEntry>& WrapperBackends() {
  static std::vector<WrapperBackendEntry> backends;
  return backends;
}

struct WrapperBackendRegistration {
  WrapperBackendRegistration(std::string name, WrapperBackendFactory make) {
    WrapperBackends().push_back({std::move(name), std::move(make)});
  }
};
