#include "dataaccess/ADOConnection.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADOConnectionString.h"

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the drivers' wide text must be UTF-16");

namespace {

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

std::u16string FromW(const SQLWCHAR* s, size_t chars) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), chars);
}

std::u16string FromWz(const SQLWCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return FromW(s, n);
}

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The data layer's code for a driver's SQLSTATE.
uint32_t CodeForState(const std::u16string& state, bool login) {
  if (login) return ADOErrUnspecified;
  auto starts = [&state](std::u16string_view p) { return state.compare(0, p.size(), p) == 0; };
  if (state == u"42S02" || state == u"42P01") return ADOErrNoTable;
  if (state == u"42501") return ADOErrPermission;
  if (starts(u"42") || starts(u"37")) return ADOErrCommandSyntax;
  if (starts(u"23")) return ADOErrIntegrity;
  if (state == u"HYT00" || state == u"HYT01" || state == u"57014") return ADOErrTimeout;
  if (state == u"HY001") return ADOErrOutOfMemory;
  return ADOErrUnspecified;
}

// ODBC type facts of a result column: the kind its values are read as, its ADO type, its
// defined size and the attribute bits that follow from the type.
void Classify(CADOColumnInfo& c) {
  int32_t attrs = 0;
  switch (c.sqlType) {
    case SQL_BIT:
      c.valueType = CADOVariant::Bool; c.adoType = ADOTypeBoolean; c.definedSize = 2; attrs |= ADOFieldFixed; break;
    case SQL_TINYINT:
      // Signed tiny integers keep their sign in a 16-bit value.
      c.valueType = c.isUnsigned ? CADOVariant::UI1 : CADOVariant::I2;
      c.adoType = c.isUnsigned ? ADOTypeUnsignedTinyInt : ADOTypeTinyInt;
      c.definedSize = 1; attrs |= ADOFieldFixed; break;
    case SQL_SMALLINT:
      c.valueType = c.isUnsigned ? CADOVariant::I4 : CADOVariant::I2;
      c.adoType = c.isUnsigned ? ADOTypeUnsignedSmallInt : ADOTypeSmallInt;
      c.definedSize = 2; attrs |= ADOFieldFixed; break;
    case SQL_INTEGER:
      c.valueType = c.isUnsigned ? CADOVariant::UI4 : CADOVariant::I4;
      c.adoType = c.isUnsigned ? ADOTypeUnsignedInt : ADOTypeInteger;
      c.definedSize = 4; attrs |= ADOFieldFixed; break;
    case SQL_BIGINT:
      // Big integers read as exact decimals of scale 0, as ADO gives them to its callers.
      c.valueType = CADOVariant::Decimal;
      c.adoType = c.isUnsigned ? ADOTypeUnsignedBigInt : ADOTypeBigInt;
      c.definedSize = 8; attrs |= ADOFieldFixed; break;
    case SQL_REAL:
      c.valueType = CADOVariant::R4; c.adoType = ADOTypeSingle; c.definedSize = 4; attrs |= ADOFieldFixed; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      c.valueType = CADOVariant::R8; c.adoType = ADOTypeDouble; c.definedSize = 8; attrs |= ADOFieldFixed; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      c.valueType = CADOVariant::Decimal; c.adoType = ADOTypeNumeric; c.definedSize = 19; attrs |= ADOFieldFixed; break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      c.valueType = CADOVariant::Date; c.adoType = ADOTypeDBDate; c.definedSize = 6; attrs |= ADOFieldFixed; break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      c.valueType = CADOVariant::Date; c.adoType = ADOTypeDBTime; c.definedSize = 6; attrs |= ADOFieldFixed; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      c.valueType = CADOVariant::Date; c.adoType = ADOTypeDBTimeStamp; c.definedSize = 16; attrs |= ADOFieldFixed; break;
    case SQL_BINARY:
      c.valueType = CADOVariant::Bytes; c.adoType = ADOTypeBinary; attrs |= ADOFieldFixed;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize, INT32_MAX)); break;
    case SQL_VARBINARY:
      c.valueType = CADOVariant::Bytes; c.adoType = ADOTypeVarBinary;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize, INT32_MAX)); break;
    case SQL_LONGVARBINARY:
      c.valueType = CADOVariant::Bytes; c.adoType = ADOTypeLongVarBinary; attrs |= ADOFieldLong;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize ? c.columnSize : INT32_MAX, INT32_MAX));
      break;
    case SQL_GUID:
      c.valueType = CADOVariant::Text; c.adoType = ADOTypeGUID; c.definedSize = 16; attrs |= ADOFieldFixed; break;
    case SQL_CHAR:
    case SQL_WCHAR:
      c.valueType = CADOVariant::Text; c.adoType = ADOTypeWChar; attrs |= ADOFieldFixed;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize, INT32_MAX)); break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      c.valueType = CADOVariant::Text; c.adoType = ADOTypeLongVarWChar; attrs |= ADOFieldLong;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize ? c.columnSize : INT32_MAX, INT32_MAX));
      break;
    default:  // VARCHAR, WVARCHAR and anything the layer does not know: text
      c.valueType = CADOVariant::Text; c.adoType = ADOTypeVarWChar;
      c.definedSize = static_cast<int32_t>(std::min<uint64_t>(c.columnSize, INT32_MAX)); break;
  }
  if (c.nullable) attrs |= ADOFieldIsNullable | ADOFieldMayBeNull;
  c.attributes |= attrs;
}

struct DateParts {
  int y, mo, d, h, mi, s;
  uint32_t fractionNs;
};

// A date read from the driver; text when the engine holds a date the date value can't carry.
CADOVariant DateValue(const DateParts& p, bool hasDate) {
  double day = 0;
  int y = hasDate ? p.y : 1899, mo = hasDate ? p.mo : 12, d = hasDate ? p.d : 30;
  if (ADOFieldsToDate(y, mo, d, p.h, p.mi, p.s, day)) {
    const double frac = p.fractionNs / 1e9 / 86400.0;
    return CADOVariant::FromDate(day >= 0 ? day + frac : day - frac);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.mo, p.d, p.h, p.mi, p.s);
  return CADOVariant::FromText(AnsiStringToWide(buf));
}

bool ToParts(double day, DateParts& p) {
  ADODateFields f;
  if (!ADODateToFields(day, f)) return false;
  p = {f.year, f.month, f.day, f.hour, f.minute, f.second, 0};
  return true;
}

// Buffers of one bound parameter; they live until the statement has run.
struct ParamBuffer {
  SQLSMALLINT cType = SQL_C_WCHAR;
  SQLSMALLINT sqlType = SQL_WVARCHAR;
  SQLULEN columnSize = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT ioType = SQL_PARAM_INPUT;
  std::vector<char> data;
  SQLLEN indicator = 0;
};

}  // namespace

