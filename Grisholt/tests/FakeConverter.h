// A stand-in for the conversion service in the connector's tests: a thread that watches the
// "in" folder of a converter folder of the test's own, and for every new job file (a name
// without ".ini" or ".txt") writes into "out" what the test's script returns: file name (after
// the job's name) to content. Names and instruction files it saw are kept.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Registry.h"
#include "testsupport/ScriptScope.h"
#include "platform/text/CharsetConvert.h"

class FakeConverter {
 public:
  using Outputs = std::vector<std::pair<std::string, std::string>>;  // in write order
  // The outputs for a job file: its name and bytes, and its instruction file's bytes.
  using Script = std::function<Outputs(const std::string& name, const std::string& data, const std::string& ini)>;

  // Makes folder/in and folder/out and records folder as the converter's SetupDirectory.
  explicit FakeConverter(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder + "/in");
    std::filesystem::create_directories(folder + "/out");
    RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane");
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", Utf8ToWide(folder));
  }
  ~FakeConverter() { Stop(); }

  // Runs the script on each job file until Stop or the end of the scope returned (the script
  // may capture the test's locals declared before it).
  ScriptScope Start(Script script) {
    script_ = std::move(script);
    thread_ = std::thread([this] { Run(); });
    return ScriptScope([this] { Stop(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  std::string Ini(const std::string& name) {
    std::lock_guard lock(mutex_);
    return inis_[name];
  }
  std::string In() const { return folder_ + "/in/"; }
  std::string Out() const { return folder_ + "/out/"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

 private:
  void Run() {
    while (!stop_) {
      for (const std::string& name : List(In())) {
        if (name.find(".ini") != std::string::npos || name.find(".txt") != std::string::npos) continue;
        // A copy still being written under its hidden name is moved in under its own.
        if (name.starts_with(".")) continue;
        if (seen_.count(name)) continue;
        seen_.insert(name);
        const std::string data = Read(In() + name), ini = Read(In() + name + ".ini");
        {
          std::lock_guard lock(mutex_);
          jobs_.push_back(name);
          inis_[name] = ini;
        }
        for (const auto& [suffix, content] : script_(name, data, ini)) {
          std::ofstream out(Out() + name + suffix, std::ios::binary);
          out << content;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string folder_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> jobs_;
  std::map<std::string, std::string> inis_;
};
