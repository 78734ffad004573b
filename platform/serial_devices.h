// The serial devices of this computer as the kernel's device database tells them: sysfs
// (/sys/class/tty and the devices behind it) and udev's stable names (/dev/serial/by-id,
// /dev/serial/by-path). Read without opening any device, and without the udev daemon, which
// containers and rescue systems often lack.
#pragma once

#include <string>
#include <vector>

namespace qavel::posix {

// The folder the device database is read under: "" for the system itself, or for tests the
// value of QAVEL_TEST_ROOT (its sys/ and dev/ stand for /sys and /dev).
std::string deviceRoot();

struct SerialDevice {
  std::string name;          // the kernel's name: "ttyUSB0"
  std::string path;          // its node: "/dev/ttyUSB0" (under the test root, if there is one)
  std::string bus;           // the bus of the device behind it: "usb", "pnp", "platform", "pci"
  std::string driver;        // the kernel driver: "ftdi_sio", "cp210x", "cdc_acm", "serial"; ""
  bool placeholder = false;  // a built-in port with no UART behind it (the serial core's type 0)
  bool usb = false;          // the fields below are the USB device's
  std::string vendorId;      // four lower-case hex digits: "0403"
  std::string productId;     // "6001"
  std::string manufacturer;  // the device's own strings, "" where it has none
  std::string product;
  std::string serial;
  int interfaceNumber = -1;              // the USB interface the port is on
  std::vector<std::string> stableNames;  // /dev/serial/by-id/..., then /dev/serial/by-path/...
};

// Every tty with a device behind it under root (root + "/sys/class/tty"), the virtual ones
// (consoles, pseudo-terminals) left out, placeholders kept and marked: first the families of
// the COM order (ttyS, ttyUSB, ttyACM), then the others (ttyAMA, rfcomm, ...), each in the order
// of its number.
std::vector<SerialDevice> readSerialDevices(const std::string& root);

// The device of devices that path is, by any of its names (a link to it, a by-id name): the
// same file once links are followed. nullptr when none is.
const SerialDevice* findSerialDevice(const std::vector<SerialDevice>& devices,
                                     const std::string& path);

// The name a path leads to, for telling whether two paths are one file: its real path where it
// exists, else where its links lead as far as they go, with "." and ".." resolved.
std::string canonicalDevicePath(const std::string& path);

}  // namespace qavel::posix
