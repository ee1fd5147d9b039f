// The values that cross the ADO wrappers: a small variant type with the value kinds of the
// database layer, the date value, currency and exact decimals, and the fixed conversions the
// wrappers apply between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Calendar fields of a date value, to the second.
struct ADODateFields {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int dayOfWeek = 6;  // 0 = Sunday
  int dayOfYear = 364;  // 0-based
};

// Day number in the variant date form: days since 1899-12-30, the time of day as the
// fraction. Before that day the integer part counts backwards while the fraction still
// runs forwards (-1.25 is 1899-12-29 06:00). Years 100..9999 only.
bool ADODateToFields(double dayNumber, ADODateFields& fields);
bool ADOFieldsToDate(int year, int month, int day, int hour, int minute, int second, double& dayNumber);

// A date value as the recordsets read and write it: day number and status.
class CADODateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  CADODateTime() = default;  // 1899-12-30 00:00:00, valid
  explicit CADODateTime(double dayNumber) : m_dt(dayNumber) {}
  // From calendar fields; invalid when they are out of range.
  CADODateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
  static CADODateTime Null();

  double GetDayNumber() const { return m_dt; }
  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  // False when the value is not valid or its day number is out of range.
  bool GetFields(ADODateFields& fields) const;
  // strftime conversions; "Invalid DateTime" when the value cannot be converted.
  std::u16string Format(std::u16string_view format) const;

  bool operator==(const CADODateTime& other) const = default;

 private:
  double m_dt = 0;
  DateTimeStatus m_status = valid;
};

// Currency: a 64-bit count of 1/10000 units.
struct CADOCurrency {
  int64_t value = 0;
  bool operator==(const CADOCurrency& other) const = default;
};

// Exact decimal: a 96-bit mantissa (hi:lo), a scale of 0..28 decimal places and a sign.
struct CADODecimal {
  uint32_t hi = 0;
  uint64_t lo = 0;
  uint8_t scale = 0;
  bool negative = false;

  // Parses "[+-]digits[.digits]" (surrounding blanks allowed). Fraction digits beyond what
  // fits are rounded half to even; false when the integer part does not fit in 96 bits.
  static bool FromText(std::string_view text, CADODecimal& out);
  static CADODecimal FromInt64(int64_t value);
  static CADODecimal FromUInt64(uint64_t value);
  // The value from a double, rounded to 15 significant digits as the variant conversion
  // does; false when out of range or not finite.
  static bool FromDouble(double value, CADODecimal& out);

  double ToDouble() const;
  // Exact text, "-" before negatives, no exponent ("12.30" keeps its scale).
  std::string ToText() const;
  // Rounded half to even to an integer; false when it does not fit in 64 bits signed.
  bool RoundToInt64(int64_t& out) const;
  bool IsZero() const { return hi == 0 && lo == 0; }

  bool operator==(const CADODecimal& other) const = default;
};

class CADOVariant {
 public:
  // Value kinds, numbered as the database layer numbers them.
  enum Type : uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    Currency = 6,
    Date = 7,
    Text = 8,
    Bool = 11,
    Decimal = 14,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
    Bytes = 0x2011,  // array of bytes
  };

  CADOVariant() = default;  // empty
  static CADOVariant MakeNull();
  static CADOVariant FromI2(int16_t v);
  static CADOVariant FromI4(int32_t v);
  static CADOVariant FromInt(int32_t v);  // the machine-integer kind
  static CADOVariant FromUI1(uint8_t v);
  static CADOVariant FromUI4(uint32_t v);
  static CADOVariant FromI8(int64_t v);
  static CADOVariant FromUI8(uint64_t v);
  static CADOVariant FromR4(float v);
  static CADOVariant FromR8(double v);
  static CADOVariant FromCurrency(CADOCurrency v);
  static CADOVariant FromDate(double dayNumber);
  static CADOVariant FromText(std::u16string v);
  static CADOVariant FromBool(bool v);  // stored as -1 / 0
  static CADOVariant FromDecimal(const CADODecimal& v);
  static CADOVariant FromBytes(std::vector<uint8_t> v);

  Type GetType() const { return m_type; }
  bool IsNull() const { return m_type == Null; }
  bool IsEmptyOrNull() const { return m_type == Empty || m_type == Null; }

  // Raw members; only the one of the value's kind is meaningful.
  int64_t GetInteger() const { return m_int; }  // I1 I2 I4 Int I8 UI1 UI2 UI4 UInt, Bool (-1/0), Currency
  uint64_t GetUnsigned() const { return m_uint; }  // UI8
  double GetDouble() const { return m_double; }  // R4 R8 Date
  const std::u16string& GetText() const { return m_text; }
  const std::vector<uint8_t>& GetBytes() const { return m_bytes; }
  const CADODecimal& GetDecimal() const { return m_decimal; }

  // The variant conversion: the value as the target kind. Returns 0, or the failure code
  // (ADOErrTypeMismatch, ADOErrOverflow). Floating values round to the nearest integer with
  // halves to even; text is parsed as a number, a date or a boolean; null converts to nothing
  // but null and empty.
  uint32_t ChangeType(Type target, CADOVariant& out) const;

  bool operator==(const CADOVariant& other) const;

 private:
  Type m_type = Empty;
  int64_t m_int = 0;
  uint64_t m_uint = 0;
  double m_double = 0;
  std::u16string m_text;
  std::vector<uint8_t> m_bytes;
  CADODecimal m_decimal;
};

// The recordsets' text reading of a value. forParameter picks the parameters' narrower table
// (no currency, boolean or unsigned 32-bit). False, with out untouched, for kinds the table
// does not take. An empty date format means "%Y-%m-%d %H:%M:%S".
bool ADOVariantToFieldText(const CADOVariant& value, std::u16string_view dateFormat, std::u16string& out,
                           bool forParameter = false);

// The recordsets' double reading of a value: 0 for empty and null, the value for numbers,
// the variant conversion otherwise. Returns 0 or the conversion's failure code.
uint32_t ADOVariantToDouble(const CADOVariant& value, double& out);

// Text of a number in the general form with the given significant digits (%.Ng).
std::u16string ADOGeneralNumberText(double value, int digits);
