// Connection details of the database test services that scripts/services/*.sh start
// (make test runs them through scripts/test-services.sh). Each service writes
// <dir>/<name>.env, shell assignments NAME='value', where <dir> is $VELMORA_TEST_SERVICES_DIR
// or build/test-services of the source tree.
//
// Each test process gets a database of its own on a service: the first ADOLoadTestService of
// the process makes it and points <PREFIX>_DATABASE and <PREFIX>_ODBC at it, so that tests
// running at the same time never see each other's tables. It is dropped when the process
// exits; databases left by a process that crashed (the pid in their name no longer runs) are
// swept when the next process starts. Databases that tests make themselves should carry an
// ADOUniqueTableName name, so that the sweep finds them too, and be dropped with
// ADODropTestDatabase.
//
// A missing service skips the test when it is run by hand, and fails it under CI (CI=true):
// there the services must be up.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/ADODatabase.h"
#include "dataaccess/ADORecordset.h"

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

struct ADOTestService {
  std::string name;
  std::map<std::string, std::string> values;
  std::string missing;  // why the service is not available; empty when it is
  std::string error;    // why the service is up but this process's database could not be made

  const std::string& Get(const std::string& key) const {
    static const std::string empty;
    auto it = values.find(key);
    return it == values.end() ? empty : it->second;
  }
};

// The details a service script writes (NAME='value' lines), by name; empty if the file is not there.
inline std::map<std::string, std::string> ReadServiceDetails(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

inline std::string ADOTestServicesDir() {
  const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
  if (dir && *dir) return dir;
  return std::string(VELMORA_SOURCE_DIR) + "/build/test-services";
}

inline bool ADOTestUnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A table or database name no other test process uses at the same time:
// vt_<stem>_<pid>_<salt>_<n>.
inline std::u16string ADOUniqueTableName(const char* stem) {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}() % 100000;
  std::string name = std::string("vt_") + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" +
                     std::to_string(counter++);
  return Utf8ToWide(name);
}

// The text of an error of the data layer, for failure messages.
inline std::string ADOErrorText(const CADODatabase& db, const CADOException& e) {
  std::string text = WideToUtf8NoThrow(e.GetErrorMessage());
  const std::string last = WideToUtf8NoThrow(db.GetLastErrorDescription());
  if (!last.empty() && text.find(last) == std::string::npos) text += (text.empty() ? "" : ": ") + last;
  return text.empty() ? "error " + std::to_string(e.GetError()) : text;
}

// The pid in a name that ADOUniqueTableName made; 0 for other names.
inline pid_t ADOTestNamePid(const std::string& name) {
  if (name.rfind("vt_", 0) != 0) return 0;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = name.find('_', start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() < 5) return 0;
  for (size_t i = parts.size() - 3; i < parts.size(); ++i)
    if (parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(parts[parts.size() - 3]));
}

inline bool ADOTestPidRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Drops a database on the server `admin` is connected to. PostgreSQL ends the sessions still in
// it first, but gives up when they take long to go on a busy machine: the drop is tried again
// a few times. Returns the cause of the failure, empty when dropped; never throws.
inline std::string ADOTryDropDatabase(CADODatabase& admin, const std::u16string& name, bool postgres,
                                      int attempts = 10) {
  std::string cause;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
      if (!admin.IsOpen() && !admin.Open()) {
        cause = "no connection to the server: " + WideToUtf8NoThrow(admin.GetLastErrorDescription());
        continue;
      }
      // A session of this process still in a transaction would hold the drop for good.
      if (!postgres) admin.Execute(u"SET SESSION lock_wait_timeout = 30");
      if (admin.Execute(u"DROP DATABASE IF EXISTS " + name + (postgres ? u" WITH (FORCE)" : u""))) return {};
      cause = WideToUtf8NoThrow(admin.GetLastErrorDescription());
    } catch (const CADOException& e) {
      cause = ADOErrorText(admin, e);
    } catch (const CADOComError& e) {
      cause = WideToUtf8NoThrow(e.Description());
    }
  }
  return "could not drop database " + WideToUtf8NoThrow(name) + ": " + (cause.empty() ? "no cause given" : cause);
}

// Drops the databases that test processes which no longer run left behind (ADOUniqueTableName
// names carry the maker's pid). Another process may sweep the same ones at the same time, so a
// failing drop is left to the next sweep. Errors: CADOException.
inline void ADOSweepStaleDatabases(CADODatabase& admin, bool postgres) {
  std::vector<std::u16string> stale;
  {
    CADORecordset rs(&admin);
    const std::u16string list =
        postgres ? u"SELECT datname FROM pg_database WHERE datname LIKE 'vt\\_%'"
                 : u"SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE 'vt\\_%'";
    if (rs.Open(list, CADORecordset::openQuery)) {
      for (; !rs.IsEof(); rs.MoveNext()) {
        std::u16string db;
        rs.GetFieldValue(0, db);
        const pid_t pid = ADOTestNamePid(WideToUtf8NoThrow(db));
        if (pid > 0 && !ADOTestPidRuns(pid)) stale.push_back(db);
      }
    }
  }
  for (const std::u16string& db : stale) {
    try {
      admin.Execute(u"DROP DATABASE IF EXISTS " + db + (postgres ? u" WITH (FORCE)" : u""));
    } catch (const CADOException&) {
    }
  }
}

// In a TearDown: drops a database the test made, reporting a failure with its cause.
inline void ADODropTestDatabase(CADODatabase& admin, const std::u16string& name, bool postgres) {
  const std::string failure = ADOTryDropDatabase(admin, name, postgres);
  if (!failure.empty()) ADD_FAILURE() << failure;
}