// Runs statements on one ODBC statement handle; frees it when done.
class CADOStatementRunner {
 public:
  CADOStatementRunner(const CADOConnection& conn, std::u16string_view source) : m_conn(conn), m_source(source) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(conn.m_dbc), &m_stmt))) {
      m_stmt = SQL_NULL_HSTMT;
      throw conn.DiagError(SQL_HANDLE_DBC, conn.m_dbc, source);
    }
  }
  // Runs on a kept statement of the connection (Attach): its cursor is closed and its
  // parameters unbound at the end, the handle itself stays.
  struct Kept {};
  CADOStatementRunner(const CADOConnection& conn, std::u16string_view source, Kept)
      : m_conn(conn), m_source(source), m_owned(false) {}
  ~CADOStatementRunner() {
    if (m_stmt == SQL_NULL_HSTMT) return;
    if (m_owned) {
      SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
      return;
    }
    SQLFreeStmt(m_stmt, SQL_CLOSE);
    SQLFreeStmt(m_stmt, SQL_RESET_PARAMS);
  }
  CADOStatementRunner(const CADOStatementRunner&) = delete;
  CADOStatementRunner& operator=(const CADOStatementRunner&) = delete;

  SQLHSTMT Handle() const { return m_stmt; }

  [[noreturn]] void Fail() const { throw m_conn.DiagError(SQL_HANDLE_STMT, m_stmt, m_source); }
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail();
  }

  void Bind(std::vector<CADOBinding>& params) {
    PrepareBuffers(params);
    BindBuffers();
  }
  // The parameters' buffers and ODBC types, before they are bound.
  void PrepareBuffers(std::vector<CADOBinding>& params) {
    m_buffers.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) Prepare(params[i], m_buffers[i]);
  }
  // What a prepared statement's parameters must keep from one run to the next: their ODBC
  // types (a text's length may change).
  std::u16string BufferTypes() const {
    std::u16string key;
    for (const ParamBuffer& b : m_buffers) {
      const bool text = b.sqlType == SQL_WVARCHAR || b.sqlType == SQL_VARCHAR || b.sqlType == SQL_WLONGVARCHAR ||
                        b.sqlType == SQL_LONGVARCHAR || b.sqlType == SQL_VARBINARY || b.sqlType == SQL_LONGVARBINARY;
      key += static_cast<char16_t>(b.cType & 0xFFFF);
      key += static_cast<char16_t>(b.sqlType & 0xFFFF);
      key += static_cast<char16_t>(b.digits & 0xFFFF);
      key += static_cast<char16_t>(b.ioType & 0xFFFF);
      if (!text) key += static_cast<char16_t>(b.columnSize & 0xFFFF);
    }
    return key;
  }
  void Attach(SQLHSTMT kept) {
    m_stmt = kept;
    m_owned = false;
  }
  // Leaves the kept handle alone from now on (it is being freed).
  void Detach() { m_stmt = SQL_NULL_HSTMT; }
  void BindBuffers() {
    for (size_t i = 0; i < m_buffers.size(); ++i) {
      ParamBuffer& b = m_buffers[i];
      SQLRETURN rc = SQLBindParameter(m_stmt, static_cast<SQLUSMALLINT>(i + 1), b.ioType, b.cType, b.sqlType,
                                      b.columnSize, b.digits, b.data.empty() ? nullptr : b.data.data(),
                                      static_cast<SQLLEN>(b.data.size()), &b.indicator);
      Check(rc);
    }
  }

  // Output values back into the parameters, once every result has been read.
  void ReadOutputs(std::vector<CADOBinding>& params) {
    for (size_t i = 0; i < params.size() && i < m_buffers.size(); ++i) {
      if (params[i].direction == 1) continue;
      ParamBuffer& b = m_buffers[i];
      if (b.indicator == SQL_NULL_DATA) {
        params[i].value = CADOVariant::MakeNull();
        continue;
      }
      params[i].value = FromBuffer(b);
    }
  }

  CADOResult Execute(std::u16string_view sql, bool wantRows) {
    std::u16string text(sql);
    return Finish(SQLExecDirectW(m_stmt, W(text), static_cast<SQLINTEGER>(text.size())), wantRows, nullptr);
  }
  // Runs the statement prepared on the handle. columns: the result's columns as described by
  // an earlier run (empty: described now and kept there).
  CADOResult ExecutePrepared(bool wantRows, std::vector<CADOColumnInfo>& columns) {
    return Finish(SQLExecute(m_stmt), wantRows, &columns);
  }
  void PrepareText(std::u16string_view sql) {
    std::u16string text(sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(m_stmt, W(text), static_cast<SQLINTEGER>(text.size())))) Fail();
  }

  CADOResult Finish(SQLRETURN rc, bool wantRows, std::vector<CADOColumnInfo>* known) {
    CADOResult result;
    if (rc == SQL_NO_DATA) {
      result.recordsAffected = 0;  // a searched update or delete that matched nothing
      return result;
    }
    if (!SQL_SUCCEEDED(rc)) Fail();
    Drain(result, wantRows, known);
    return result;
  }

  // Reads every result of the statement: the first one with columns is fetched when rows are
  // wanted, the counts of the others are added up. An error in any later result is thrown.
  void Drain(CADOResult& result, bool wantRows, std::vector<CADOColumnInfo>* known = nullptr) {
    bool first = true;
    for (;;) {
      SQLSMALLINT columns = 0;
      Check(SQLNumResultCols(m_stmt, &columns));
      if (columns > 0) {
        if (wantRows && !result.hasRows) {
          result.hasRows = true;
          // A prepared statement's first result keeps its columns from one run to the next.
          if (known && first && known->size() == static_cast<size_t>(columns)) {
            result.columns = *known;
          } else {
            result.columns = Describe(columns);
            if (known && first) *known = result.columns;
          }
          FetchAll(result);
        }
      } else {
        SQLLEN count = -1;
        if (SQL_SUCCEEDED(SQLRowCount(m_stmt, &count)) && count >= 0)
          result.recordsAffected = (result.recordsAffected < 0 ? 0 : result.recordsAffected) + count;
      }
      first = false;
      SQLRETURN rc = SQLMoreResults(m_stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail();
    }
  }

  std::vector<CADOColumnInfo> Describe(SQLSMALLINT count) {
    std::vector<CADOColumnInfo> cols(static_cast<size_t>(count));
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      CADOColumnInfo& c = cols[i - 1];
      SQLWCHAR name[512];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
      SQLULEN size = 0;
      Check(SQLDescribeColW(m_stmt, i, name, 512, &nameLen, &type, &size, &digits, &nullable));
      c.name = FromW(name, static_cast<size_t>(std::min<SQLSMALLINT>(nameLen, 511)));
      c.sqlType = type;
      c.columnSize = size;
      c.decimalDigits = digits;
      c.nullable = nullable != SQL_NO_NULLS;
      const bool integer = type == SQL_TINYINT || type == SQL_SMALLINT || type == SQL_INTEGER || type == SQL_BIGINT;
      SQLLEN number = 0;
      if (integer && SQL_SUCCEEDED(SQLColAttributeW(m_stmt, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &number)))
        c.isUnsigned = number == SQL_TRUE;
      c.baseTable = TextAttribute(i, SQL_DESC_BASE_TABLE_NAME);
      c.baseColumn = TextAttribute(i, SQL_DESC_BASE_COLUMN_NAME);
      c.schema = TextAttribute(i, SQL_DESC_SCHEMA_NAME);
      c.catalog = TextAttribute(i, SQL_DESC_CATALOG_NAME);
      number = 0;
      if (SQL_SUCCEEDED(SQLColAttributeW(m_stmt, i, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &number)))
        c.autoIncrement = number == SQL_TRUE;
      number = 0;
      if (SQL_SUCCEEDED(SQLColAttributeW(m_stmt, i, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &number))) {
        if (number == SQL_ATTR_WRITE) c.attributes |= ADOFieldUpdatable;
        if (number == SQL_ATTR_READWRITE_UNKNOWN) c.attributes |= ADOFieldUnknownUpdatable;
      }
      Classify(c);
    }
    return cols;
  }

  void FetchAll(CADOResult& result) {
    for (;;) {
      SQLRETURN rc = SQLFetch(m_stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail();
      CADORow row;
      row.reserve(result.columns.size());
      for (size_t i = 0; i < result.columns.size(); ++i)
        row.push_back(ReadColumn(static_cast<SQLUSMALLINT>(i + 1), result.columns[i]));
      result.rows.push_back(std::move(row));
    }
  }

 private:
  std::u16string TextAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLWCHAR buf[512];
    SQLSMALLINT bytes = 0;
    buf[0] = 0;
    if (!SQL_SUCCEEDED(SQLColAttributeW(m_stmt, column, field, buf, sizeof buf, &bytes, nullptr))) return {};
    size_t chars = static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLWCHAR);
    return FromW(buf, std::min<size_t>(chars, 511));
  }

  // Reads a whole long value in pieces; false for NULL.
  bool ReadLong(SQLUSMALLINT column, SQLSMALLINT cType, std::vector<char>& out) {
    const size_t unit = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : cType == SQL_C_CHAR ? 1 : 0;
    std::vector<char> buf(8192);
    out.clear();
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(m_stmt, column, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail();
      if (ind == SQL_NULL_DATA) return false;
      const size_t room = buf.size() - unit;  // texts come with a terminator
      if (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) {
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(room));
        continue;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + ind);
      break;
    }
    return true;
  }

  CADOVariant ReadColumn(SQLUSMALLINT column, const CADOColumnInfo& c) {
    SQLLEN ind = 0;
    switch (c.valueType) {
      case CADOVariant::Bool: {
        unsigned char v = 0;
        Check(SQLGetData(m_stmt, column, SQL_C_BIT, &v, sizeof v, &ind));
        return ind == SQL_NULL_DATA ? CADOVariant::MakeNull() : CADOVariant::FromBool(v != 0);
      }
      case CADOVariant::UI1:
      case CADOVariant::I2:
      case CADOVariant::I4:
      case CADOVariant::UI4: {
        SQLBIGINT v = 0;
        Check(SQLGetData(m_stmt, column, SQL_C_SBIGINT, &v, sizeof v, &ind));
        if (ind == SQL_NULL_DATA) return CADOVariant::MakeNull();
        switch (c.valueType) {
          case CADOVariant::UI1: return CADOVariant::FromUI1(static_cast<uint8_t>(v));
          case CADOVariant::I2: return CADOVariant::FromI2(static_cast<int16_t>(v));
          case CADOVariant::I4: return CADOVariant::FromI4(static_cast<int32_t>(v));
          default: return CADOVariant::FromUI4(static_cast<uint32_t>(v));
        }
      }
      case CADOVariant::R4: {
        SQLREAL v = 0;
        Check(SQLGetData(m_stmt, column, SQL_C_FLOAT, &v, sizeof v, &ind));
        return ind == SQL_NULL_DATA ? CADOVariant::MakeNull() : CADOVariant::FromR4(v);
      }
      case CADOVariant::R8: {
        SQLDOUBLE v = 0;
        Check(SQLGetData(m_stmt, column, SQL_C_DOUBLE, &v, sizeof v, &ind));
        return ind == SQL_NULL_DATA ? CADOVariant::MakeNull() : CADOVariant::FromR8(v);
      }
      case CADOVariant::Decimal: {
        if (c.sqlType == SQL_BIGINT) {
          if (c.isUnsigned) {
            SQLUBIGINT v = 0;
            Check(SQLGetData(m_stmt, column, SQL_C_UBIGINT, &v, sizeof v, &ind));
            return ind == SQL_NULL_DATA ? CADOVariant::MakeNull()
                                        : CADOVariant::FromDecimal(CADODecimal::FromUInt64(v));
          }
          SQLBIGINT v = 0;
          Check(SQLGetData(m_stmt, column, SQL_C_SBIGINT, &v, sizeof v, &ind));
          return ind == SQL_NULL_DATA ? CADOVariant::MakeNull() : CADOVariant::FromDecimal(CADODecimal::FromInt64(v));
        }
        std::vector<char> text;
        if (!ReadLong(column, SQL_C_CHAR, text)) return CADOVariant::MakeNull();
        std::string s(text.begin(), text.end());
        CADODecimal d;
        if (CADODecimal::FromText(s, d)) return CADOVariant::FromDecimal(d);
        // Beyond 96 bits, or NaN: the nearest double, or the text itself.
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        if (end != s.c_str() && std::isfinite(v)) return CADOVariant::FromR8(v);
        return CADOVariant::FromText(AnsiStringToWide(s));
      }
      case CADOVariant::Date: {
        if (c.adoType == ADOTypeDBDate) {
          SQL_DATE_STRUCT v{};
          Check(SQLGetData(m_stmt, column, SQL_C_TYPE_DATE, &v, sizeof v, &ind));
          if (ind == SQL_NULL_DATA) return CADOVariant::MakeNull();
          return DateValue({v.year, v.month, v.day, 0, 0, 0, 0}, true);
        }
        if (c.adoType == ADOTypeDBTime) {
          SQL_TIME_STRUCT v{};
          Check(SQLGetData(m_stmt, column, SQL_C_TYPE_TIME, &v, sizeof v, &ind));
          if (ind == SQL_NULL_DATA) return CADOVariant::MakeNull();
          return DateValue({0, 0, 0, v.hour, v.minute, v.second, 0}, false);
        }
        SQL_TIMESTAMP_STRUCT v{};
        Check(SQLGetData(m_stmt, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind));
        if (ind == SQL_NULL_DATA) return CADOVariant::MakeNull();
        return DateValue({v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction}, true);
      }
      case CADOVariant::Bytes: {
        std::vector<char> data;
        if (!ReadLong(column, SQL_C_BINARY, data)) return CADOVariant::MakeNull();
        return CADOVariant::FromBytes(std::vector<uint8_t>(data.begin(), data.end()));
      }
      default: {
        std::vector<char> data;
        if (!ReadLong(column, SQL_C_WCHAR, data)) return CADOVariant::MakeNull();
        std::u16string text(data.size() / sizeof(char16_t), u'\0');
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
        return CADOVariant::FromText(std::move(text));
      }
    }
  }

  // The ODBC types of a parameter: from its column when it fills one, else from its ADO type,
  // else from its value.
  void Prepare(CADOBinding& p, ParamBuffer& b) {
    b.ioType = p.direction == 2 || p.direction == 4 ? SQL_PARAM_OUTPUT
               : p.direction == 3                   ? SQL_PARAM_INPUT_OUTPUT
                                                    : SQL_PARAM_INPUT;
    const CADOVariant& v = p.value;
    SQLSMALLINT sqlType;
    if (p.column) {
      sqlType = p.column->sqlType;
      if (sqlType == SQL_TYPE_DATE || sqlType == SQL_DATE) sqlType = SQL_TYPE_DATE;
      if (sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME) sqlType = SQL_TYPE_TIME;
      if (sqlType == SQL_TIMESTAMP) sqlType = SQL_TYPE_TIMESTAMP;
      b.columnSize = p.column->columnSize;
      b.digits = p.column->decimalDigits;
    } else {
      sqlType = SqlTypeOf(p);
    }
    b.sqlType = sqlType;
    const bool isNull = v.IsEmptyOrNull();
    const bool output = b.ioType != SQL_PARAM_INPUT;
    auto convert = [&](CADOVariant::Type t) {
      CADOVariant out;
      if (uint32_t hr = v.ChangeType(t, out))
        throw m_conn.MakeError(hr, u"A parameter value does not convert to the parameter's type.", m_source);
      return out;
    };
    auto put = [&b](const void* data, size_t n) {
      b.data.resize(n);
      if (n) std::memcpy(b.data.data(), data, n);
      b.indicator = static_cast<SQLLEN>(n);
    };
    if (output && IsNumericSqlType(sqlType)) {
      // Numbers come back as text: some drivers write output values as text whatever C type
      // they were bound with.
      b.cType = SQL_C_CHAR;
      std::string text;
      if (!isNull) {
        CADOVariant dec;
        if (v.ChangeType(CADOVariant::Decimal, dec) == 0)
          text = dec.GetDecimal().ToText();
        else
          text = WideToUtf8NoThrow(convert(CADOVariant::Text).GetText());
      }
      b.data.assign(std::max<size_t>(text.size() + 1, 128), '\0');
      std::memcpy(b.data.data(), text.data(), text.size());
      b.indicator = static_cast<SQLLEN>(text.size());
      if (!b.columnSize) b.columnSize = sqlType == SQL_BIGINT ? 19 : sqlType == SQL_SMALLINT ? 5 : 15;
      if (isNull) b.indicator = SQL_NULL_DATA;
      return;
    }
    switch (sqlType) {
      case SQL_BIT: {
        b.cType = SQL_C_BIT;
        unsigned char x = isNull ? 0 : (convert(CADOVariant::Bool).GetInteger() != 0 ? 1 : 0);
        put(&x, 1);
        break;
      }
      case SQL_TINYINT:
      case SQL_SMALLINT: {
        // C types of the column's own width: drivers convert output values by them.
        b.cType = SQL_C_SSHORT;
        SQLSMALLINT x = isNull ? 0 : static_cast<SQLSMALLINT>(convert(CADOVariant::I2).GetInteger());
        put(&x, sizeof x);
        break;
      }
      case SQL_INTEGER: {
        if (p.column && p.column->isUnsigned) {
          b.cType = SQL_C_ULONG;
          SQLUINTEGER x = isNull ? 0 : static_cast<SQLUINTEGER>(convert(CADOVariant::UI4).GetInteger());
          put(&x, sizeof x);
        } else {
          b.cType = SQL_C_SLONG;
          SQLINTEGER x = isNull ? 0 : static_cast<SQLINTEGER>(convert(CADOVariant::I4).GetInteger());
          put(&x, sizeof x);
        }
        break;
      }
      case SQL_BIGINT: {
        if (p.column && p.column->isUnsigned) {
          b.cType = SQL_C_UBIGINT;
          SQLUBIGINT x = isNull ? 0 : convert(CADOVariant::UI8).GetUnsigned();
          put(&x, sizeof x);
        } else {
          b.cType = SQL_C_SBIGINT;
          SQLBIGINT x = isNull ? 0 : convert(CADOVariant::I8).GetInteger();
          put(&x, sizeof x);
        }
        break;
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: {
        b.cType = SQL_C_DOUBLE;
        SQLDOUBLE x = isNull ? 0 : convert(CADOVariant::R8).GetDouble();
        put(&x, sizeof x);
        if (!b.columnSize) b.columnSize = 15;
        break;
      }
      case SQL_DECIMAL:
      case SQL_NUMERIC: {
        b.cType = SQL_C_CHAR;
        std::string text = isNull ? std::string() : convert(CADOVariant::Decimal).GetDecimal().ToText();
        if (!p.column) {
          CADODecimal d = isNull ? CADODecimal() : convert(CADOVariant::Decimal).GetDecimal();
          b.digits = p.scale ? p.scale : d.scale;
          size_t digits = 0;
          for (char ch : text) digits += ch >= '0' && ch <= '9' ? 1 : 0;
          b.columnSize = p.precision ? p.precision : std::max<size_t>(digits, static_cast<size_t>(b.digits) + 1);
          if (v.GetType() == CADOVariant::Currency || p.adoType == ADOTypeCurrency) {
            b.columnSize = 19;
            b.digits = 4;
          }
        }
        size_t room = std::max<size_t>(text.size() + 1, output ? 128 : 0);
        b.data.assign(room, '\0');
        std::memcpy(b.data.data(), text.data(), text.size());
        b.indicator = static_cast<SQLLEN>(text.size());
        break;
      }
      case SQL_TYPE_DATE: {
        b.cType = SQL_C_TYPE_DATE;
        SQL_DATE_STRUCT x{};
        DateParts d{};
        if (!isNull && !ToParts(convert(CADOVariant::Date).GetDouble(), d))
          throw m_conn.MakeError(ADOErrOverflow, u"A date parameter is out of range.", m_source);
        x.year = static_cast<SQLSMALLINT>(d.y);
        x.month = static_cast<SQLUSMALLINT>(d.mo);
        x.day = static_cast<SQLUSMALLINT>(d.d);
        put(&x, sizeof x);
        b.columnSize = 10;
        b.digits = 0;
        break;
      }
      case SQL_TYPE_TIME: {
        b.cType = SQL_C_TYPE_TIME;
        SQL_TIME_STRUCT x{};
        DateParts d{};
        if (!isNull && !ToParts(convert(CADOVariant::Date).GetDouble(), d))
          throw m_conn.MakeError(ADOErrOverflow, u"A time parameter is out of range.", m_source);
        x.hour = static_cast<SQLUSMALLINT>(d.h);
        x.minute = static_cast<SQLUSMALLINT>(d.mi);
        x.second = static_cast<SQLUSMALLINT>(d.s);
        put(&x, sizeof x);
        b.columnSize = 8;
        b.digits = 0;
        break;
      }
      case SQL_TYPE_TIMESTAMP: {
        b.cType = SQL_C_TYPE_TIMESTAMP;
        SQL_TIMESTAMP_STRUCT x{};
        DateParts d{};
        if (!isNull && !ToParts(convert(CADOVariant::Date).GetDouble(), d))
          throw m_conn.MakeError(ADOErrOverflow, u"A date parameter is out of range.", m_source);
        x.year = static_cast<SQLSMALLINT>(d.y);
        x.month = static_cast<SQLUSMALLINT>(d.mo);
        x.day = static_cast<SQLUSMALLINT>(d.d);
        x.hour = static_cast<SQLUSMALLINT>(d.h);
        x.minute = static_cast<SQLUSMALLINT>(d.mi);
        x.second = static_cast<SQLUSMALLINT>(d.s);
        put(&x, sizeof x);
        b.columnSize = 19;
        b.digits = 0;
        break;
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        b.cType = SQL_C_BINARY;
        if (!isNull && v.GetType() != CADOVariant::Bytes)
          throw m_conn.MakeError(ADOErrTypeMismatch, u"A binary parameter needs an array of bytes.", m_source);
        const auto& bytes = v.GetBytes();
        size_t room = std::max<size_t>(bytes.size(), output ? static_cast<size_t>(std::max<int64_t>(p.size, 8000)) : 1);
        b.data.assign(room, '\0');
        if (!bytes.empty()) std::memcpy(b.data.data(), bytes.data(), bytes.size());
        b.indicator = static_cast<SQLLEN>(bytes.size());
        if (!p.column) b.columnSize = std::max<size_t>(bytes.size(), 1);
        break;
      }
      default: {  // texts, GUIDs and whatever else the engine takes as text
        b.cType = SQL_C_WCHAR;
        std::u16string text = isNull ? std::u16string() : convert(CADOVariant::Text).GetText();
        size_t chars = std::max<size_t>(text.size() + 1, output ? static_cast<size_t>(std::max<int64_t>(p.size, 4000)) + 1 : 1);
        b.data.assign(chars * sizeof(char16_t), '\0');
        if (!text.empty()) std::memcpy(b.data.data(), text.data(), text.size() * sizeof(char16_t));
        b.indicator = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
        if (!p.column) b.columnSize = std::max<size_t>(text.size(), 1);
        break;
      }
    }
    if (b.columnSize == 0) b.columnSize = 1;
    if (isNull) b.indicator = SQL_NULL_DATA;
  }

  static bool IsNumericSqlType(SQLSMALLINT t) {
    switch (t) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_DECIMAL:
      case SQL_NUMERIC: return true;
      default: return false;
    }
  }

  static SQLSMALLINT SqlTypeOf(const CADOBinding& p) {
    switch (p.adoType) {
      case ADOTypeSmallInt:
      case ADOTypeTinyInt:
      case ADOTypeUnsignedTinyInt: return SQL_SMALLINT;
      case ADOTypeInteger:
      case ADOTypeUnsignedSmallInt: return SQL_INTEGER;
      case ADOTypeUnsignedInt:
      case ADOTypeBigInt: return SQL_BIGINT;
      case ADOTypeUnsignedBigInt: return SQL_NUMERIC;
      case ADOTypeSingle: return SQL_REAL;
      case ADOTypeDouble: return SQL_DOUBLE;
      case ADOTypeCurrency: return SQL_DECIMAL;
      case ADOTypeDecimal:
      case ADOTypeNumeric: return SQL_NUMERIC;
      case ADOTypeBoolean: return SQL_BIT;
      case ADOTypeDate:
      case ADOTypeDBTimeStamp: return SQL_TYPE_TIMESTAMP;
      case ADOTypeDBDate: return SQL_TYPE_DATE;
      case ADOTypeDBTime: return SQL_TYPE_TIME;
      case ADOTypeBSTR:
      case ADOTypeWChar:
      case ADOTypeVarWChar: return SQL_WVARCHAR;
      case ADOTypeLongVarWChar: return SQL_WLONGVARCHAR;
      case ADOTypeChar:
      case ADOTypeVarChar: return SQL_VARCHAR;
      case ADOTypeLongVarChar: return SQL_LONGVARCHAR;
      case ADOTypeBinary:
      case ADOTypeVarBinary: return SQL_VARBINARY;
      case ADOTypeLongVarBinary: return SQL_LONGVARBINARY;
      case ADOTypeGUID: return SQL_GUID;
      default: break;
    }
    switch (p.value.GetType()) {
      case CADOVariant::I1:
      case CADOVariant::UI1:
      case CADOVariant::I2: return SQL_SMALLINT;
      case CADOVariant::UI2:
      case CADOVariant::I4:
      case CADOVariant::Int: return SQL_INTEGER;
      case CADOVariant::UI4:
      case CADOVariant::UInt:
      case CADOVariant::I8: return SQL_BIGINT;
      case CADOVariant::UI8: return SQL_NUMERIC;
      case CADOVariant::R4: return SQL_REAL;
      case CADOVariant::R8: return SQL_DOUBLE;
      case CADOVariant::Currency:
      case CADOVariant::Decimal: return SQL_NUMERIC;
      case CADOVariant::Bool: return SQL_BIT;
      case CADOVariant::Date: return SQL_TYPE_TIMESTAMP;
      case CADOVariant::Bytes: return SQL_VARBINARY;
      default: return SQL_WVARCHAR;
    }
  }

  // An output value as the kind of the parameter's type.
  static CADOVariant FromBuffer(const ParamBuffer& b) {
    const char* d = b.data.data();
    switch (b.cType) {
      case SQL_C_BIT: return CADOVariant::FromBool(d[0] != 0);
      case SQL_C_SSHORT: {
        SQLSMALLINT x;
        std::memcpy(&x, d, sizeof x);
        return CADOVariant::FromI2(x);
      }
      case SQL_C_SLONG: {
        SQLINTEGER x;
        std::memcpy(&x, d, sizeof x);
        return CADOVariant::FromI4(x);
      }
      case SQL_C_ULONG: {
        SQLUINTEGER x;
        std::memcpy(&x, d, sizeof x);
        return CADOVariant::FromUI4(x);
      }
      case SQL_C_SBIGINT: {
        SQLBIGINT x;
        std::memcpy(&x, d, sizeof x);
        return CADOVariant::FromDecimal(CADODecimal::FromInt64(x));
      }
      case SQL_C_UBIGINT: {
        SQLUBIGINT x;
        std::memcpy(&x, d, sizeof x);
        return CADOVariant::FromDecimal(CADODecimal::FromUInt64(x));
      }
      case SQL_C_DOUBLE: {
        SQLDOUBLE x;
        std::memcpy(&x, d, sizeof x);
        return b.sqlType == SQL_REAL ? CADOVariant::FromR4(static_cast<float>(x)) : CADOVariant::FromR8(x);
      }
      case SQL_C_CHAR: {
        std::string s(d, strnlen(d, b.data.size()));
        CADOVariant text = CADOVariant::FromText(AnsiStringToWide(s)), out;
        CADOVariant::Type kind = CADOVariant::Decimal;
        switch (b.sqlType) {
          case SQL_TINYINT:
          case SQL_SMALLINT: kind = CADOVariant::I2; break;
          case SQL_INTEGER: kind = CADOVariant::I4; break;
          case SQL_REAL: kind = CADOVariant::R4; break;
          case SQL_FLOAT:
          case SQL_DOUBLE: kind = CADOVariant::R8; break;
          default: break;
        }
        if (text.ChangeType(kind, out) == 0) return out;
        return text;
      }
      case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT x;
        std::memcpy(&x, d, sizeof x);
        return DateValue({x.year, x.month, x.day, 0, 0, 0, 0}, true);
      }
      case SQL_C_TYPE_TIME: {
        SQL_TIME_STRUCT x;
        std::memcpy(&x, d, sizeof x);
        return DateValue({0, 0, 0, x.hour, x.minute, x.second, 0}, false);
      }
      case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT x;
        std::memcpy(&x, d, sizeof x);
        return DateValue({x.year, x.month, x.day, x.hour, x.minute, x.second, x.fraction}, true);
      }
      case SQL_C_BINARY: {
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.data.size());
        return CADOVariant::FromBytes(std::vector<uint8_t>(d, d + n));
      }
      default: {
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.data.size());
        std::u16string text(n / sizeof(char16_t), u'\0');
        if (!text.empty()) std::memcpy(text.data(), d, text.size() * sizeof(char16_t));
        return CADOVariant::FromText(std::move(text));
      }
    }
  }

  const CADOConnection& m_conn;
  std::u16string m_source;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
  bool m_owned = true;
  std::vector<ParamBuffer> m_buffers;
};

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Prepared statements

