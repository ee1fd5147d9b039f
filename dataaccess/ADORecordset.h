// CADORecordset: rows of a query, a table or a stored procedure on a CADODatabase, read
// into a client cursor. Moves, counts and pages work on the rows held; fields are read and
// written with the fixed conversions of the wrapper family; AddNew/Edit/Update write rows
// with parameterised statements keyed by the table's primary key.
//
// Failures: operations documented as throwing record the error (GetLastErrorString: "Query =
// <query>\n" and the formatted error) and throw CADOException; closing, state tests, moves,
// counts, paging, finds, AddNew, CancelUpdate and Delete let CADOComError through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADORowset.h"
#include "dataaccess/ADOVariant.h"

class CADODatabase;
class CADOCommand;

// What GetFieldInfo tells of a field. Members this layer has no value for stay zero.
struct CADOFieldDesc {
  std::u16string m_strName;
  int16_t m_nType = 0;        // ADO data type
  int32_t m_lSize = 0;        // actual size of the current value
  int32_t m_lDefinedSize = 0;
  int32_t m_lAttributes = 0;  // ADO field attribute bits
  int16_t m_nOrdinalPosition = 0;
  bool m_bRequired = false;
  bool m_bAllowZeroLength = false;
  int32_t m_lCollatingOrder = 0;
};

class CADORecordset {
 public:
  // Open kinds.
  enum cadoOpenEnum { openUnknown = 0, openQuery = 1, openTable = 2, openStoredProc = 3 };
  // Edit modes.
  enum cadoEditEnum { dbEditNone = 0, dbEditNew = 1, dbEditInProgress = 2 };
  // Search directions.
  enum cadoSearchEnum { searchForward = 1, searchBackward = -1 };
  // Schemas of OpenSchema.
  enum cadoSchemaEnum { schemaColumns = 4, schemaTables = 20 };

  CADORecordset();
  explicit CADORecordset(CADODatabase* pAdoDatabase);
  virtual ~CADORecordset();
  CADORecordset(const CADORecordset&) = delete;
  CADORecordset& operator=(const CADORecordset&) = delete;

  // Opening. The query text is kept without leading blanks. Kinds 0 and 1 run a query,
  // 2 opens a table by name, 3 calls a stored procedure; other kinds give false. True when
  // the recordset is open afterwards (a statement that returns no rows leaves it closed).
  bool Open(const std::u16string& strQuery = u"", int nOption = openUnknown);
  bool OpenWithConnection(std::shared_ptr<CADOConnection> connection, const std::u16string& strQuery = u"",
                          int nOption = openUnknown);
  // The rows of a command run with its own type as options.
  bool Execute(CADOCommand* pCommand);
  // Tables (schemaTables) or columns (schemaColumns) of the database; a schema identifier
  // (provider-specific schemas) is not available on this platform.
  bool OpenSchema(int nSchema, const std::u16string& SchemaID = u"");
  // XML persistence is not available on this platform: both record the error and throw.
  bool OpenXML(const std::u16string& strXMLPath);
  bool SaveAsXML(const std::u16string& strXMLPath);
  bool Requery();
  // pRs gets a second cursor on this recordset's rows.
  bool Clone(CADORecordset& pRs);
  void Close();
  bool IsOpen() const;
  bool IsConnectionOpen() const;
  std::u16string GetQuery() const { return m_strQuery; }
  // Empty texts set through a std::u16string are stored as NULL (the helper service's and the
  // set-up wizard's form); by default they are stored as empty texts.
  void SetEmptyTextAsNull(bool on) { m_bEmptyTextAsNull = on; }

  // Moving and searching.
  bool IsEof();
  bool IsBof();
  void MoveFirst();
  void MoveNext();
  void MovePrevious();
  void MoveLast();
  uint32_t GetRecordCount();
  bool Find(const std::u16string& lpFind, int nSearchDirection = searchForward);
  bool FindFirst(const std::u16string& lpFind);
  bool FindNext();
  // Saves the current row for SetBookmark.
  void GetBookmark();
  bool SetBookmark();
  bool SetFilter(const std::u16string& strFilter);
  bool SetSort(const std::u16string& lpstrCriteria);
  // Rows from the current one; empty delimiters mean "\t" and "\r"; nulls are written as
  // empty text; 0 rows means all.
  std::u16string GetString(const std::u16string& lpCols, const std::u16string& lpRows,
                           const std::u16string& lpNull, long numRows = 0);

