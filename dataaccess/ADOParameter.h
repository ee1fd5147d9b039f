// CADOParameter: one parameter of a CADOCommand, with typed value setters and getters.
// Value operations record their failures (GetLastErrorString: the formatted error) and throw
// CADOException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADOVariant.h"

// The parameter object a command holds; shared between the parameter wrapper and the commands
// it was added to.
struct CADOParameterData {
  std::u16string name;
  int32_t type = 0;       // ADO data type
  int32_t direction = 1;  // 1 input, 2 output, 3 input-output, 4 return value
  int64_t size = 0;       // characters or bytes; 0 until a value sets it
  uint8_t precision = 0;
  uint8_t scale = 0;
  CADOVariant value;
};

class CADOParameter {
 public:
  enum cadoParameterDirection {
    paramUnknown = 0,
    paramInput = 1,
    paramOutput = 2,
    paramInputOutput = 3,
    paramReturnValue = 4,
  };

  // nType: an ADO data type (ADODataType).
  explicit CADOParameter(int nType, long lSize = 0, int nDirection = paramInput, const std::u16string& strName = u"");
  virtual ~CADOParameter();
  CADOParameter(const CADOParameter&) = delete;
  CADOParameter& operator=(const CADOParameter&) = delete;

  std::shared_ptr<CADOParameterData> GetParameter() const { return m_pParameter; }
  std::u16string GetName() const { return m_strName; }
  int GetType() const { return m_nType; }
  long GetSize() const { return static_cast<long>(m_pParameter->size); }
  void SetPrecision(int nPrecision) { m_pParameter->precision = static_cast<uint8_t>(nPrecision); }
  void SetScale(int nScale) { m_pParameter->scale = static_cast<uint8_t>(nScale); }

  // Setters; a size of 0 is set from the value first. A plain int is a 16-bit value when it
  // fits, else a 32-bit one; an empty text is NULL.
  bool SetValue(int nValue);
  bool SetValue(long lValue);
  bool SetValue(double dblValue);
  bool SetValue(const std::u16string& strValue);
  bool SetValue(const char16_t* lpszValue) { return SetValue(std::u16string(lpszValue ? lpszValue : u"")); }
  bool SetValue(const CADODateTime& time);
  bool SetValue(const CADOVariant& vtValue);

  // Getters; false, with the output untouched, for value kinds an output does not take.
  bool GetValue(int& nValue);
  bool GetValue(long& lValue);
  bool GetValue(double& dbValue);
  bool GetValue(std::u16string& strValue, const std::u16string& strDateFormat = u"");
  bool GetValue(CADODateTime& time);
  bool GetValue(CADOVariant& vtValue);

  std::u16string GetLastErrorString() const { return m_strLastError; }
  uint32_t GetLastError() const { return m_dwLastError; }

 private:
  [[noreturn]] void RaiseComError(const CADOComError& error);
  bool Store(CADOVariant value, int64_t sizeWhenZero);
  bool ReadInteger(int64_t& out);

  std::shared_ptr<CADOParameterData> m_pParameter;
  int m_nType;
  std::u16string m_strName;
  std::u16string m_strLastError;
  uint32_t m_dwLastError = 0;
};