namespace {

struct StatementTotals {
  std::atomic<uint64_t> prepared{0}, reused{0}, transactions{0}, rolledBack{0}, autocommitted{0}, statements{0};
};
StatementTotals& Totals() {
  static StatementTotals totals;
  return totals;
}

bool MySqlFamily(const std::u16string& dbms) {
  return dbms.find(u"MySQL") != std::u16string::npos || dbms.find(u"MariaDB") != std::u16string::npos;
}

// A SELECT that only reads: no locking read, no SELECT ... INTO.
bool PlainSelect(std::u16string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == u' ' || sql[i] == u'\t' || sql[i] == u'\r' || sql[i] == u'\n' || sql[i] == u'('))
    ++i;
  std::u16string upper;
  upper.reserve(sql.size() - i);
  for (size_t j = i; j < sql.size(); ++j) {
    char16_t c = sql[j];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    upper.push_back(c);
  }
  if (upper.compare(0, 6, u"SELECT") != 0) return false;
  if (upper.size() > 6 && (upper[6] == u'_' || (upper[6] >= u'A' && upper[6] <= u'Z') || (upper[6] >= u'0' && upper[6] <= u'9')))
    return false;
  for (std::u16string_view word : {u" FOR UPDATE", u" FOR SHARE", u" LOCK IN SHARE MODE", u" INTO ", u"NEXTVAL", u"SETVAL"})
    if (upper.find(word) != std::u16string::npos) return false;
  return true;
}

}  // namespace