  // Paging.
  int32_t GetPageSize();
  void SetPageSize(int32_t nSize);
  int32_t GetPageCount();
  void SetAbsolutePage(int32_t nPage);
  int32_t GetAbsolutePage();

  // Editing.
  bool AddNew();
  void Edit();
  bool Update();
  void CancelUpdate();
  bool Delete();
  int GetEditMode() const { return m_nEditStatus; }

  // Field values by position and by name. Getters throw CADOException (after recording it)
  // when the field does not exist, there is no current row, or a conversion fails; a value of
  // a kind the output does not take gives false and leaves the output as it was.
  bool GetFieldValue(int nIndex, std::u16string& strValue, const std::u16string& strDateFormat = u"");
  bool GetFieldValue(const std::u16string& lpFieldName, std::u16string& strValue,
                     const std::u16string& strDateFormat = u"");
  bool GetFieldValue(int nIndex, int& nValue);
  bool GetFieldValue(const std::u16string& lpFieldName, int& nValue);
  bool GetFieldValue(int nIndex, long& lValue);
  bool GetFieldValue(const std::u16string& lpFieldName, long& lValue);
  bool GetFieldValue(int nIndex, unsigned int& nValue);
  bool GetFieldValue(const std::u16string& lpFieldName, unsigned int& nValue);
  bool GetFieldValue(int nIndex, unsigned long& ulValue);
  bool GetFieldValue(const std::u16string& lpFieldName, unsigned long& ulValue);
  bool GetFieldValue(int nIndex, double& dbValue);
  bool GetFieldValue(const std::u16string& lpFieldName, double& dbValue);
  bool GetFieldValue(int nIndex, float& fValue);
  bool GetFieldValue(const std::u16string& lpFieldName, float& fValue);
  bool GetFieldValue(int nIndex, CADOCurrency& cyValue);
  bool GetFieldValue(const std::u16string& lpFieldName, CADOCurrency& cyValue);
  bool GetFieldValue(int nIndex, CADODateTime& time);
  bool GetFieldValue(const std::u16string& lpFieldName, CADODateTime& time);
  bool GetFieldValue(int nIndex, bool& bValue);
  bool GetFieldValue(const std::u16string& lpFieldName, bool& bValue);
  bool GetFieldValue(int nIndex, CADOVariant& vtValue);
  bool GetFieldValue(const std::u16string& lpFieldName, CADOVariant& vtValue);

  bool IsFieldNull(int nIndex);
  bool IsFieldNull(const std::u16string& lpFieldName);
  bool IsFieldEmpty(int nIndex);
  bool IsFieldEmpty(const std::u16string& lpFieldName);

