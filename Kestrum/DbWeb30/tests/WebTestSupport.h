// Test support: a web back end on a fresh SQLite database in a private registry and folder,
// with a clock the test sets and a Windows password check the test decides.
#pragma once

#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/Md5.h"

#include <atomic>
#include <memory>
#include <string>

class WebTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetValue(u"DBType", u"sqlite");
    CreateDatabase(logs_ + "/velmora4.s3db");
    web_ = std::make_unique<CDbWeb30>();
    web_->SetClock([this] { return now_.load(); });
    web_->SetWindowsLogonCheck([this](std::u16string_view user, std::u16string_view password, int32_t& isAdmin) {
      if (user != windowsUser_ || password != windowsPassword_ || password.empty()) return false;
      isAdmin = windowsAdmin_;
      return true;
    });
  }
  void TearDown() override { web_.reset(); }

  CDbEngine& Engine() { return web_->DbEngine; }
  uint32_t AddUser(const std::u16string& name, int32_t enabled = 1) {
    return Engine().AddNewUser(0, 0, 0, name, enabled);
  }
  // A console account with the password's digest.
  void AddAccount(uint32_t userId, const std::u16string& password, int32_t level = 1, int32_t enabled = 1) {
    ASSERT_TRUE(Engine().AddNewAccessUsers(userId, password.empty() ? u"" : PasswordMd5Hex(password), enabled, level,
                                           std::u16string(kDefaultAccessInfo)));
  }
  void ChangeSettings(const CDbEngine::SettingsChange& change) { ASSERT_TRUE(Engine().UpdateSettings(change)); }
  static std::u16string Param(const ApiParamMap& map, const std::u16string& name) {
    auto found = map.find(name);
    return found == map.end() ? std::u16string() : found->second;
  }

  std::unique_ptr<CDbWeb30> web_;
  std::atomic<time_t> now_{time(nullptr)};
  std::u16string windowsUser_;
  std::u16string windowsPassword_;
  int32_t windowsAdmin_ = 0;
};