// The statements prepared on one ODBC session, the most recently used first.
class CADOPreparedStatements {
 public:
  struct Statement {
    std::u16string key;  // text and parameter types
    SQLHSTMT handle = SQL_NULL_HSTMT;
    std::vector<CADOColumnInfo> columns;  // of its first result, once described
  };

  CADOPreparedStatements() = default;
  ~CADOPreparedStatements() { Clear(); }
  CADOPreparedStatements(const CADOPreparedStatements&) = delete;
  CADOPreparedStatements& operator=(const CADOPreparedStatements&) = delete;

  Statement* Find(const std::u16string& key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &*it->second;
  }
  Statement* Add(std::u16string key, SQLHSTMT handle) {
    while (order_.size() >= CADOConnection::kPreparedStatements) Drop(order_.back().key);
    order_.push_front(Statement{std::move(key), handle, {}});
    byKey_[order_.front().key] = order_.begin();
    return &order_.front();
  }
  void Drop(const std::u16string& key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return;
    if (it->second->handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, it->second->handle);
    order_.erase(it->second);
    byKey_.erase(it);
  }
  // Frees every statement; to be called while the session is still connected.
  void Clear() {
    for (Statement& s : order_)
      if (s.handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, s.handle);
    order_.clear();
    byKey_.clear();
  }
  size_t Size() const { return order_.size(); }

