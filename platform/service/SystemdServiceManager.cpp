// The service manager over systemd's D-Bus interface on the system bus.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/service/ServiceManager.h"
#include "platform/service/SystemdUnitState.h"

namespace {

const char kDestination[] = "org.freedesktop.systemd1";
const char kManagerPath[] = "/org/freedesktop/systemd1";
const char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
const char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
const char kServiceInterface[] = "org.freedesktop.systemd1.Service";
const char kJobInterface[] = "org.freedesktop.systemd1.Job";

// sd-bus answers negative errno values; callers of the service manager take positive ones.
int ErrorCode(int r) { return r < 0 ? -r : 0; }

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

struct BusReply {
  sd_bus_message* message = nullptr;
  ~BusReply() { sd_bus_message_unref(message); }
};

class SystemdConnection : public ServiceManagerConnection {
 public:
  explicit SystemdConnection(sd_bus* bus) : bus_(bus) {}
  ~SystemdConnection() override { sd_bus_flush_close_unref(bus_); }
  SystemdConnection(const SystemdConnection&) = delete;
  SystemdConnection& operator=(const SystemdConnection&) = delete;

  int OpenService(const std::string& name) override {
    std::string path;
    if (int code = LoadUnit(name, path)) return code;
    // Loading a unit that has no unit file still succeeds; its load state tells.
    std::string loadState;
    if (int code = GetString(path, kUnitInterface, "LoadState", loadState)) return code;
    return loadState == "not-found" ? ENOENT : 0;
  }

  int QueryStatus(const std::string& name, ServiceStatus& status) override {
    std::string path;
    if (int code = LoadUnit(name, path)) return code;
    SystemdUnitState unit;
    if (int code = GetString(path, kUnitInterface, "ActiveState", unit.activeState)) return code;
    if (int code = GetString(path, kUnitInterface, "SubState", unit.subState)) return code;
    if (int code = GetUint64(path, kServiceInterface, "TimeoutStartUSec", unit.timeoutStartUSec)) return code;
    if (int code = GetUint64(path, kServiceInterface, "TimeoutStopUSec", unit.timeoutStopUSec)) return code;
    // Older managers have no freezer, and a job may finish between two reads: neither is a failure.
    GetString(path, kUnitInterface, "FreezerState", unit.freezerState);
    ReadJobType(path, unit.jobType);
    // Only a stopped unit's last result matters; an older manager without it reads as a failure.
    GetString(path, kServiceInterface, "Result", unit.result);
    GetUint64(path, kUnitInterface, "ActiveEnterTimestamp", unit.activeEnterTimestamp);
    status = ServiceStatusFromSystemd(unit);
    return 0;
  }

  int StartService(const std::string& name) override {
    BusError error;
    BusReply reply;
    std::string unit = SystemdUnitName(name);
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "StartUnit", &error.error,
                               &reply.message, "ss", unit.c_str(), "replace");
    return ErrorCode(r);
  }

  int StopService(const std::string& name) override {
    BusError error;
    BusReply reply;
    std::string unit = SystemdUnitName(name);
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "StopUnit", &error.error,
                               &reply.message, "ss", unit.c_str(), "replace");
    return ErrorCode(r);
  }

 private:
  int LoadUnit(const std::string& name, std::string& path) {
    BusError error;
    BusReply reply;
    std::string unit = SystemdUnitName(name);
    int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "LoadUnit", &error.error,
                               &reply.message, "s", unit.c_str());
    if (r < 0) return ErrorCode(r);
    const char* object = nullptr;
    r = sd_bus_message_read(reply.message, "o", &object);
    if (r < 0) return ErrorCode(r);
    path = object;
    return 0;
  }

  int GetString(const std::string& path, const char* interface, const char* member, std::string& value) {
    BusError error;
    char* text = nullptr;
    int r = sd_bus_get_property_string(bus_, kDestination, path.c_str(), interface, member, &error.error, &text);
    if (r < 0) return ErrorCode(r);
    value = text;
    free(text);
    return 0;
  }

  int GetUint64(const std::string& path, const char* interface, const char* member, uint64_t& value) {
    BusError error;
    int r = sd_bus_get_property_trivial(bus_, kDestination, path.c_str(), interface, member, &error.error, 't',
                                        &value);
    return ErrorCode(r);
  }

  void ReadJobType(const std::string& path, std::string& jobType) {
    BusError error;
    BusReply reply;
    int r = sd_bus_get_property(bus_, kDestination, path.c_str(), kUnitInterface, "Job", &error.error,
                                &reply.message, "(uo)");
    if (r < 0) return;
    uint32_t id = 0;
    const char* jobPath = nullptr;
    if (sd_bus_message_read(reply.message, "(uo)", &id, &jobPath) < 0 || id == 0) return;
    GetString(jobPath, kJobInterface, "JobType", jobType);
  }

  sd_bus* bus_;  // owned
};

class SystemdServiceManager : public ServiceManager {
 public:
  std::unique_ptr<ServiceManagerConnection> Connect(int& error) override {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
      error = ErrorCode(r);
      return nullptr;
    }
    error = 0;
    return std::make_unique<SystemdConnection>(bus);
  }

  uint32_t TickCount() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }

  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static SystemdServiceManager manager;
  return manager;
}
