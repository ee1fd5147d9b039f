// CADOCommand: a statement bound to a CADODatabase's connection, with its command type and
// parameters ('?' markers, filled in the order the parameters were added). Execute and
// AddParameter record their failures (GetLastErrorString: the formatted error) and throw
// CADOException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/ADOConnection.h"
#include "dataaccess/ADOException.h"
#include "dataaccess/ADOParameter.h"
#include "dataaccess/ADOVariant.h"

class CADODatabase;

// The command object: connection, text, type and parameters.
struct CADOCommandData {
  std::shared_ptr<CADOConnection> connection;
  std::u16string text;
  int32_t type = 1;
  std::vector<std::shared_ptr<CADOParameterData>> parameters;

  // Runs the command with the given options (command type bits, execute option bits);
  // output parameters get their values back. Throws CADOComError.
  CADOResult Run(int32_t options, bool wantRows);
};

class CADOCommand {
 public:
  // Command types and execute options.
  enum cadoCommandType {
    typeCmdText = 1,
    typeCmdTable = 2,
    typeCmdStoredProc = 4,
    typeCmdUnknown = 8,
    typeCmdTableDirect = 512,
    executeNoRecords = 0x80,
  };

  CADOCommand(CADODatabase* pAdoDatabase, const std::u16string& strCommandText = u"", int nCommandType = typeCmdText);
  virtual ~CADOCommand();
  CADOCommand(const CADOCommand&) = delete;
  CADOCommand& operator=(const CADOCommand&) = delete;

  void SetText(const std::u16string& strCommandText);
  void SetType(int nCommandType);
  std::u16string GetText() const { return m_strCommandText; }
  int GetType() const { return m_nCommandType; }
  std::shared_ptr<CADOCommandData> GetCommand() const { return m_pCommand; }

  // Runs the command for its effect; the options replace the stored command type.
  bool Execute(int nCommandType = typeCmdText);
  int32_t GetRecordsAffected() const { return m_nRecordsAffected; }

  bool AddParameter(CADOParameter* pAdoParameter);
  // A new parameter with its value. A plain int is a 16-bit value when it fits.
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, int nValue);
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, long lValue);
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, double dblValue,
                    int nPrecision = 0, int nScale = 0);
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize,
                    const std::u16string& strValue);
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize,
                    const char16_t* lpszValue) {
    return AddParameter(strName, nType, nDirection, lSize, std::u16string(lpszValue ? lpszValue : u""));
  }
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, const CADODateTime& time);
  bool AddParameter(const std::u16string& strName, int nType, int nDirection, long lSize, const CADOVariant& vtValue);

  std::u16string GetLastErrorString() const { return m_strLastError; }
  uint32_t GetLastError() const { return m_dwLastError; }

 private:
  [[noreturn]] void RaiseComError(const CADOComError& error);
  bool Add(const std::u16string& name, int type, int direction, long size, CADOVariant value, int precision,
           int scale);

  std::shared_ptr<CADOCommandData> m_pCommand;
  int m_nCommandType;
  int32_t m_nRecordsAffected = 0;
  std::u16string m_strCommandText;
  std::u16string m_strLastError;
  uint32_t m_dwLastError = 0;
};