  bool keptAcrossTransactions = true;  // the driver keeps prepared statements at commit and rollback
  CADOConnection::StatementCounts counts;

 private:
  std::list<Statement> order_;
  std::unordered_map<std::u16string, std::list<Statement>::iterator> byKey_;
};

CADOConnection::StatementCounts CADOConnection::PreparedStatementCounts() const {
  return m_prepared ? m_prepared->counts : StatementCounts{};
}

CADOConnection::StatementCounts CADOConnection::AllPreparedStatementCounts() {
  return {Totals().prepared.load(), Totals().reused.load(), Totals().transactions.load(),
          Totals().rolledBack.load(), Totals().autocommitted.load(), Totals().statements.load()};
}

CADOResult CADOConnection::RunPrepared(std::u16string_view sql, std::vector<CADOBinding>& params, bool wantRows,
                                       std::u16string_view source) {
  CADOStatementRunner runner(*this, source, CADOStatementRunner::Kept{});
  runner.PrepareBuffers(params);
  std::u16string key(sql);
  key += u'\0';
  key += runner.BufferTypes();
  CADOPreparedStatements::Statement* statement = m_prepared->Find(key);
  const bool fresh = statement == nullptr;
  if (fresh) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(m_dbc), &handle)))
      throw DiagError(SQL_HANDLE_DBC, m_dbc, source);
    statement = m_prepared->Add(key, handle);
  }
  runner.Attach(statement->handle);
  try {
    if (fresh) runner.PrepareText(sql);
    runner.BindBuffers();
    CADOResult result = runner.ExecutePrepared(wantRows, statement->columns);
    if (fresh) {
      ++m_prepared->counts.prepared;
      ++Totals().prepared;
    } else {
      ++m_prepared->counts.reused;
      ++Totals().reused;
    }
    return result;
  } catch (...) {
    // A statement that failed is prepared afresh next time: the failure may have been its plan's.
    runner.Detach();
    m_prepared->Drop(key);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Warm sessions

namespace {

struct WarmSession {
  void* env = nullptr;
  void* dbc = nullptr;
  std::u16string dbmsName, dbmsVersion, driverName, quote;
  std::map<std::u16string, std::vector<std::u16string>> keys;
  std::shared_ptr<CADOPreparedStatements> prepared;
  std::chrono::steady_clock::time_point parked;
};

void Disconnect(WarmSession& s) {
  if (s.prepared) s.prepared->Clear();  // before the session they belong to goes
  s.prepared.reset();
  if (s.dbc) {
    SQLDisconnect(static_cast<SQLHDBC>(s.dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(s.dbc));
  }
  if (s.env) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(s.env));
  s.dbc = s.env = nullptr;
}

bool Dead(void* dbc) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(static_cast<SQLHDBC>(dbc), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

class WarmSessionStore {
 public:
  // Never destroyed: sessions still parked when the process ends go with it.
  static WarmSessionStore& Get() {
    static WarmSessionStore* sessions = new WarmSessionStore();
    return *sessions;
  }
  bool Take(const std::u16string& key, WarmSession& out) {
    std::vector<WarmSession> stale;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Expire(stale);
      auto it = byKey_.find(key);
      while (it != byKey_.end() && !it->second.empty() && !found) {
        WarmSession s = std::move(it->second.back());
        it->second.pop_back();
        --count_;
        if (Dead(s.dbc))
          stale.push_back(std::move(s));
        else {
          out = std::move(s);
          found = true;
        }
      }
      if (it != byKey_.end() && it->second.empty()) byKey_.erase(it);
    }
    for (WarmSession& s : stale) Disconnect(s);
    return found;
  }
  // False when the session is not kept (the caller disconnects it).
  bool Park(const std::u16string& key, WarmSession&& session) {
    if (!on_.load() || Dead(session.dbc)) return false;
    std::vector<WarmSession> stale;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Expire(stale);
      std::deque<WarmSession>& waiting = byKey_[key];
      if (waiting.size() >= CADOConnection::kWarmSessionsPerString) {
        stale.push_back(std::move(waiting.front()));
        waiting.pop_front();
        --count_;
      }
      session.parked = std::chrono::steady_clock::now();
      waiting.push_back(std::move(session));
      ++count_;
    }
    for (WarmSession& s : stale) Disconnect(s);
    return true;
  }
  void SetOn(bool on) {
    on_.store(on);
    if (on) return;
    std::vector<WarmSession> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [key, waiting] : byKey_)
        for (WarmSession& s : waiting) all.push_back(std::move(s));
      byKey_.clear();
      count_ = 0;
    }
    for (WarmSession& s : all) Disconnect(s);
  }
  bool On() const { return on_.load(); }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  // Moves the sessions that waited too long into `stale`; mutex_ held.
  void Expire(std::vector<WarmSession>& stale) {
    const auto oldest = std::chrono::steady_clock::now() - std::chrono::seconds(CADOConnection::kWarmSessionSeconds);
    for (auto it = byKey_.begin(); it != byKey_.end();) {
      std::deque<WarmSession>& waiting = it->second;
      while (!waiting.empty() && waiting.front().parked < oldest) {
        stale.push_back(std::move(waiting.front()));
        waiting.pop_front();
        --count_;
      }
      it = waiting.empty() ? byKey_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::u16string, std::deque<WarmSession>> byKey_;  // newest at the back
  size_t count_ = 0;
  std::atomic<bool> on_{false};
};

}  // namespace