// This process's databases on the services, dropped when it exits.
struct ADOProcessDatabase {
  std::u16string sharedConn;  // connection to the service's own test database
  std::u16string name;
  bool postgres = false;
  pid_t owner = 0;
};

inline std::vector<ADOProcessDatabase>& ADOProcessDatabases() {
  static auto* list = new std::vector<ADOProcessDatabase>();  // outlives the exit handler
  return *list;
}

inline void ADODropProcessDatabases() {
  for (ADOProcessDatabase& d : ADOProcessDatabases()) {
    if (d.owner != getpid()) continue;  // a forked child leaves its parent's database alone
    CADODatabase admin;
    admin.SetConnectionString(d.sharedConn);
    const std::string failure = ADOTryDropDatabase(admin, d.name, d.postgres);
    if (!failure.empty()) std::fprintf(stderr, "test services: %s\n", failure.c_str());
  }
}

// Drops the databases of test processes that no longer run, then makes one for this process.
// Returns the failure's cause, empty on success.
inline std::string ADOMakeProcessDatabase(const std::u16string& sharedConn, bool postgres, std::u16string& name) {
  CADODatabase admin;
  try {
    if (!admin.Open(sharedConn)) return "no connection: " + WideToUtf8NoThrow(admin.GetLastErrorDescription());
    ADOSweepStaleDatabases(admin, postgres);
    name = ADOUniqueTableName("proc");
    admin.Execute(u"CREATE DATABASE " + name +
                  (postgres ? u" TEMPLATE template0 ENCODING 'UTF8'" : u" CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"));
  } catch (const CADOException& e) {
    return "could not make this process's database: " + ADOErrorText(admin, e);
  } catch (const CADOComError& e) {
    return "could not make this process's database: " + WideToUtf8NoThrow(e.Description());
  }
  return {};
}

// Reads the details of a service ("postgres", "mariadb"), points unixODBC at the project's
// odbcinst.ini, so the system's is not needed, and points the details at this process's own
// database (made on the first call). The service's shared test database stays reachable as
// <PREFIX>_SHARED_DATABASE and <PREFIX>_SHARED_ODBC.
inline ADOTestService ADOLoadTestService(const std::string& name) {
  ADOTestService svc;
  svc.name = name;
  const std::string path = ADOTestServicesDir() + "/" + name + ".env";
  if (!std::ifstream(path)) {
    svc.missing = "the " + name + " test service is not running (no " + path +
                  "); start it with scripts/services/" + name + ".sh start, or run make test";
    return svc;
  }
  svc.values = ReadServiceDetails(path);
  if (!svc.Get("ODBCSYSINI").empty()) {
    setenv("ODBCSYSINI", svc.Get("ODBCSYSINI").c_str(), 1);
    setenv("ODBCINSTINI", svc.Get("ODBCINSTINI").empty() ? "odbcinst.ini" : svc.Get("ODBCINSTINI").c_str(), 1);
  }

  const bool postgres = name == "postgres";
  const std::string prefix = postgres ? "VELMORA_PG" : name == "mariadb" ? "VELMORA_MARIADB" : "";
  if (prefix.empty()) return svc;
  const std::string shared = svc.Get(prefix + "_DATABASE"), sharedOdbc = svc.Get(prefix + "_ODBC");
  const std::string key = ";Database=" + shared + ";";
  const size_t at = sharedOdbc.find(key);
  if (shared.empty() || at == std::string::npos) {
    svc.error = "the details of the " + name + " test service (" + path + ") name no database";
    return svc;
  }

  // One database per service and process; the details file may be newer (services restarted).
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::string, std::string>> made;  // service: shared ODBC, own name
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find(name);
  if (it == made.end() || it->second.first != sharedOdbc) {
    std::u16string own;
    const std::string failure = ADOMakeProcessDatabase(Utf8ToWide(sharedOdbc), postgres, own);
    if (!failure.empty()) {
      svc.error = "the " + name + " test service: " + failure;
      return svc;
    }
    static const bool registered = (std::atexit(ADODropProcessDatabases), true);
    (void)registered;
    ADOProcessDatabases().push_back({Utf8ToWide(sharedOdbc), own, postgres, getpid()});
    it = made.insert_or_assign(name, std::make_pair(sharedOdbc, WideToUtf8NoThrow(own))).first;
  }
  const std::string& own = it->second.second;
  svc.values[prefix + "_SHARED_DATABASE"] = shared;
  svc.values[prefix + "_SHARED_ODBC"] = sharedOdbc;
  svc.values[prefix + "_DATABASE"] = own;
  svc.values[prefix + "_ODBC"] = sharedOdbc.substr(0, at) + ";Database=" + own + ";" + sharedOdbc.substr(at + key.size());
  return svc;
}

// In a test body or SetUp: skips, or fails under CI, when the service is missing.
#define VELMORA_REQUIRE_SERVICE(svc)                                                   \
  do {                                                                                 \
    if (!(svc).error.empty()) FAIL() << (svc).error;                                   \
    if (!(svc).missing.empty()) {                                                      \
      if (ADOTestUnderCI()) FAIL() << (svc).missing << " (CI=true: services must run)"; \
      GTEST_SKIP() << (svc).missing;                                                   \
    }                                                                                  \
  } while (0)

// Text of a password nobody uses, for refused logins.
inline std::u16string ADOWrongPassword() {
  std::random_device rd;
  return Utf8ToWide("Wr0ng-" + std::to_string(rd()) + "-pw");
}
