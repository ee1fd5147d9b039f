// Test support: a private registry and log folder, the product key with the engine's values,
// a fresh database made from the shipped SQLite script, and the event log's entries.
#pragma once

#include "platform/text/CharsetConvert.h"
#include "common/LogWriter.h"
#include "common/Registry.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(logs_);
    ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey));
    SetValue(u"LogPrintDirectory", Utf8ToWide(logs_));
  }
  static void SetValue(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProductKey, name, value), 1);
  }
  // Makes a database from the shipped script (or the script of that folder) at the path.
  static void CreateDatabase(const std::string& path, const std::string& scriptFolder = {}) {
    const std::string folder = scriptFolder.empty() ? std::string(VELMORA_SOURCE_DIR) + "/Tolvane/schema" : scriptFolder;
    std::ifstream in(folder + "/SQLiteCreate.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    sqlite3x::sqlite3_connection db(Utf8ToWide(path));
    std::u16string message;
    ASSERT_EQ(db.executecallback(Utf8ToWide(script.str()), nullptr, nullptr, message), SQLITE_OK)
        << WideToUtf8NoThrow(message);
  }
  // Today's event-log entries without their time stamps.
  static std::vector<std::u16string> LoggedTexts() {
    std::vector<std::u16string> lines, texts;
    CLogWriter().ReadEventLines(lines, time(nullptr));
    for (const auto& line : lines) texts.push_back(line.substr(line.find(u'\t') + 1));
    return texts;
  }
  std::u16string LiteFile() const { return Utf8ToWide(logs_ + "/velmora4.s3db"); }

  TestEnvironment env_;
  std::string logs_ = env_ / "logs";
};
