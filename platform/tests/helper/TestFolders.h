// Test support: a private temporary folder per test, used as the registry root and the
// runtime folder, so tests running in parallel never meet.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class TestFolder {
 public:
  TestFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TestFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points VELMORA_REGISTRY_DIR and VELMORA_RUN_DIR into a fresh folder for the test's lifetime.
class TestEnvironment {
 public:
  TestEnvironment() {
    // Passable, as the connector's runtime folder is: the scheduler's notifier (run as "lp")
    // reaches its socket there.
    chmod(folder_.path().c_str(), 0711);
    std::filesystem::create_directory(folder_ / "registry");
    setenv("VELMORA_REGISTRY_DIR", (folder_ / "registry").c_str(), 1);
    setenv("VELMORA_RUN_DIR", (folder_ / "run").c_str(), 1);
  }
  ~TestEnvironment() {
    unsetenv("VELMORA_REGISTRY_DIR");
    unsetenv("VELMORA_RUN_DIR");
  }
  std::string registry() const { return folder_ / "registry"; }
  std::string run() const { return folder_ / "run"; }
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  TestFolder folder_;
};
