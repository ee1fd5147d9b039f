// The SNMP agents of the service tests: the shared one of scripts/services/snmpd.sh (details in
// <services dir>/snmpd.env), and private snmpd processes a test starts on 127.0.0.x (or in a
// network namespace) whose objects it sets through files read by the services' pass program.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Kestrum/snmp/PrinterQueries.h"

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

extern char** environ;

class SnmpTestService {
 public:
  SnmpTestService() {
    const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
    const std::string path = std::string(dir && *dir ? dir : VELMORA_SOURCE_DIR "/build/test-services") + "/snmpd.env";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      values_[line.substr(0, eq)] = value;
    }
    if (Get("VELMORA_SNMPD_PORT").empty())
      missing_ = "the SNMP test agent is not running (no " + path +
                 "); start it with scripts/services/snmpd.sh start, or run make test";
  }
  const std::string& missing() const { return missing_; }
  std::string Get(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::string() : found->second;
  }
  uint16_t port() const { return static_cast<uint16_t>(std::atoi(Get("VELMORA_SNMPD_PORT").c_str())); }
  // Short time-outs: the agent is local, and unanswered requests are part of the tests.
  PrinterQueryConfig Config() const {
    PrinterQueryConfig config;
    config.snmpPort = port();
    config.snmpTimeoutMs = 400;
    config.snmpRetries = 1;
    return config;
  }

 private:
  std::map<std::string, std::string> values_;
  std::string missing_;
};

// A private snmpd answering the objects set here; prefix runs it another way (nsenter ...).
class SnmpTestAgent {
 public:
  SnmpTestAgent(const SnmpTestService& service, std::string folder) : service_(service), dir_(std::move(folder)) {
    std::filesystem::create_directories(dir_ + "/values");
    std::filesystem::create_directories(dir_ + "/persist");
    Set(kOidPrinterGeneral, "integer", "1");
  }
  ~SnmpTestAgent() { Stop(); }
  SnmpTestAgent(const SnmpTestAgent&) = delete;
  SnmpTestAgent& operator=(const SnmpTestAgent&) = delete;

  // Replaced whole, so the agent never reads half a value.
  void Set(const std::string& oid, const std::string& type, const std::string& value) {
    const std::string path = dir_ + "/values/" + oid;
    {
      std::ofstream out(path + ".new");
      out << type << "\n" << value << "\n";
    }
    std::filesystem::rename(path + ".new", path);
  }

  // Starts snmpd on address:port (a free port of its own when 0); true once it answers.
  bool Start(const std::string& address, uint16_t port = 0, std::vector<std::string> prefix = {}) {
    address_ = address;
    prefix_ = std::move(prefix);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = port ? port : static_cast<uint16_t>(20000 + random() % 40000);
      if (Launch()) return true;
      Stop();
      if (port) break;
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  // Stops and starts again on the same address and port.
  bool Restart() {
    Stop();
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (Launch()) return true;
      Stop();
      usleep(100000);
    }
    return false;
  }
  uint16_t port() const { return port_; }

 private:
  bool Launch() {
    const std::string conf = dir_ + "/snmpd.conf";
    {
      std::ofstream out(conf);
      out << "rocommunity public\n";
      for (const char* subtree : {".1.3.6.1.2.1.43", ".1.3.6.1.2.1.25.3", ".1.3.6.1.4.1.18334"}) {
        out << "pass " << subtree << " /bin/sh " << service_.Get("VELMORA_SNMPD_PASS") << " " << dir_ << "/values\n";
      }
    }
    std::vector<std::string> args = prefix_;
    for (const std::string& a :
         {service_.Get("VELMORA_SNMPD_BIN"), std::string("-f"), std::string("-C"), std::string("-c"), conf,
          std::string("-Lf"), dir_ + "/snmpd.log", std::string("-m"), std::string(""), std::string("-I"),
          std::string("-host,hr_print,hr_device,hr_system,hr_storage,hr_disk,hr_network,hr_proc,hr_swinst,hr_swrun,"
                      "hr_filesys,hr_other"),
          "udp:" + address_ + ":" + std::to_string(port_)}) {
      args.push_back(a);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("SNMP_PERSISTENT_DIR=" + dir_ + "/persist");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    PrinterQueryConfig config = service_.Config();
    config.snmpPort = port_;
    config.snmpTimeoutMs = 200;
    config.snmpRetries = 0;
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      CPrinterProbe probe(config);
      if (SnmpIsPrinter(probe, address_)) return true;
    }
    return false;
  }

  const SnmpTestService& service_;
  std::string dir_;
  std::string address_;
  std::vector<std::string> prefix_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
};