void CADOConnection::SetWarmSessions(bool on) { WarmSessionStore::Get().SetOn(on); }
bool CADOConnection::WarmSessions() { return WarmSessionStore::Get().On(); }
size_t CADOConnection::WarmSessionCount() { return WarmSessionStore::Get().Count(); }

bool CADOConnection::Park() {
  if (m_sessionKey.empty() || !m_env || !m_dbc) return false;
  WarmSession s;
  s.env = m_env;
  s.dbc = m_dbc;
  s.dbmsName = m_dbmsName;
  s.dbmsVersion = m_dbmsVersion;
  s.driverName = m_driverName;
  s.quote = m_quote;
  s.keys = std::move(m_keys);
  m_keys.clear();
  s.prepared = m_prepared;
  if (!WarmSessionStore::Get().Park(m_sessionKey, std::move(s))) {
    m_keys = std::move(s.keys);
    return false;
  }
  m_prepared.reset();
  // The handles now belong to the warm session.
  m_env = nullptr;
  m_dbc = nullptr;
  return true;
}

CADOConnection::CADOConnection() = default;

CADOConnection::~CADOConnection() {
  try {
    Close();
  } catch (...) {
    // A connection that fails to close is still released below.
  }
  if (m_dbc) SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_dbc));
  if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(m_env));
}

