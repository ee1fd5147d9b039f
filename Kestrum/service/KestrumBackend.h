// The web back end that the server runs with until the API dispatcher and the login exist:
// every API call gets the error envelope "not implemented", logins are refused, and the web
// files are served by the site as usual.
#pragma once

#include "Kestrum/http/HttpBackend.h"

class CKestrumBackend : public CHttpBackend {
 public:
  std::u16string Query(const std::u16string& path, const ApiParamMap& params, std::u16string& downloadName) override;
  bool CheckLogin(LoginCheck& check) override;
  std::u16string GetUserNameById(int32_t id) override;
  void AppendToEvent(const std::u16string& code, const std::u16string& text) override;
};
