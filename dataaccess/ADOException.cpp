#include "dataaccess/ADOException.h"

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

static std::string WhatText(uint32_t code, const std::u16string& description) {
  return FormatA("%08x: ", code) + WideToUtf8NoThrow(description);
}

CADOComError::CADOComError(uint32_t code, std::u16string description, std::u16string source, std::u16string sqlState,
                           int32_t nativeError)
    : std::runtime_error(WhatText(code, description)),
      m_code(code),
      m_description(std::move(description)),
      m_source(std::move(source)),
      m_sqlState(std::move(sqlState)),
      m_nativeError(nativeError) {}

std::u16string CADOComError::ErrorMessage() const { return ADOErrorCodeMeaning(m_code); }

std::u16string ADOErrorCodeMeaning(uint32_t code) {
  // The system keeps messages for its generic codes only; the provider and ADO codes have none.
  switch (code) {
    case 0x00000000u: return u"No error";
    case ADOErrNotImplemented: return u"Not implemented";
    case ADOErrPointer: return u"Invalid pointer";
    case ADOErrUnspecified: return u"Unspecified error";
    case ADOErrOutOfMemory: return u"Not enough memory resources are available to complete this operation.";
    case ADOErrInvalidArg: return u"The parameter is incorrect.";
    case ADOErrTypeMismatch: return u"Type mismatch.";
    case ADOErrOverflow: return u"Out of present range.";
    default: break;
  }
  if (code >= 0x80040200u && code <= 0x8004FFFFu)
    return Format(u"IDispatch error #%d", static_cast<int>(code - 0x80040200u));
  return Format(u"Unknown error 0x%0lX", code);
}

std::u16string ADOFormatComError(std::u16string_view className, const CADOComError& error) {
  return Format(u"%s Error\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n\tDescription = %s\n", className,
                error.Error(), error.ErrorMessage(), error.Source(), error.Description());
}
