#include "dataaccess/ADORecordset.h"

#include <cmath>
#include <limits>

#include "dataaccess/ADOCommand.h"
#include "dataaccess/ADODatabase.h"

namespace {

const std::u16string_view kSource = u"ADODB.Recordset";

std::u16string TrimLeft(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
  return s.substr(i);
}

CADOComError Closed() {
  return CADOComError(ADOErrObjectClosed, u"Operation is not allowed when the object is closed.",
                      std::u16string(kSource));
}

}  // namespace

CADORecordset::CADORecordset() = default;

CADORecordset::CADORecordset(CADODatabase* pAdoDatabase) {
  if (pAdoDatabase) m_pConnection = pAdoDatabase->GetActiveConnection();
}

CADORecordset::~CADORecordset() {
  try {
    Close();
  } catch (...) {
    // Nothing is left to release that the rowset's own destruction does not.
  }
}

void CADORecordset::RaiseComError(const CADOComError& error) {
  m_strLastError = u"Query = " + m_strQuery + u"\n" + ADOFormatComError(u"CADORecordset", error);
  m_dwLastError = error.Error();
  throw CADOException(static_cast<int32_t>(error.Error()), error.Description(), error.SqlState(), error.NativeError());
}

void CADORecordset::RaiseCode(uint32_t code, const std::u16string& description) {
  if (m_pConnection) RaiseComError(m_pConnection->MakeError(code, description, kSource));
  RaiseComError(CADOComError(code, description, std::u16string(kSource)));
}

CADORowset& CADORecordset::Rowset() const {
  if (!m_pRecordset) throw Closed();
  return *m_pRecordset;
}

size_t CADORecordset::Index(int nIndex) const {
  CADORowset& rs = Rowset();
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= rs.FieldCount())
    throw CADOComError(ADOErrItemNotFound,
                       u"Item cannot be found in the collection corresponding to the requested name or ordinal.",
                       std::u16string(kSource));
  return static_cast<size_t>(nIndex);
}

size_t CADORecordset::Index(const std::u16string& name) const { return Rowset().FieldIndex(name); }

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool CADORecordset::Open(const std::u16string& strQuery, int nOption) {
  return OpenWithConnection(m_pConnection, strQuery, nOption);
}

bool CADORecordset::OpenWithConnection(std::shared_ptr<CADOConnection> connection, const std::u16string& strQuery,
                                       int nOption) {
  Close();
  if (!strQuery.empty()) m_strQuery = strQuery;
  m_strQuery = TrimLeft(m_strQuery);
  if (!m_pConnection) m_pConnection = connection;
  try {
    if (!connection)
      throw CADOComError(ADOErrConnectionUnusable,
                         u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.",
                         std::u16string(kSource));
    switch (nOption) {
      case openUnknown:
      case openQuery: m_pRecordset = CADORowset::OpenQuery(connection, m_strQuery); break;
      case openTable: m_pRecordset = CADORowset::OpenTable(connection, m_strQuery); break;
      case openStoredProc: {
        CADOResult result = connection->Run(u"{call " + m_strQuery + u"}", nullptr, true, kSource);
        m_pRecordset = CADORowset::FromResult(connection, std::move(result), m_strQuery);
        break;
      }
      default: return false;
    }
  } catch (const CADOComError& e) {
    m_pRecordset.reset();
    RaiseComError(e);
  }
  return m_pRecordset && m_pRecordset->IsOpen();
}

