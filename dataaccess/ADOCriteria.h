// The criteria of a client cursor's Find and Filter ("Name = 'Bob'", "Pages >= 10 AND
// Color = 1", "DTime > #2024-03-05#", "Name LIKE 'Bo*'") and its Sort order ("Name ASC,
// ID DESC"), evaluated on the rows the cursor holds. Text compares without regard to case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/ADOConnection.h"

class CADOCriteria {
 public:
  // Parses criteria over the given columns. allowCompound: AND, OR and parentheses (Filter);
  // without it a single comparison (Find). Throws CADOComError (ADOErrInvalidArgument, or
  // ADOErrItemNotFound for an unknown column).
  static std::unique_ptr<CADOCriteria> Parse(std::u16string_view text, const std::vector<CADOColumnInfo>& columns,
                                             bool allowCompound);
  virtual ~CADOCriteria() = default;
  virtual bool Matches(const CADORow& row) const = 0;
};

struct CADOSortKey {
  size_t column;
  bool descending;
};

// "col [ASC|DESC], ..."; throws CADOComError as Parse does. An empty text gives no keys.
std::vector<CADOSortKey> ADOParseSort(std::u16string_view text, const std::vector<CADOColumnInfo>& columns);

// Orders two values: nulls first, numbers by value, texts without regard to case, dates by day.
int ADOCompareValues(const CADOVariant& a, const CADOVariant& b);

// Index of a column by name, without regard to case; npos when there is none.
size_t ADOFindColumn(const std::vector<CADOColumnInfo>& columns, std::u16string_view name);
