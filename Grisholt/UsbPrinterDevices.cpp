#include "Grisholt/UsbPrinterDevices.h"

#include <libudev.h>

#include <memory>

#include "Grisholt/ConnectorUtil.h"
#include "platform/text/CharsetConvert.h"
#include "platform/spooler/Spooler.h"

namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Attribute(udev_device* device, const char* name) {
  const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
  return value ? value : "";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes of a URI component to bytes.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The make, model and serial number of a "usb://Make/Model?serial=SN&interface=N" URI.
bool ParseUsbUri(const std::string& uri, std::string& make, std::string& model, std::string& serial) {
  constexpr std::string_view scheme = "usb://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return false;
  std::string_view rest = std::string_view(uri).substr(scheme.size());
  const size_t query = rest.find('?');
  std::string_view path = rest.substr(0, query);
  const size_t slash = path.find('/');
  make = PercentDecode(path.substr(0, slash));
  model = slash == std::string_view::npos ? std::string() : PercentDecode(path.substr(slash + 1));
  serial.clear();
  if (query == std::string_view::npos) return true;
  std::string_view parameters = rest.substr(query + 1);
  while (!parameters.empty()) {
    const size_t amp = parameters.find('&');
    std::string_view pair = parameters.substr(0, amp);
    if (pair.substr(0, 7) == "serial=") serial = PercentDecode(pair.substr(7));
    if (amp == std::string_view::npos) break;
    parameters.remove_prefix(amp + 1);
  }
  return true;
}

}  // namespace

std::vector<UsbPrinterNode> ListUsbPrinterNodes() {
  std::vector<UsbPrinterNode> nodes;
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) return nodes;
  std::unique_ptr<udev_enumerate, UdevDeleter> list(udev_enumerate_new(context.get()));
  if (!list || udev_enumerate_add_match_subsystem(list.get(), "usbmisc") < 0 ||
      udev_enumerate_add_match_sysname(list.get(), "lp*") < 0 || udev_enumerate_scan_devices(list.get()) < 0)
    return nodes;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
    std::unique_ptr<udev_device, UdevDeleter> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    const char* node = udev_device_get_devnode(device.get());
    // The parent belongs to the child: it is not unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    if (!node || !usb) continue;
    UsbPrinterNode found;
    found.DevicePath = node;
    found.ParentId = udev_device_get_syspath(usb);
    found.Manufacturer = Attribute(usb, "manufacturer");
    found.Product = Attribute(usb, "product");
    found.Serial = Attribute(usb, "serial");
    nodes.push_back(std::move(found));
  }
  return nodes;
}

void MatchUsbPrinterDevices(const std::map<std::u16string, std::u16string>& deviceUris,
                            const std::vector<UsbPrinterNode>& nodes, UsbDeviceTable& table) {
  table.clear();
  for (const auto& [name, uri] : deviceUris) {
    std::string make, model, serial;
    if (name.empty() || !ParseUsbUri(WideToUtf8NoThrow(uri), make, model, serial)) continue;
    const UsbPrinterNode* match = nullptr;
    int candidates = 0;
    for (const UsbPrinterNode& node : nodes) {
      const bool same = serial.empty() ? node.Manufacturer == make && node.Product == model : node.Serial == serial;
      if (!same) continue;
      ++candidates;
      if (!match) match = &node;
    }
    UsbPrinterDevice device;
    device.DeviceUri = uri;
    // Two printers of one make and model without serial numbers can't be told apart.
    if (match && (candidates == 1 || !serial.empty())) {
      device.ParentId = Utf8ToWideOrEmpty(match->ParentId);
      device.DevicePath = Utf8ToWideOrEmpty(match->DevicePath);
    }
    table[name] = std::move(device);
  }
}

void FindUsbPrinterDevices(UsbDeviceTable& table) {
  table.clear();
  Spooler& spooler = CurrentSpooler();
  std::vector<std::u16string> names;
  if (spooler.EnumPrinters(names) != 0 || names.empty()) return;
  std::map<std::u16string, std::u16string> uris;
  for (const std::u16string& name : names) {
    std::unique_ptr<SpoolerPrinter> printer;
    PrinterInfo info;
    if (spooler.OpenPrinter(name, printer) != 0 || !printer || printer->GetPrinter(info) != 0) continue;
    if (!info.DeviceUri.empty()) uris[name] = info.DeviceUri;
  }
  if (uris.empty()) return;
  MatchUsbPrinterDevices(uris, ListUsbPrinterNodes(), table);
}