bool CADORecordset::Execute(CADOCommand* pCommand) {
  if (IsOpen()) Close();
  try {
    if (!pCommand) throw CADOComError(ADOErrPointer, u"No command was given.", std::u16string(kSource));
    std::shared_ptr<CADOCommandData> command = pCommand->GetCommand();
    m_strQuery = TrimLeft(command->text);
    if (!m_pConnection) m_pConnection = command->connection;
    CADOResult result = command->Run(pCommand->GetType(), true);
    m_pRecordset = CADORowset::FromResult(command->connection, std::move(result), command->text);
  } catch (const CADOComError& e) {
    m_pRecordset.reset();
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::OpenSchema(int nSchema, const std::u16string& SchemaID) {
  try {
    if (!m_pConnection)
      throw CADOComError(ADOErrConnectionUnusable, u"The recordset has no connection.", std::u16string(kSource));
    if (!SchemaID.empty() || (nSchema != schemaTables && nSchema != schemaColumns))
      throw m_pConnection->MakeError(ADOErrFeatureNotAvailable,
                                     u"Object or provider is not capable of performing requested operation.", kSource);
    if (m_pRecordset) m_pRecordset->Close();
    CADOResult result = nSchema == schemaTables ? m_pConnection->Tables(kSource) : m_pConnection->Columns(kSource);
    // The catalog's own names of the first columns, as the schema rowsets call them.
    for (auto& c : result.columns) {
      if (c.name == u"TABLE_CAT") c.name = u"TABLE_CATALOG";
      else if (c.name == u"TABLE_SCHEM") c.name = u"TABLE_SCHEMA";
      else if (c.name == u"REMARKS") c.name = u"DESCRIPTION";
      c.baseTable.clear();
    }
    m_pRecordset = CADORowset::FromResult(m_pConnection, std::move(result), std::u16string());
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::OpenXML(const std::u16string& strXMLPath) {
  if (IsOpen()) Close();
  m_strQuery = strXMLPath;
  RaiseCode(ADOErrFeatureNotAvailable, u"Recordsets persisted as XML are not available on this platform.");
}

bool CADORecordset::SaveAsXML(const std::u16string&) {
  RaiseCode(ADOErrFeatureNotAvailable, u"Recordsets persisted as XML are not available on this platform.");
}

bool CADORecordset::Requery() {
  try {
    if (IsOpen()) m_pRecordset->Requery();
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::Clone(CADORecordset& pRs) {
  try {
    std::shared_ptr<CADORowset> clone = Rowset().Clone();
    pRs.Close();
    pRs.m_pRecordset = std::move(clone);
    pRs.m_pConnection = m_pConnection;
    pRs.m_strQuery = m_strQuery;
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

void CADORecordset::Close() {
  if (!m_pRecordset) return;
  if (!m_pRecordset->IsOpen()) {
    m_pRecordset.reset();
    return;
  }
  if (m_nEditStatus != dbEditNone) {
    m_pRecordset->CancelUpdate();
    m_nEditStatus = dbEditNone;
  }
  m_pRecordset->Close();
  m_pRecordset.reset();
}

bool CADORecordset::IsOpen() const {
  return m_pRecordset && m_pConnection && m_pRecordset->IsOpen() && m_pRecordset->Connection() &&
         m_pRecordset->Connection()->IsOpen();
}

bool CADORecordset::IsConnectionOpen() const { return m_pConnection && m_pConnection->IsOpen(); }

// ---------------------------------------------------------------------------------------------
// Moving, searching, paging

bool CADORecordset::IsEof() { return Rowset().IsEof(); }
bool CADORecordset::IsBof() { return Rowset().IsBof(); }
void CADORecordset::MoveFirst() { Rowset().MoveFirst(); }
void CADORecordset::MoveNext() { Rowset().MoveNext(); }
void CADORecordset::MovePrevious() { Rowset().MovePrevious(); }
void CADORecordset::MoveLast() { Rowset().MoveLast(); }

uint32_t CADORecordset::GetRecordCount() {
  const size_t n = Rowset().RecordCount();
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

bool CADORecordset::Find(const std::u16string& lpFind, int nSearchDirection) {
  m_strFind = lpFind;
  m_nSearchDirection = nSearchDirection;
  if (nSearchDirection != searchForward && nSearchDirection != searchBackward) {
    m_nSearchDirection = searchForward;
    return false;
  }
  CADORowset& rs = Rowset();
  const bool forward = nSearchDirection == searchForward;
  if (!rs.Find(lpFind, 0, forward, nullptr)) return false;
  m_varBookFind = rs.CurrentBookmark();
  return true;
}

bool CADORecordset::FindFirst(const std::u16string& lpFind) {
  MoveFirst();
  return Find(lpFind, searchForward);
}

bool CADORecordset::FindNext() {
  CADORowset& rs = Rowset();
  const bool forward = m_nSearchDirection == searchForward;
  if (!rs.Find(m_strFind, 1, forward, m_varBookFind)) return false;
  m_varBookFind = rs.CurrentBookmark();
  return true;
}

void CADORecordset::GetBookmark() { m_varBookmark = Rowset().CurrentBookmark(); }

bool CADORecordset::SetBookmark() {
  if (!m_varBookmark) return false;
  Rowset().MoveToBookmark(m_varBookmark);
  return true;
}

bool CADORecordset::SetFilter(const std::u16string& strFilter) {
  try {
    Rowset().SetFilter(strFilter);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::SetSort(const std::u16string& lpstrCriteria) {
  try {
    Rowset().SetSort(lpstrCriteria);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

std::u16string CADORecordset::GetString(const std::u16string& lpCols, const std::u16string& lpRows,
                                        const std::u16string&, long numRows) {
  CADORowset& rs = Rowset();
  const std::u16string cols = lpCols.empty() ? u"\t" : lpCols;
  const std::u16string rows = lpRows.empty() ? u"\r" : lpRows;
  int64_t count = numRows;
  if (count == 0) count = static_cast<int64_t>(rs.RecordCount());
  if (count == 0) return {};
  return rs.GetString(cols, rows, u"", count);
}

int32_t CADORecordset::GetPageSize() { return Rowset().PageSize(); }
void CADORecordset::SetPageSize(int32_t nSize) { Rowset().SetPageSize(nSize); }
int32_t CADORecordset::GetPageCount() { return Rowset().PageCount(); }
void CADORecordset::SetAbsolutePage(int32_t nPage) { Rowset().SetAbsolutePage(nPage); }
int32_t CADORecordset::GetAbsolutePage() { return Rowset().AbsolutePage(); }

// ---------------------------------------------------------------------------------------------
// Editing

bool CADORecordset::AddNew() {
  m_nEditStatus = dbEditNone;
  Rowset().AddNew();
  m_nEditStatus = dbEditNew;
  return true;
}

void CADORecordset::Edit() { m_nEditStatus = dbEditInProgress; }

bool CADORecordset::Update() {
  if (m_nEditStatus == dbEditNone) return true;
  try {
    Rowset().Update();
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  m_nEditStatus = dbEditNone;
  return true;
}

void CADORecordset::CancelUpdate() {
  Rowset().CancelUpdate();
  m_nEditStatus = dbEditNone;
}

bool CADORecordset::Delete() {
  Rowset().Delete();
  m_nEditStatus = dbEditNone;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading fields

CADOVariant CADORecordset::ReadValue(size_t index) {
  try {
    return Rowset().Value(index);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
}

bool CADORecordset::ReadText(size_t index, std::u16string& out, const std::u16string& format) {
  return ADOVariantToFieldText(ReadValue(index), format, out);
}

bool CADORecordset::ReadSigned(size_t index, int64_t& out) {
  CADOVariant v = ReadValue(index);
  if (v.IsEmptyOrNull()) {
    out = 0;
    return true;
  }
  CADOVariant i4;
  if (uint32_t code = v.ChangeType(CADOVariant::I4, i4))
    RaiseCode(code, code == ADOErrOverflow ? u"The field's value does not fit in a 32-bit integer."
                                           : u"The field's value is not a number.");
  out = i4.GetInteger();
  return true;
}

bool CADORecordset::ReadUnsigned(size_t index, uint64_t& out) {
  CADOVariant v = ReadValue(index);
  if (v.IsEmptyOrNull()) {
    out = 0;
    return true;
  }
  CADOVariant ui4;
  if (uint32_t code = v.ChangeType(CADOVariant::UI4, ui4))
    RaiseCode(code, code == ADOErrOverflow ? u"The field's value does not fit in an unsigned 32-bit integer."
                                           : u"The field's value is not a number.");
  out = static_cast<uint64_t>(ui4.GetInteger());
  return true;
}

bool CADORecordset::ReadDouble(size_t index, double& out) {
  CADOVariant v = ReadValue(index);
  double d = 0;
  if (uint32_t code = ADOVariantToDouble(v, d)) RaiseCode(code, u"The field's value is not a number.");
  out = d;
  return true;
}

bool CADORecordset::ReadCurrency(size_t index, CADOCurrency& out) {
  CADOVariant v = ReadValue(index);
  if (v.IsEmptyOrNull()) {
    out = CADOCurrency{};
    return true;
  }
  if (v.GetType() != CADOVariant::Currency) return false;
  out = CADOCurrency{v.GetInteger()};
  return true;
}

bool CADORecordset::ReadDate(size_t index, CADODateTime& out) {
  CADOVariant v = ReadValue(index);
  if (v.IsEmptyOrNull()) {
    out = CADODateTime::Null();
    return true;
  }
  if (v.GetType() != CADOVariant::Date) return false;
  out = CADODateTime(v.GetDouble());
  return true;
}

bool CADORecordset::ReadBool(size_t index, bool& out) {
  CADOVariant v = ReadValue(index);
  if (v.IsEmptyOrNull()) {
    out = false;
    return true;
  }
  if (v.GetType() != CADOVariant::Bool) return false;
  out = v.GetInteger() == -1;
  return true;
}

// Field look-ups of the getters and setters are recorded like their other failures.
#define ADO_FIELD(expr)                 \
  size_t fieldIndex = 0;                   \
  try {                                 \
    fieldIndex = (expr);                   \
  } catch (const CADOComError& fieldError) {   \
    RaiseComError(fieldError);                 \
  }

bool CADORecordset::GetFieldValue(int nIndex, std::u16string& strValue, const std::u16string& strDateFormat) {
  ADO_FIELD(Index(nIndex));
  return ReadText(fieldIndex, strValue, strDateFormat);
}
bool CADORecordset::GetFieldValue(const std::u16string& lpFieldName, std::u16string& strValue,
                                  const std::u16string& strDateFormat) {
  ADO_FIELD(Index(lpFieldName));
  return ReadText(fieldIndex, strValue, strDateFormat);
}

#define ADO_INTEGER_GETTER(OutType, Reader, WideType)                                 \
  bool CADORecordset::GetFieldValue(int nIndex, OutType& value) {                     \
    ADO_FIELD(Index(nIndex));                                                         \
    WideType v = 0;                                                                   \
    if (!Reader(fieldIndex, v)) return false;                                            \
    value = static_cast<OutType>(v);                                                  \
    return true;                                                                      \
  }                                                                                   \
  bool CADORecordset::GetFieldValue(const std::u16string& lpFieldName, OutType& value) { \
    ADO_FIELD(Index(lpFieldName));                                                    \
    WideType v = 0;                                                                   \
    if (!Reader(fieldIndex, v)) return false;                                            \
    value = static_cast<OutType>(v);                                                  \
    return true;                                                                      \
  }
ADO_INTEGER_GETTER(int, ReadSigned, int64_t)
ADO_INTEGER_GETTER(long, ReadSigned, int64_t)
ADO_INTEGER_GETTER(unsigned int, ReadUnsigned, uint64_t)
ADO_INTEGER_GETTER(unsigned long, ReadUnsigned, uint64_t)
ADO_INTEGER_GETTER(double, ReadDouble, double)
ADO_INTEGER_GETTER(float, ReadDouble, double)
#undef ADO_INTEGER_GETTER

#define ADO_PLAIN_GETTER(OutType, Reader)                                             \
  bool CADORecordset::GetFieldValue(int nIndex, OutType& value) {                     \
    ADO_FIELD(Index(nIndex));                                                         \
    return Reader(fieldIndex, value);                                                    \
  }                                                                                   \
  bool CADORecordset::GetFieldValue(const std::u16string& lpFieldName, OutType& value) { \
    ADO_FIELD(Index(lpFieldName));                                                    \
    return Reader(fieldIndex, value);                                                    \
  }
ADO_PLAIN_GETTER(CADOCurrency, ReadCurrency)
ADO_PLAIN_GETTER(CADODateTime, ReadDate)
ADO_PLAIN_GETTER(bool, ReadBool)
#undef ADO_PLAIN_GETTER

bool CADORecordset::GetFieldValue(int nIndex, CADOVariant& vtValue) {
  ADO_FIELD(Index(nIndex));
  vtValue = ReadValue(fieldIndex);
  return true;
}
bool CADORecordset::GetFieldValue(const std::u16string& lpFieldName, CADOVariant& vtValue) {
  ADO_FIELD(Index(lpFieldName));
  vtValue = ReadValue(fieldIndex);
  return true;
}

bool CADORecordset::IsFieldNull(int nIndex) {
  ADO_FIELD(Index(nIndex));
  return ReadValue(fieldIndex).IsNull();
}
bool CADORecordset::IsFieldNull(const std::u16string& lpFieldName) {
  ADO_FIELD(Index(lpFieldName));
  return ReadValue(fieldIndex).IsNull();
}
bool CADORecordset::IsFieldEmpty(int nIndex) {
  ADO_FIELD(Index(nIndex));
  return ReadValue(fieldIndex).IsEmptyOrNull();
}
bool CADORecordset::IsFieldEmpty(const std::u16string& lpFieldName) {
  ADO_FIELD(Index(lpFieldName));
  return ReadValue(fieldIndex).IsEmptyOrNull();
}

// ---------------------------------------------------------------------------------------------
// Writing fields

bool CADORecordset::Assign(size_t index, const CADOVariant& value) {
  try {
    Rowset().SetValue(index, value);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

template <typename Field>
bool CADORecordset::AssignTo(const Field& field, const CADOVariant& value) {
  if (m_nEditStatus == dbEditNone) return false;
  ADO_FIELD(Index(field));
  return Assign(fieldIndex, value);
}

static CADOVariant PlainInt(int v) {
  // A 16-bit variant when the value fits; a wider one keeps larger values whole.
  if (v >= INT16_MIN && v <= INT16_MAX) return CADOVariant::FromI2(static_cast<int16_t>(v));
  return CADOVariant::FromI4(v);
}

static CADOVariant Signed32(long v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return CADOVariant::FromI4(static_cast<int32_t>(v));
  return CADOVariant::FromI8(v);
}

static CADOVariant Unsigned32(unsigned long v) {
  if (v <= UINT32_MAX) return CADOVariant::FromUI4(static_cast<uint32_t>(v));
  return CADOVariant::FromUI8(v);
}

bool CADORecordset::SetFieldValue(int nIndex, int nValue) { return AssignTo(nIndex, PlainInt(nValue)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, int nValue) { return AssignTo(f, PlainInt(nValue)); }
bool CADORecordset::SetFieldValue(int nIndex, long lValue) { return AssignTo(nIndex, Signed32(lValue)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, long lValue) { return AssignTo(f, Signed32(lValue)); }
bool CADORecordset::SetFieldValue(int nIndex, unsigned int v) { return AssignTo(nIndex, CADOVariant::FromUI4(v)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, unsigned int v) { return AssignTo(f, CADOVariant::FromUI4(v)); }
bool CADORecordset::SetFieldValue(int nIndex, unsigned long v) { return AssignTo(nIndex, Unsigned32(v)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, unsigned long v) { return AssignTo(f, Unsigned32(v)); }
bool CADORecordset::SetFieldValue(int nIndex, double v) { return AssignTo(nIndex, CADOVariant::FromR8(v)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, double v) { return AssignTo(f, CADOVariant::FromR8(v)); }
bool CADORecordset::SetFieldValue(int nIndex, const std::u16string& v) {
  return AssignTo(nIndex, v.empty() && m_bEmptyTextAsNull ? CADOVariant::MakeNull() : CADOVariant::FromText(v));
}
bool CADORecordset::SetFieldValue(const std::u16string& f, const std::u16string& v) {
  return AssignTo(f, v.empty() && m_bEmptyTextAsNull ? CADOVariant::MakeNull() : CADOVariant::FromText(v));
}
bool CADORecordset::SetFieldValue(int nIndex, const char16_t* v) {
  return AssignTo(nIndex, CADOVariant::FromText(v ? v : u""));
}
bool CADORecordset::SetFieldValue(const std::u16string& f, const char16_t* v) {
  return AssignTo(f, CADOVariant::FromText(v ? v : u""));
}
bool CADORecordset::SetFieldValue(int nIndex, CADOCurrency v) { return AssignTo(nIndex, CADOVariant::FromCurrency(v)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, CADOCurrency v) {
  return AssignTo(f, CADOVariant::FromCurrency(v));
}

static CADOVariant DateVariant(const CADODateTime& t, bool& bad) {
  bad = t.GetStatus() == CADODateTime::invalid;
  if (t.GetStatus() == CADODateTime::null) return CADOVariant::MakeNull();
  return CADOVariant::FromDate(t.GetDayNumber());
}

bool CADORecordset::SetFieldValue(int nIndex, const CADODateTime& time) {
  if (m_nEditStatus == dbEditNone) return false;
  bool bad = false;
  CADOVariant v = DateVariant(time, bad);
  if (bad) RaiseCode(ADOErrTypeMismatch, u"The date value is not valid.");
  return AssignTo(nIndex, v);
}
bool CADORecordset::SetFieldValue(const std::u16string& f, const CADODateTime& time) {
  if (m_nEditStatus == dbEditNone) return false;
  bool bad = false;
  CADOVariant v = DateVariant(time, bad);
  if (bad) RaiseCode(ADOErrTypeMismatch, u"The date value is not valid.");
  return AssignTo(f, v);
}
bool CADORecordset::SetFieldValue(int nIndex, bool v) { return AssignTo(nIndex, CADOVariant::FromBool(v)); }
bool CADORecordset::SetFieldValue(const std::u16string& f, bool v) { return AssignTo(f, CADOVariant::FromBool(v)); }
bool CADORecordset::SetFieldValue(int nIndex, const CADOVariant& v) { return AssignTo(nIndex, v); }
bool CADORecordset::SetFieldValue(const std::u16string& f, const CADOVariant& v) { return AssignTo(f, v); }
bool CADORecordset::SetFieldEmpty(int nIndex) { return AssignTo(nIndex, CADOVariant()); }
bool CADORecordset::SetFieldEmpty(const std::u16string& f) { return AssignTo(f, CADOVariant()); }

// ---------------------------------------------------------------------------------------------
// Field facts and long values

bool CADORecordset::FieldInfo(size_t index, CADOFieldDesc* info) {
  CADORowset& rs = Rowset();
  *info = CADOFieldDesc();
  const CADOColumnInfo& c = rs.Column(index);
  info->m_strName = c.name;
  info->m_lDefinedSize = c.definedSize;
  info->m_nType = static_cast<int16_t>(c.adoType);
  info->m_lAttributes = c.attributes;
  if (!rs.IsEof()) {
    const int64_t size = rs.ActualSize(index);
    info->m_lSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  }
  return true;
}

bool CADORecordset::GetFieldInfo(int nIndex, CADOFieldDesc* fldInfo) { return FieldInfo(Index(nIndex), fldInfo); }
bool CADORecordset::GetFieldInfo(const std::u16string& f, CADOFieldDesc* fldInfo) { return FieldInfo(Index(f), fldInfo); }

bool CADORecordset::ReadChunks(size_t index, std::u16string* text, std::vector<uint8_t>* bytes) {
  constexpr size_t kChunk = 100;
  try {
    CADORowset& rs = Rowset();
    const int64_t size = rs.ActualSize(index);
    std::u16string whole;
    for (int64_t offset = 0; offset < size; offset += static_cast<int64_t>(kChunk)) {
      CADOVariant chunk = rs.GetChunk(index, kChunk);
      if (chunk.IsEmptyOrNull()) break;
      if (text) {
        CADOVariant t;
        if (chunk.ChangeType(CADOVariant::Text, t) == 0) whole += t.GetText();
      } else if (chunk.GetType() == CADOVariant::Bytes) {
        bytes->insert(bytes->end(), chunk.GetBytes().begin(), chunk.GetBytes().end());
      } else if (chunk.GetType() == CADOVariant::Text) {
        for (char16_t c : chunk.GetText()) {
          bytes->push_back(static_cast<uint8_t>(c & 0xFF));
          bytes->push_back(static_cast<uint8_t>(c >> 8));
        }
      }
    }
    if (text) *text = std::move(whole);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::GetChunk(int nIndex, std::u16string& strValue) { return ReadChunks(Index(nIndex), &strValue, nullptr); }
bool CADORecordset::GetChunk(const std::u16string& f, std::u16string& strValue) {
  return ReadChunks(Index(f), &strValue, nullptr);
}
bool CADORecordset::GetChunk(int nIndex, std::vector<uint8_t>& data) { return ReadChunks(Index(nIndex), nullptr, &data); }
bool CADORecordset::GetChunk(const std::u16string& f, std::vector<uint8_t>& data) {
  return ReadChunks(Index(f), nullptr, &data);
}

bool CADORecordset::WriteChunk(size_t index, const void* data, size_t bytes) {
  try {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> chunk(p, p ? p + bytes : p);
    Rowset().AppendChunk(index, chunk);
  } catch (const CADOComError& e) {
    RaiseComError(e);
  }
  return true;
}

bool CADORecordset::AppendChunk(int nIndex, const void* lpData, size_t nBytes) {
  return WriteChunk(Index(nIndex), lpData, nBytes);
}
bool CADORecordset::AppendChunk(const std::u16string& f, const void* lpData, size_t nBytes) {
  return WriteChunk(Index(f), lpData, nBytes);
}
