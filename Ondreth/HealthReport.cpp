#include "Ondreth/HealthReport.h"

#include <initializer_list>

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/Ondreth.h"
#include "common/DateTime.h"
#include "common/ServiceControl.h"

namespace {

std::u16string StateOf(COndreth& service, const std::u16string& name) {
  std::u16string error;
  return ServiceStateText(GetServiceState(service.Services(), name, error));
}

// The first of the keys that holds the value.
std::u16string TimeOf(std::initializer_list<std::u16string_view> keys, std::u16string_view name) {
  std::u16string text;
  for (std::u16string_view key : keys)
    if (RegGetString(HKEY_LOCAL_MACHINE, key, name, text, u"")) return RecordedTimeText(text, true);
  return RecordedTimeText(u"", false);
}

void AppendDatabaseItem(COndreth& service, std::u16string& reply) {
  if (!service.Options().checkDatabase) return;
  std::u16string result = service.Options().checkDatabase();
  if (!result.empty()) reply += u"Database Check Integrity Results=" + result + u";";
}

}  // namespace

std::u16string ServiceStateText(uint32_t state) {
  static const char16_t* const kNames[] = {u"STOPPED", u"START_PENDING", u"STOP_PENDING", u"RUNNING",
                                           u"CONTINUE_PENDING", u"PAUSE_PENDING", u"PAUSED"};
  return state >= 1 && state <= 7 ? kNames[state - 1] : u"UNKNOWN";
}

std::u16string RecordedTimeText(const std::u16string& text, bool present) {
  time_t value = 0;
  if (!present || text.size() < 4 || !ParseDateTimeText(text, value)) return u"UNKNOWN";
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return u"UNKNOWN";
    year = year * 10 + (text[i] - u'0');
  }
  if (year < 1970) return u"UNKNOWN";
  tm local{};
  if (!localtime_r(&value, &local)) return u"UNKNOWN";
  char buffer[32];
  size_t n = strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &local);
  return std::u16string(buffer, buffer + n);
}

std::u16string CheckHealthReport(COndreth& service) {
  InstalledProducts products = ReadInstalledProducts();
  if (products.cloud)
    return u"VelmoraCldSvc=" + StateOf(service, u"VelmoraCldSvc") +
           u";VelmoraCldSvc Stopped=" + TimeOf({kCloudKey}, u"VelmoraCldSvcStop") +
           u";VelmoraCldSvc Started=" + TimeOf({kCloudKey}, u"VelmoraCldSvcStart");
  std::u16string reply = u"Grisholt=" + StateOf(service, u"Grisholt") +
                         u";Grisholt Stopped=" + TimeOf({kConnectorKey, kProductKey}, u"GrisholtStop") +
                         u";Grisholt Started=" + TimeOf({kConnectorKey, kProductKey}, u"GrisholtStart");
  if (products.connector) return reply;
  reply += u";Kestrum=" + StateOf(service, u"Kestrum") + u";Kestrum Stopped=" + TimeOf({kProductKey}, u"KestrumStop") +
           u";Kestrum Started=" + TimeOf({kProductKey}, u"KestrumStart") + u";";
  AppendDatabaseItem(service, reply);
  return reply;
}

std::u16string CheckHealthShortReport(COndreth& service) {
  InstalledProducts products = ReadInstalledProducts();
  if (products.cloud) return u"VelmoraCldSvc=" + StateOf(service, u"VelmoraCldSvc");
  std::u16string reply = u"Grisholt=" + StateOf(service, u"Grisholt");
  if (products.connector) return reply;
  reply += u";Kestrum=" + StateOf(service, u"Kestrum") + u";";
  AppendDatabaseItem(service, reply);
  return reply;
}
