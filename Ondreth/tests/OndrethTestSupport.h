// Test support of the helper service: a private registry and runtime folder, the product key, a
// scripted service manager, and a service object that runs against them on a fixed clock.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/Ondreth.h"
#include "common/DateTime.h"
#include "common/Registry.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/tests/helper/TestFolders.h"

inline ServiceStatus Status(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  return ServiceStatus{state, checkPoint, waitHint};
}

// The name of this process's primary group: made the administrators' group, so that the tests
// may use the pipe also when they do not run as root.
inline std::u16string OwnGroupName() {
  group* entry = getgrgid(getgid());
  std::string name = entry ? entry->gr_name : "";
  return std::u16string(name.begin(), name.end());
}

// A loopback address where nothing answers.
inline constexpr char kNowhereUrl[] = "https://127.0.0.1:1/nothing.xml";

class OndrethTest : public ::testing::Test {
 protected:
  OndrethTest() {
    EXPECT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", OwnGroupName());
  }

  // A service in the given state that runs as soon as it is started and is stopped as soon as
  // it is stopped.
  void Install(const std::string& name, uint32_t state) {
    manager_.AddService(name, {{0, Status(state)}});
    manager_.OnStart(name, {{0, Status(ServiceRunning)}});
    manager_.OnStop(name, {{0, Status(ServiceStopped)}});
  }

  // The calls to the manager without the pauses of status polling.
  std::vector<std::string> Calls() const { return manager_.Calls(); }

  std::u16string TimeText(time_t value) {
    std::u16string text;
    TimeToTextMs(value, text);
    return text;
  }

  OndrethOptions Options() {
    OndrethOptions options;
    options.services = &manager_;
    options.pipeName = "pellamymsg";
    options.clock = [this] { return now_; };
    options.startPause = [this](uint32_t seconds) { startPauses_.push_back(seconds); };
    options.checkDatabase = [this] { return database_; };
    options.watchdogPass = std::chrono::milliseconds(5);
    // The maker's site is never reached from a test: nothing listens there.
    options.updates.versionUrl = kNowhereUrl;
    options.updates.newsUrl = kNowhereUrl;
    return options;
  }

  TestEnvironment env_;
  ScriptedServiceManager manager_;
  time_t now_ = time(nullptr);
  std::vector<uint32_t> startPauses_;
  std::u16string database_;
  COndreth service_{Options()};
};
