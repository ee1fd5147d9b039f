#include "Kestrum/service/KestrumBackend.h"

#include "common/LogWriter.h"

std::u16string CKestrumBackend::Query(const std::u16string&, const ApiParamMap&, std::u16string&) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>not implemented</error></velmo30>\r\n";
}

bool CKestrumBackend::CheckLogin(LoginCheck&) { return false; }

std::u16string CKestrumBackend::GetUserNameById(int32_t) { return u"Unknown"; }

void CKestrumBackend::AppendToEvent(const std::u16string& code, const std::u16string& text) {
  CLogWriter().WriteEventLine(code + u" " + text);
}