  // Setters: false, with nothing assigned, unless an AddNew or Edit is pending. The value is
  // converted to the field's type (a failure records the error and throws CADOException).
  // A plain int is stored as a 16-bit integer when it fits, else as a 32-bit one.
  bool SetFieldValue(int nIndex, int nValue);
  bool SetFieldValue(const std::u16string& lpFieldName, int nValue);
  bool SetFieldValue(int nIndex, long lValue);
  bool SetFieldValue(const std::u16string& lpFieldName, long lValue);
  bool SetFieldValue(int nIndex, unsigned int nValue);
  bool SetFieldValue(const std::u16string& lpFieldName, unsigned int nValue);
  bool SetFieldValue(int nIndex, unsigned long ulValue);
  bool SetFieldValue(const std::u16string& lpFieldName, unsigned long ulValue);
  bool SetFieldValue(int nIndex, double dblValue);
  bool SetFieldValue(const std::u16string& lpFieldName, double dblValue);
  bool SetFieldValue(int nIndex, const std::u16string& strValue);
  bool SetFieldValue(const std::u16string& lpFieldName, const std::u16string& strValue);
  bool SetFieldValue(int nIndex, const char16_t* lpszValue);
  bool SetFieldValue(const std::u16string& lpFieldName, const char16_t* lpszValue);
  bool SetFieldValue(int nIndex, CADOCurrency cyValue);
  bool SetFieldValue(const std::u16string& lpFieldName, CADOCurrency cyValue);
  bool SetFieldValue(int nIndex, const CADODateTime& time);
  bool SetFieldValue(const std::u16string& lpFieldName, const CADODateTime& time);
  bool SetFieldValue(int nIndex, bool bValue);
  bool SetFieldValue(const std::u16string& lpFieldName, bool bValue);
  bool SetFieldValue(int nIndex, const CADOVariant& vtValue);
  bool SetFieldValue(const std::u16string& lpFieldName, const CADOVariant& vtValue);
  bool SetFieldEmpty(int nIndex);
  bool SetFieldEmpty(const std::u16string& lpFieldName);

  // Field facts; errors (an unknown field) are CADOComError.
  bool GetFieldInfo(int nIndex, CADOFieldDesc* fldInfo);
  bool GetFieldInfo(const std::u16string& lpFieldName, CADOFieldDesc* fldInfo);
  // Long values read in pieces of 100 and appended; throws CADOException, except that an
  // unknown field is a CADOComError.
  bool GetChunk(int nIndex, std::u16string& strValue);
  bool GetChunk(const std::u16string& lpFieldName, std::u16string& strValue);
  bool GetChunk(int nIndex, std::vector<uint8_t>& data);
  bool GetChunk(const std::u16string& lpFieldName, std::vector<uint8_t>& data);
  bool AppendChunk(int nIndex, const void* lpData, size_t nBytes);
  bool AppendChunk(const std::u16string& lpFieldName, const void* lpData, size_t nBytes);

  std::u16string GetLastErrorString() const { return m_strLastError; }
  uint32_t GetLastError() const { return m_dwLastError; }
  // The rowset under the wrapper, for CADODatabase::GetRecordCount and the commands.
  std::shared_ptr<CADORowset> GetRecordset() const { return m_pRecordset; }

 private:
  [[noreturn]] void RaiseComError(const CADOComError& error);
  [[noreturn]] void RaiseCode(uint32_t code, const std::u16string& description);
  CADORowset& Rowset() const;
  size_t Index(int nIndex) const;
  size_t Index(const std::u16string& name) const;
  // The current value of a field; failures are recorded and thrown as CADOException.
  CADOVariant ReadValue(size_t index);
  bool ReadText(size_t index, std::u16string& out, const std::u16string& format);
  bool ReadSigned(size_t index, int64_t& out);
  bool ReadUnsigned(size_t index, uint64_t& out);
  bool ReadDouble(size_t index, double& out);
  bool ReadCurrency(size_t index, CADOCurrency& out);
  bool ReadDate(size_t index, CADODateTime& out);
  bool ReadBool(size_t index, bool& out);
  bool Assign(size_t index, const CADOVariant& value);
  template <typename Field>
  bool AssignTo(const Field& field, const CADOVariant& value);
  bool ReadChunks(size_t index, std::u16string* text, std::vector<uint8_t>* bytes);
  bool WriteChunk(size_t index, const void* data, size_t bytes);
  bool FieldInfo(size_t index, CADOFieldDesc* info);

  std::shared_ptr<CADORowset> m_pRecordset;
  std::shared_ptr<CADOConnection> m_pConnection;
  int m_nSearchDirection = searchForward;
  std::u16string m_strFind;
  CADORowset::Bookmark m_varBookFind;
  CADORowset::Bookmark m_varBookmark;
  int m_nEditStatus = dbEditNone;
  std::u16string m_strLastError;
  uint32_t m_dwLastError = 0;
  std::u16string m_strQuery;
  bool m_bEmptyTextAsNull = false;
};