std::u16string CADOConnection::Scrub(std::u16string text) const {
  for (const auto& secret : m_secrets) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::u16string::npos) {
      text.replace(pos, secret.size(), u"***");
      pos += 3;
    }
  }
  return text;
}

CADOComError CADOConnection::MakeError(uint32_t code, std::u16string description, std::u16string_view source) const {
  return CADOComError(code, Scrub(std::move(description)), std::u16string(source));
}

CADOComError CADOConnection::DiagError(int16_t handleType, void* handle, std::u16string_view source) const {
  std::u16string description, firstState;
  SQLINTEGER firstNative = 0;
  for (SQLSMALLINT i = 1; i <= 20; ++i) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, nullptr, 0, &len);
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
    std::u16string msg(static_cast<size_t>(len) + 1, u'\0');
    rc = SQLGetDiagRecW(handleType, handle, i, state, &native, W(msg), static_cast<SQLSMALLINT>(msg.size()), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    msg.resize(std::min<size_t>(static_cast<size_t>(len), msg.size()));
    while (!msg.empty() && (msg.back() == u'\n' || msg.back() == u'\r')) msg.pop_back();
    if (i == 1) {
      firstState = FromWz(state);
      firstNative = native;
    }
    if (!description.empty()) description += u"\n";
    description += msg;
  }
  if (description.empty()) description = u"The driver reported a failure without a message.";
  const bool login = handleType == SQL_HANDLE_DBC && !m_connected;
  std::u16string src(source);
  if (!m_driverName.empty()) src += u" (" + m_driverName + u")";
  return CADOComError(CodeForState(firstState, login), Scrub(std::move(description)), std::move(src), firstState,
                      firstNative);
}

void CADOConnection::RequireOpen(std::u16string_view source) const {
  if (!m_connected)
    throw MakeError(ADOErrConnectionUnusable,
                    u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.",
                    source);
}

void CADOConnection::Open(std::u16string_view connectionString, std::u16string_view user,
                          std::u16string_view password, int32_t timeoutSeconds) {
  static const std::u16string_view kSource = u"ADODB.Connection";
  Close();
  m_secrets = ADOSecretValues(connectionString);
  if (!password.empty()) m_secrets.emplace_back(password);
  m_keys.clear();
  m_dbmsName.clear();
  m_dbmsVersion.clear();
  m_driverName.clear();
  m_quote.clear();
  m_warm = false;
  m_sessionKey.clear();

  // The key holds the password, as the connection string given does: kept in memory only.
  std::u16string key = std::u16string(connectionString) + u'\x1f' + std::u16string(user) + u'\x1f' +
                       std::u16string(password) + u'\x1f' + std::u16string(1, static_cast<char16_t>(u'0' + m_mode));
  if (WarmSessionStore::Get().On()) {
    WarmSession s;
    if (WarmSessionStore::Get().Take(key, s)) {
      // This object's own handles, if any, make way for the warm session's.
      if (m_dbc) SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_dbc));
      if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(m_env));
      m_env = s.env;
      m_dbc = s.dbc;
      m_dbmsName = std::move(s.dbmsName);
      m_dbmsVersion = std::move(s.dbmsVersion);
      m_driverName = std::move(s.driverName);
      m_quote = std::move(s.quote);
      m_keys = std::move(s.keys);
      m_prepared = s.prepared ? std::move(s.prepared) : std::make_shared<CADOPreparedStatements>();
      m_connected = true;
      m_inTransaction = false;
      m_readsAlone = MySqlFamily(m_dbmsName);
      m_warm = true;
      m_sessionKey = std::move(key);
      return;
    }
  }

  if (!m_env) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      throw MakeError(ADOErrOutOfMemory, u"The ODBC environment could not be created.", kSource);
    m_env = env;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
      throw DiagError(SQL_HANDLE_ENV, m_env, kSource);
  }
  if (!m_dbc) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, static_cast<SQLHENV>(m_env), &dbc)))
      throw DiagError(SQL_HANDLE_ENV, m_env, kSource);
    m_dbc = dbc;
  }
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  if (timeoutSeconds > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeoutSeconds)), 0);

  std::u16string odbc = ADOOdbcConnectionString(connectionString, user, password);
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(odbc), static_cast<SQLSMALLINT>(odbc.size()), nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
  // The text held the password; it is not kept.
  std::fill(odbc.begin(), odbc.end(), u'\0');
  if (!SQL_SUCCEEDED(rc)) throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
  m_connected = true;
  m_inTransaction = false;
  m_sessionKey = std::move(key);

  SQLWCHAR buf[256];
  SQLSMALLINT len = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, buf, sizeof buf, &len))) m_dbmsName = FromWz(buf);
  m_readsAlone = MySqlFamily(m_dbmsName);
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_VER, buf, sizeof buf, &len))) m_dbmsVersion = FromWz(buf);
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DRIVER_NAME, buf, sizeof buf, &len))) m_driverName = FromWz(buf);
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, buf, sizeof buf, &len))) {
    m_quote = FromWz(buf);
    if (m_quote == u" ") m_quote.clear();
  }
  m_prepared = std::make_shared<CADOPreparedStatements>();
  SQLUSMALLINT onCommit = SQL_CB_DELETE, onRollback = SQL_CB_DELETE;
  SQLGetInfoW(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &onCommit, sizeof onCommit, nullptr);
  SQLGetInfoW(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &onRollback, sizeof onRollback, nullptr);
  m_prepared->keptAcrossTransactions = onCommit != SQL_CB_DELETE && onRollback != SQL_CB_DELETE;
}

void CADOConnection::Close() {
  if (!m_connected) return;
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  bool clean = true;
  if (m_inTransaction || m_inGroupedReads) {
    // A connection closes with its open transaction rolled back, never committed.
    CountRollback();
    clean = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)) &&
            SQL_SUCCEEDED(
                SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    m_inTransaction = false;
    m_inGroupedReads = false;
  }
  m_groupReads = false;
  m_joinGroupedReads = false;
  m_connected = false;
  m_warm = false;
  if (clean && m_prepared && !m_prepared->keptAcrossTransactions) m_prepared->Clear();
  if (clean && Park()) {
    m_sessionKey.clear();
    return;
  }
  m_sessionKey.clear();
  m_keys.clear();
  if (m_prepared) m_prepared->Clear();  // before the session they belong to goes
  m_prepared.reset();
  if (!SQL_SUCCEEDED(SQLDisconnect(dbc))) {
    CADOComError e = DiagError(SQL_HANDLE_DBC, m_dbc, u"ADODB.Connection");
    // A handle that refused to disconnect is not reused.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    m_dbc = nullptr;
    throw e;
  }
}

