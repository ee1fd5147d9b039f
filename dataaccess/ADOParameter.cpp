#include "dataaccess/ADOParameter.h"

CADOParameter::CADOParameter(int nType, long lSize, int nDirection, const std::u16string& strName)
    : m_pParameter(std::make_shared<CADOParameterData>()), m_nType(nType) {
  m_pParameter->direction = nDirection;
  m_strName = strName;
  m_pParameter->name = strName;
  m_pParameter->type = nType;
  m_pParameter->size = lSize;
}

CADOParameter::~CADOParameter() = default;

void CADOParameter::RaiseComError(const CADOComError& error) {
  m_strLastError = ADOFormatComError(u"CADOParameter", error);
  m_dwLastError = error.Error();
  throw CADOException(static_cast<int32_t>(error.Error()), error.Description(), error.SqlState(), error.NativeError());
}

bool CADOParameter::Store(CADOVariant value, int64_t sizeWhenZero) {
  if (m_pParameter->size == 0) m_pParameter->size = sizeWhenZero;
  m_pParameter->value = std::move(value);
  return true;
}

bool CADOParameter::SetValue(int nValue) {
  // A 16-bit value when it fits; a wider one keeps larger values whole.
  if (nValue >= INT16_MIN && nValue <= INT16_MAX) return Store(CADOVariant::FromI2(static_cast<int16_t>(nValue)), 4);
  return Store(CADOVariant::FromI4(nValue), 4);
}

bool CADOParameter::SetValue(long lValue) {
  if (lValue >= INT32_MIN && lValue <= INT32_MAX) return Store(CADOVariant::FromI4(static_cast<int32_t>(lValue)), 4);
  return Store(CADOVariant::FromI8(lValue), 8);
}

bool CADOParameter::SetValue(double dblValue) { return Store(CADOVariant::FromR8(dblValue), 8); }

bool CADOParameter::SetValue(const std::u16string& strValue) {
  if (strValue.empty()) return Store(CADOVariant::MakeNull(), 0);
  return Store(CADOVariant::FromText(strValue), static_cast<int64_t>(strValue.size()));
}

bool CADOParameter::SetValue(const CADODateTime& time) {
  if (time.GetStatus() == CADODateTime::invalid)
    RaiseComError(CADOComError(ADOErrTypeMismatch, u"The date value is not valid.", u"ADODB.Parameter"));
  if (time.GetStatus() == CADODateTime::null) return Store(CADOVariant::MakeNull(), 8);
  return Store(CADOVariant::FromDate(time.GetDayNumber()), 8);
}

bool CADOParameter::SetValue(const CADOVariant& vtValue) { return Store(vtValue, 24); }

bool CADOParameter::ReadInteger(int64_t& out) {
  const CADOVariant& v = m_pParameter->value;
  if (v.IsEmptyOrNull()) {
    out = 0;
    return true;
  }
  // The value as a 32-bit integer: a narrower reading would cut wider values.
  CADOVariant i4;
  if (uint32_t code = v.ChangeType(CADOVariant::I4, i4))
    RaiseComError(CADOComError(code, u"The parameter's value is not a 32-bit integer.", u"ADODB.Parameter"));
  out = i4.GetInteger();
  return true;
}

bool CADOParameter::GetValue(int& nValue) {
  int64_t v = 0;
  if (!ReadInteger(v)) return false;
  nValue = static_cast<int>(v);
  return true;
}

bool CADOParameter::GetValue(long& lValue) {
  int64_t v = 0;
  if (!ReadInteger(v)) return false;
  lValue = static_cast<long>(v);
  return true;
}

bool CADOParameter::GetValue(double& dbValue) {
  const CADOVariant& v = m_pParameter->value;
  switch (v.GetType()) {
    case CADOVariant::I1:
    case CADOVariant::UI1:
    case CADOVariant::I2:
    case CADOVariant::UI2:
    case CADOVariant::I4:
    case CADOVariant::UI4:
    case CADOVariant::Int:
    case CADOVariant::UInt: dbValue = static_cast<double>(v.GetInteger()); break;
    case CADOVariant::R4:
    case CADOVariant::R8: dbValue = v.GetDouble(); break;
    case CADOVariant::Decimal: dbValue = v.GetDecimal().ToDouble(); break;
    default: dbValue = 0; break;
  }
  return true;
}

bool CADOParameter::GetValue(std::u16string& strValue, const std::u16string& strDateFormat) {
  return ADOVariantToFieldText(m_pParameter->value, strDateFormat, strValue, true);
}

bool CADOParameter::GetValue(CADODateTime& time) {
  const CADOVariant& v = m_pParameter->value;
  if (v.IsEmptyOrNull()) {
    time = CADODateTime::Null();
    return true;
  }
  if (v.GetType() != CADOVariant::Date) return false;
  time = CADODateTime(v.GetDouble());
  return true;
}

bool CADOParameter::GetValue(CADOVariant& vtValue) {
  vtValue = m_pParameter->value;
  return true;
}
