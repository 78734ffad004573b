// The serial devices of this computer, read from sysfs and udev's /dev/serial links.
#include "platform/serial_devices.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>

namespace qavel::posix {
namespace {

// The serial core's type of a port it knows no UART for (PORT_UNKNOWN).
constexpr int kPortUnknown = 0;

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A sysfs attribute: its first line, without the newline and trailing blanks; "" when missing.
std::string attribute(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
    line.pop_back();
  }
  return line;
}

std::string realPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : "";
}

// The last part of where a link points: the driver of "driver -> ../bus/usb/drivers/ftdi_sio".
std::string linkTargetName(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  const std::string text(target, std::size_t(length));
  return text.substr(text.rfind('/') + 1);
}

// path with "." and ".." resolved as text, nothing looked up.
std::string lexicallyNormal(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  if (path.empty() || path[0] != '/') return normal.empty() ? "." : normal.substr(1);
  return normal.empty() ? "/" : normal;
}

// Where the kernel's names put a tty in COM order, and then the others: (family, name's stem,
// number). ttyS, ttyUSB and ttyACM first, as the COM numbers count them.
std::tuple<int, std::string, long> orderOf(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string stem = name.substr(0, digits);
  const long number = digits < name.size() && name.size() - digits < 9
                          ? std::strtol(name.c_str() + digits, nullptr, 10)
                          : -1;
  static const char* const kComFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
  for (int family = 0; family < 3; ++family) {
    if (stem == kComFamilies[family]) return {family, stem, number};
  }
  return {3, stem, number};
}

// The stable names udev made, by the device each leads to.
std::map<std::string, std::vector<std::string>> stableNamesByDevice(const std::string& root) {
  std::map<std::string, std::vector<std::string>> names;
  for (const char* kind : {"by-id", "by-path"}) {
    const std::string folder = root + "/dev/serial/" + kind;
    std::vector<std::string> links;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') links.push_back(folder + "/" + entry->d_name);
      }
      ::closedir(dir);
    }
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) names[canonicalDevicePath(link)].push_back(link);
  }
  return names;
}

// A USB id as sysfs writes it: four hex digits, here in lower case; "" for anything else (an
// attribute missing or garbled), so that no half identity is shown or matched.
std::string usbId(const std::string& text) {
  if (text.size() != 4) return "";
  std::string id;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    id += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

// The USB device a port is on, found by walking up from the port's device folder (sysfs nests
// a USB device's interfaces, and a usb-serial port, inside it): the folder above the interface,
// or the first with USB ids; never a hub further up, even when the device's own ids are missing.
void readUsbDevice(const std::string& portFolder, const std::string& devicesFolder,
                   SerialDevice& device) {
  bool aboveInterface = false;
  for (std::string folder = portFolder; folder.size() > devicesFolder.size() &&
                                        folder.compare(0, devicesFolder.size(), devicesFolder) == 0;
       folder = parentOf(folder)) {
    if (exists(folder + "/bInterfaceNumber")) {
      if (device.interfaceNumber < 0) {
        device.interfaceNumber =
            int(std::strtol(attribute(folder + "/bInterfaceNumber").c_str(), nullptr, 16));
      }
      aboveInterface = true;
      continue;
    }
    if (!aboveInterface && !exists(folder + "/idVendor") && !exists(folder + "/idProduct")) {
      continue;
    }
    device.bus = "usb";
    device.vendorId = usbId(attribute(folder + "/idVendor"));
    device.productId = usbId(attribute(folder + "/idProduct"));
    device.usb = !device.vendorId.empty() && !device.productId.empty();
    if (!device.usb) {
      device.vendorId.clear();
      device.productId.clear();
    }
    device.manufacturer = attribute(folder + "/manufacturer");
    device.product = attribute(folder + "/product");
    device.serial = attribute(folder + "/serial");
    return;
  }
}

// The node's name under /dev, from the tty's uevent (DEVNAME), else the kernel's name.
std::string nodeName(const std::string& ttyFolder, const std::string& name) {
  std::ifstream uevent(ttyFolder + "/uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.compare(0, 8, "DEVNAME=") == 0 && line.size() > 8) return line.substr(8);
  }
  return name;
}

}  // namespace

std::string deviceRoot() {
  const char* value = std::getenv("QAVEL_TEST_ROOT");
  std::string root = value != nullptr ? value : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string canonicalDevicePath(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {  // as many links as the kernel follows
    const std::string real = realPath(current);
    if (!real.empty()) return real;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    const std::string text(target, std::size_t(length));
    current = lexicallyNormal(text[0] == '/' ? text : parentOf(current) + "/" + text);
  }
  return lexicallyNormal(current);
}

std::vector<SerialDevice> readSerialDevices(const std::string& root) {
  const std::string classFolder = root + "/sys/class/tty";
  const std::string devicesFolder = realPath(root + "/sys/devices");
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(classFolder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return orderOf(a) < orderOf(b); });
  const auto stableNames = stableNamesByDevice(root);
  std::vector<SerialDevice> devices;
  for (const std::string& name : names) {
    const std::string entry = classFolder + "/" + name;
    // The device behind the tty; virtual ttys (consoles, ptmx) have none.
    std::string portFolder = realPath(entry + "/device");
    if (portFolder.empty()) continue;
    // Since Linux 6.5 a built-in port's tty hangs off the serial core's own port and controller
    // devices (the serial-base bus), below the device that has the UART.
    while (linkTargetName(portFolder + "/subsystem") == "serial-base" &&
           portFolder.size() > devicesFolder.size()) {
      portFolder = parentOf(portFolder);
    }
    SerialDevice device;
    device.name = name;
    device.path = root + "/dev/" + nodeName(entry, name);
    device.driver = linkTargetName(portFolder + "/driver");
    device.bus = linkTargetName(portFolder + "/subsystem");
    if (std::get<0>(orderOf(name)) == 0) {  // ttyS: the serial core says whether a UART is there
      std::ifstream typeFile(entry + "/type");
      int type = -1;
      device.placeholder = typeFile >> type && type == kPortUnknown;
    }
    if (!devicesFolder.empty()) readUsbDevice(portFolder, devicesFolder, device);
    const auto found = stableNames.find(canonicalDevicePath(device.path));
    if (found != stableNames.end()) device.stableNames = found->second;
    devices.push_back(device);
  }
  return devices;
}

const SerialDevice* findSerialDevice(const std::vector<SerialDevice>& devices,
                                     const std::string& path) {
  const std::string wanted = canonicalDevicePath(path);
  for (const SerialDevice& device : devices) {
    if (canonicalDevicePath(device.path) == wanted) return &device;
  }
  return nullptr;
}

}  // namespace qavel::posix
