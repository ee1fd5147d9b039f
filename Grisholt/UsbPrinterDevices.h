// The USB printers of this print server and the device nodes through which the connector asks
// them for their state with PJL. A queue is tied to its device by the queue's device URI
// ("usb://Make/Model?serial=SN"): the serial number names the USB device, or, without one, the
// make and model do when exactly one attached printer has them. The device nodes are those of
// the kernel's USB printer class (/dev/usb/lpN), found through udev.
#pragma once

#include <map>
#include <string>
#include <vector>

// One queue's device.
struct UsbPrinterDevice {
  std::u16string DeviceUri;   // the queue's device URI
  std::u16string ParentId;    // the USB device (its sysfs path)
  std::u16string DevicePath;  // the printer-class node; "" when none was found
};

// Printer name (exact comparison) to its device.
using UsbDeviceTable = std::map<std::u16string, UsbPrinterDevice>;

// A printer-class node as udev describes it.
struct UsbPrinterNode {
  std::string DevicePath;  // "/dev/usb/lp0"
  std::string ParentId;    // sysfs path of the USB device
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
};

// Every printer-class node present now, in udev's order; empty when udev can't be asked.
std::vector<UsbPrinterNode> ListUsbPrinterNodes();

// Fills the table (emptied first) for the queues whose device URI is a "usb:" URI, each with
// the node it names; a queue whose device is not attached gets an empty path.
void MatchUsbPrinterDevices(const std::map<std::u16string, std::u16string>& deviceUris,
                            const std::vector<UsbPrinterNode>& nodes, UsbDeviceTable& table);

// The table for the printers of the installed spooler and the nodes present now.
void FindUsbPrinterDevices(UsbDeviceTable& table);
