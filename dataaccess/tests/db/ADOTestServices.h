// Connection details of the database test services that scripts/services/*.sh start
// (make test runs them through scripts/test-services.sh). Each service writes
// <dir>/<name>.env, shell assignments NAME='value', where <dir> is $VELMORA_TEST_SERVICES_DIR
// or build/test-services of the source tree.
//
// A missing service skips the test when it is run by hand, and fails it under CI (CI=true):
// there the services must be up.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "common/CharsetConvert.h"

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

struct ADOTestService {
  std::string name;
  std::map<std::string, std::string> values;
  std::string missing;  // why the service is not available; empty when it is

  const std::string& Get(const std::string& key) const {
    static const std::string empty;
    auto it = values.find(key);
    return it == values.end() ? empty : it->second;
  }
};

inline std::string ADOTestServicesDir() {
  const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
  if (dir && *dir) return dir;
  return std::string(VELMORA_SOURCE_DIR) + "/build/test-services";
}

inline bool ADOTestUnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Reads the details of a service ("postgres", "mariadb") and points unixODBC at the
// project's odbcinst.ini, so the system's is not needed.
inline ADOTestService ADOLoadTestService(const std::string& name) {
  ADOTestService svc;
  svc.name = name;
  const std::string path = ADOTestServicesDir() + "/" + name + ".env";
  std::ifstream in(path);
  if (!in) {
    svc.missing = "the " + name + " test service is not running (no " + path +
                  "); start it with scripts/services/" + name + ".sh start, or run make test";
    return svc;
  }
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    svc.values[line.substr(0, eq)] = value;
  }
  if (!svc.Get("ODBCSYSINI").empty()) {
    setenv("ODBCSYSINI", svc.Get("ODBCSYSINI").c_str(), 1);
    setenv("ODBCINSTINI", svc.Get("ODBCINSTINI").empty() ? "odbcinst.ini" : svc.Get("ODBCINSTINI").c_str(), 1);
  }
  return svc;
}

// In a test body or SetUp: skips, or fails under CI, when the service is missing.
#define VELMORA_REQUIRE_SERVICE(svc)                                                   \
  do {                                                                                 \
    if (!(svc).missing.empty()) {                                                      \
      if (ADOTestUnderCI()) FAIL() << (svc).missing << " (CI=true: services must run)"; \
      GTEST_SKIP() << (svc).missing;                                                   \
    }                                                                                  \
  } while (0)

// A table name no other test process uses at the same time.
inline std::u16string ADOUniqueTableName(const char* stem) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}() % 100000;
  std::string name = std::string("vt_") + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" +
                     std::to_string(counter++);
  return Utf8ToWide(name);
}

// Text of a password nobody uses, for refused logins.
inline std::u16string ADOWrongPassword() {
  std::random_device rd;
  return Utf8ToWide("Wr0ng-" + std::to_string(rd()) + "-pw");
}