CADOResult CADOConnection::Run(std::u16string_view sql, std::vector<CADOBinding>* params, bool wantRows,
                               std::u16string_view source) {
  RequireOpen(source);
  const bool read = (m_groupReads || m_inGroupedReads) && !m_readsAlone && !m_inTransaction && PlainSelect(sql);
  if (m_inGroupedReads && !read) EndGroupedReads();  // a change never joins the reads
  try {
    if (read && !m_inGroupedReads) StartGroupedReads(sql);
    const bool prepare = m_prepared && params && !params->empty() &&
                         std::all_of(params->begin(), params->end(), [](const CADOBinding& b) { return b.direction == 1; });
    CADOResult result;
    if (prepare) {
      result = RunPrepared(sql, *params, wantRows, source);
    } else {
      CADOStatementRunner runner(*this, source);
      if (params && !params->empty()) runner.Bind(*params);
      result = runner.Execute(sql, wantRows);
      if (params && !params->empty()) runner.ReadOutputs(*params);
    }
    if (!wantRows && !m_inTransaction) ++m_durableChanges;
    if (m_prepared) ++m_prepared->counts.statements;
    ++Totals().statements;
    if (!m_inTransaction && !m_inGroupedReads) {
      if (m_prepared) ++m_prepared->counts.autocommitted;
      ++Totals().autocommitted;
    }
    return result;
  } catch (...) {
    // A failed read must not leave the reads after it in a transaction the server gave up.
    if (m_inGroupedReads) {
      try {
        EndGroupedReads(false);
      } catch (...) {
      }
    }
    throw;
  }
}

void CADOConnection::CountTransaction() {
  if (m_prepared) ++m_prepared->counts.transactions;
  ++Totals().transactions;
}

void CADOConnection::CountRollback() {
  if (m_prepared) ++m_prepared->counts.rolledBack;
  ++Totals().rolledBack;
}

void CADOConnection::SetGroupedReads(bool on) {
  m_groupReads = on;
  m_joinGroupedReads = false;
  if (!on && m_inGroupedReads && m_connected) EndGroupedReads();
}

void CADOConnection::StartGroupedReads(std::u16string_view) {
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, u"ADODB.Connection");
  m_inGroupedReads = true;
  CountTransaction();
}

void CADOConnection::EndGroupedReads(bool commit) {
  if (!m_inGroupedReads) return;
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  m_inGroupedReads = false;
  m_joinGroupedReads = false;
  // Reads that went well end as any transaction ends well: nothing they did is undone either way.
  if (!commit) CountRollback();
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, u"ADODB.Connection");
  if (m_prepared && !m_prepared->keptAcrossTransactions) m_prepared->Clear();
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, u"ADODB.Connection");
}

CADOResult CADOConnection::Catalog(int kind, std::u16string_view source) {
  RequireOpen(source);
  CADOStatementRunner runner(*this, source);
  SQLRETURN rc;
  if (kind == 0) {
    rc = SQLTablesW(runner.Handle(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
  } else {
    rc = SQLColumnsW(runner.Handle(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
  }
  if (!SQL_SUCCEEDED(rc)) runner.Fail();
  CADOResult result;
  runner.Drain(result, true);
  return result;
}

CADOResult CADOConnection::Tables(std::u16string_view source) { return Catalog(0, source); }
CADOResult CADOConnection::Columns(std::u16string_view source) { return Catalog(1, source); }

const std::vector<std::u16string>& CADOConnection::PrimaryKey(const std::u16string& catalog,
                                                              const std::u16string& schema,
                                                              const std::u16string& table) {
  static const std::u16string_view kSource = u"ADODB.Recordset";
  const std::u16string cacheKey = Lower(catalog) + u"\x1f" + Lower(schema) + u"\x1f" + Lower(table);
  auto found = m_keys.find(cacheKey);
  if (found != m_keys.end()) return found->second;
  RequireOpen(kSource);

  // Names as the query wrote them may differ in case from the catalog's: try the folded forms.
  std::vector<std::u16string> candidates = {table, Lower(table)};
  std::u16string upper = table;
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  candidates.push_back(upper);

  std::vector<std::u16string> key;
  for (const auto& name : candidates) {
    CADOStatementRunner runner(*this, kSource);
    std::u16string cat = catalog, sch = schema, tab = name;
    SQLRETURN rc = SQLPrimaryKeysW(runner.Handle(), cat.empty() ? nullptr : W(cat), static_cast<SQLSMALLINT>(cat.size()),
                                   sch.empty() ? nullptr : W(sch), static_cast<SQLSMALLINT>(sch.size()), W(tab),
                                   static_cast<SQLSMALLINT>(tab.size()));
    if (!SQL_SUCCEEDED(rc)) runner.Fail();
    CADOResult result;
    runner.Drain(result, true);
    // COLUMN_NAME is the 4th column, KEY_SEQ the 5th.
    std::vector<std::pair<int64_t, std::u16string>> columns;
    for (const auto& row : result.rows) {
      if (row.size() < 5 || row[3].GetType() != CADOVariant::Text) continue;
      CADOVariant seq;
      int64_t order = row[4].ChangeType(CADOVariant::I8, seq) == 0 ? seq.GetInteger() : 0;
      columns.emplace_back(order, row[3].GetText());
    }
    std::sort(columns.begin(), columns.end());
    for (auto& c : columns) key.push_back(std::move(c.second));
    if (!key.empty()) break;
  }
  return m_keys.emplace(cacheKey, std::move(key)).first->second;
}

void CADOConnection::BeginTrans() {
  static const std::u16string_view kSource = u"ADODB.Connection";
  RequireOpen(kSource);
  if (m_inTransaction)
    throw MakeError(ADOErrTransactionExists, u"Only one transaction can be active on this session.", kSource);
  const bool join = m_joinGroupedReads;
  m_joinGroupedReads = false;
  if (m_inGroupedReads && join) {
    // The reads' transaction goes on as this one: what they read and what this changes commit together.
    m_inGroupedReads = false;
    m_inTransaction = true;
    return;
  }
  EndGroupedReads();
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
  m_inTransaction = true;
  CountTransaction();
}

void CADOConnection::CommitTrans() {
  static const std::u16string_view kSource = u"ADODB.Connection";
  RequireOpen(kSource);
  if (!m_inTransaction) throw MakeError(ADOErrNoTransaction, u"No transaction is active.", kSource);
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  // A failed commit leaves the transaction open, for the caller's rollback.
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
  m_inTransaction = false;
  ++m_durableChanges;
  if (m_prepared && !m_prepared->keptAcrossTransactions) m_prepared->Clear();
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
}

void CADOConnection::RollbackTrans() {
  static const std::u16string_view kSource = u"ADODB.Connection";
  RequireOpen(kSource);
  if (!m_inTransaction) throw MakeError(ADOErrNoTransaction, u"No transaction is active.", kSource);
  SQLHDBC dbc = static_cast<SQLHDBC>(m_dbc);
  CountRollback();
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK))) throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
  m_inTransaction = false;
  if (m_prepared && !m_prepared->keptAcrossTransactions) m_prepared->Clear();
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
    throw DiagError(SQL_HANDLE_DBC, m_dbc, kSource);
}

std::u16string CADOConnection::QuoteIdentifier(std::u16string_view name) const {
  if (m_quote.empty()) return std::u16string(name);
  std::u16string out = m_quote;
  for (char16_t c : name) {
    out.push_back(c);
    if (m_quote.size() == 1 && c == m_quote[0]) out.push_back(c);
  }
  out += m_quote;
  return out;
}
