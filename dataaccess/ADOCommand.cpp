#include "dataaccess/ADOCommand.h"

#include <limits>

#include "dataaccess/ADODatabase.h"

namespace {
const std::u16string_view kSource = u"ADODB.Command";
}

CADOResult CADOCommandData::Run(int32_t options, bool wantRows) {
  if (!connection || !connection->IsOpen())
    throw CADOComError(ADOErrConnectionUnusable,
                       u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.",
                       std::u16string(kSource));
  const int32_t kind = options & (CADOCommand::typeCmdText | CADOCommand::typeCmdTable | CADOCommand::typeCmdStoredProc |
                                  CADOCommand::typeCmdTableDirect);
  const bool procedure = (kind & CADOCommand::typeCmdStoredProc) != 0;

  // Markers are filled in order; a procedure's return value takes the first one.
  std::vector<CADOParameterData*> order;
  for (const auto& p : parameters)
    if (procedure && p->direction == 4) order.push_back(p.get());
  for (const auto& p : parameters)
    if (!(procedure && p->direction == 4)) order.push_back(p.get());
  const bool returnValue = procedure && !order.empty() && order.front()->direction == 4;

  std::vector<CADOBinding> bindings;
  bindings.reserve(order.size());
  for (const CADOParameterData* p : order) {
    CADOBinding b;
    b.value = p->value;
    b.adoType = p->type;
    b.direction = p->direction;
    b.size = p->size;
    b.precision = p->precision;
    b.scale = p->scale;
    bindings.push_back(std::move(b));
  }

  std::u16string sql;
  if (procedure) {
    const size_t markers = order.size() - (returnValue ? 1 : 0);
    std::u16string marks;
    for (size_t i = 0; i < markers; ++i) marks += i ? u",?" : u"?";
    sql = std::u16string(u"{") + (returnValue ? u"? = " : u"") + u"call " + text +
          (markers ? u"(" + marks + u")" : std::u16string()) + u"}";
  } else if (kind & (CADOCommand::typeCmdTable | CADOCommand::typeCmdTableDirect)) {
    sql = u"SELECT * FROM " + text;
  } else {
    sql = text;
  }
  CADOResult result = connection->Run(sql, &bindings, wantRows && !(options & CADOCommand::executeNoRecords), kSource);
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i]->direction != 1) order[i]->value = bindings[i].value;
  return result;
}

CADOCommand::CADOCommand(CADODatabase* pAdoDatabase, const std::u16string& strCommandText, int nCommandType)
    : m_pCommand(std::make_shared<CADOCommandData>()), m_nCommandType(nCommandType) {
  m_strCommandText = strCommandText;
  m_pCommand->text = strCommandText;
  m_pCommand->type = nCommandType;
  if (pAdoDatabase) m_pCommand->connection = pAdoDatabase->GetActiveConnection();
}

CADOCommand::~CADOCommand() = default;

void CADOCommand::RaiseComError(const CADOComError& error) {
  m_strLastError = ADOFormatComError(u"CADOCommand", error);
  m_dwLastError = error.Error();
  throw CADOException(static_cast<int32_t>(error.Error()), error.Description(), error.SqlState(), error.NativeError());
}

void CADOCommand::SetText(const std::u16string& strCommandText) {
  m_strCommandText = strCommandText;
  m_pCommand->text = strCommandText;
}

void CADOCommand::SetType(int nCommandType) {
  m_nCommandType = nCommandType;
  m_pCommand->type = nCommandType;
}

bool CADOCommand::Execute(int nCommandType) {
  m_nRecordsAffected = 0;
  m_nCommandType = nCommandType;
  m_pCommand->type = nCommandType;
  try {
    CADOResult result = m_pCommand->Run(nCommandType, false);
    const int64_t n = result.recordsAffected;
    m_nRecordsAffected = n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                  : static_cast<int32_t>(n);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADOCommand::AddParameter(CADOParameter* pAdoParameter) {
  if (!pAdoParameter) RaiseComError(CADOComError(ADOErrPointer, u"No parameter was given.", std::u16string(kSource)));
  m_pCommand->parameters.push_back(pAdoParameter->GetParameter());
  return true;
}

bool CADOCommand::Add(const std::u16string& name, int type, int direction, long size, CADOVariant value, int precision,
                      int scale) {
  auto p = std::make_shared<CADOParameterData>();
  p->name = name;
  p->type = type;
  p->direction = direction;
  p->size = size;
  p->value = std::move(value);
  p->precision = static_cast<uint8_t>(precision);
  p->scale = static_cast<uint8_t>(scale);
  m_pCommand->parameters.push_back(std::move(p));
  return true;
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, int nValue) {
  CADOVariant v = nValue >= INT16_MIN && nValue <= INT16_MAX ? CADOVariant::FromI2(static_cast<int16_t>(nValue))
                                                             : CADOVariant::FromI4(nValue);
  return Add(strName, nType, nDirection, lSize, std::move(v), 0, 0);
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, long lValue) {
  CADOVariant v = lValue >= INT32_MIN && lValue <= INT32_MAX ? CADOVariant::FromI4(static_cast<int32_t>(lValue))
                                                             : CADOVariant::FromI8(lValue);
  return Add(strName, nType, nDirection, lSize, std::move(v), 0, 0);
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, double dblValue,
                               int nPrecision, int nScale) {
  return Add(strName, nType, nDirection, lSize, CADOVariant::FromR8(dblValue), nPrecision, nScale);
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize,
                               const std::u16string& strValue) {
  return Add(strName, nType, nDirection, lSize, CADOVariant::FromText(strValue), 0, 0);
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize,
                               const CADODateTime& time) {
  if (time.GetStatus() == CADODateTime::invalid)
    RaiseComError(CADOComError(ADOErrTypeMismatch, u"The date value is not valid.", std::u16string(kSource)));
  CADOVariant v = time.GetStatus() == CADODateTime::null ? CADOVariant::MakeNull()
                                                         : CADOVariant::FromDate(time.GetDayNumber());
  return Add(strName, nType, nDirection, lSize, std::move(v), 0, 0);
}

bool CADOCommand::AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize,
                               const CADOVariant& vtValue) {
  return Add(strName, nType, nDirection, lSize, vtValue, 0, 0);
}
