// Errors of the ADO wrappers.
//
// Two kinds travel out of the wrappers. CADOException is what an operation throws after it
// recorded the error on its wrapper (last error text and code). CADOComError is the data
// layer's own error, which some operations (closing, state tests, row moves, counting) let
// through unchanged with no bookkeeping; callers that catch only CADOException do not see it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Error codes (32-bit, top bit set for failures) that the data layer reports.
constexpr uint32_t ADOErrNotImplemented = 0x80004001u;
constexpr uint32_t ADOErrPointer = 0x80004003u;       // object missing
constexpr uint32_t ADOErrUnspecified = 0x80004005u;   // most driver errors
constexpr uint32_t ADOErrOutOfMemory = 0x8007000Eu;
constexpr uint32_t ADOErrInvalidArg = 0x80070057u;
constexpr uint32_t ADOErrTypeMismatch = 0x80020005u;  // value does not convert
constexpr uint32_t ADOErrOverflow = 0x8002000Au;      // value does not fit
constexpr uint32_t ADOErrCommandSyntax = 0x80040E14u;   // statement text refused
constexpr uint32_t ADOErrIntegrity = 0x80040E2Fu;       // constraint violated
constexpr uint32_t ADOErrNoTable = 0x80040E37u;         // table or view missing
constexpr uint32_t ADOErrTimeout = 0x80040E31u;         // time-out expired
constexpr uint32_t ADOErrPermission = 0x80040E09u;      // permission denied
constexpr uint32_t ADOErrRowNotFound = 0x80040E38u;     // row changed or deleted since read
constexpr uint32_t ADOErrTransactionExists = 0x8004D013u;  // a transaction is already active
constexpr uint32_t ADOErrNoTransaction = 0x8004D00Eu;      // no transaction is active
constexpr uint32_t ADOErrInvalidArgument = 0x800A0BB9u;    // argument out of range
constexpr uint32_t ADOErrNoCurrentRecord = 0x800A0BCDu;    // BOF or EOF, or row deleted
constexpr uint32_t ADOErrItemNotFound = 0x800A0CC1u;       // no field of that name or position
constexpr uint32_t ADOErrFeatureNotAvailable = 0x800A0CB3u;
constexpr uint32_t ADOErrObjectClosed = 0x800A0E78u;       // object is closed
constexpr uint32_t ADOErrConnectionUnusable = 0x800A0E7Du;  // connection closed or missing
constexpr uint32_t ADOErrObjectOpen = 0x800A0E79u;           // not allowed while open

// The exception of the wrapper family. Not derived from std::exception: callers catch it by
// its own type. Carries the description of the error that caused it and its code.
class CADOException {
 public:
  CADOException(int32_t code, std::u16string message, std::u16string sqlState = {}, int32_t nativeError = 0)
      : m_lErrorCode(code),
        m_strMessage(std::move(message)),
        m_sqlState(std::move(sqlState)),
        m_nativeError(nativeError) {}
  virtual ~CADOException() = default;
  CADOException(const CADOException&) = default;
  CADOException& operator=(const CADOException&) = default;

  std::u16string GetErrorMessage() const { return m_strMessage; }
  int32_t GetError() const { return m_lErrorCode; }
  // The driver's SQLSTATE and native code of the failure, when a driver gave them.
  const std::u16string& SqlState() const { return m_sqlState; }
  int32_t NativeError() const { return m_nativeError; }

 private:
  int32_t m_lErrorCode;
  std::u16string m_strMessage;
  std::u16string m_sqlState;
  int32_t m_nativeError;
};

// The data layer's own error: what a failing operation of a connection, recordset, command
// or parameter object reports. Texts are free of passwords.
class CADOComError : public std::runtime_error {
 public:
  CADOComError(uint32_t code, std::u16string description, std::u16string source, std::u16string sqlState = {},
               int32_t nativeError = 0);

  uint32_t Error() const { return m_code; }
  const std::u16string& Description() const { return m_description; }
  const std::u16string& Source() const { return m_source; }
  // The driver's five-character SQLSTATE of the first diagnostic, empty for the layer's own.
  const std::u16string& SqlState() const { return m_sqlState; }
  int32_t NativeError() const { return m_nativeError; }
  // The system's message for the code ("Code meaning").
  std::u16string ErrorMessage() const;

 private:
  uint32_t m_code;
  std::u16string m_description;
  std::u16string m_source;
  std::u16string m_sqlState;
  int32_t m_nativeError;
};

// The system's message for an error code; for codes it has none: "IDispatch error #%d" (code
// less 0x80040200) from 0x80040200 to 0x8004FFFF, else "Unknown error 0x%0lX".
std::u16string ADOErrorCodeMeaning(uint32_t code);

// The error report of a wrapper class: "<className> Error\n\tCode = %08lx\n\tCode meaning =
// %s\n\tSource = %s\n\tDescription = %s\n".
std::u16string ADOFormatComError(std::u16string_view className, const CADOComError& error);
