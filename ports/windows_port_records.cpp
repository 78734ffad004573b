// Windows' records of its COM ports, read into the listing's ports.
#include "ports/windows_port_records.h"

#include <algorithm>
#include <cctype>

#include "ports/port_argument.h"

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool isHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The four hex digits after key ("VID_") in upper, or "".
std::string idAfter(const std::string& upper, const char* key) {
  const std::size_t at = upper.find(key);
  if (at == std::string::npos) return "";
  const std::string digits = upper.substr(at + std::char_traits<char>::length(key), 4);
  return digits.size() == 4 && isHex(digits) ? lowerCase(digits) : "";
}

}  // namespace

WindowsDeviceId readWindowsDeviceId(const std::string& id) {
  WindowsDeviceId device;
  const std::string upper = [&] {
    std::string text = id;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
  }();
  const std::size_t firstSlash = upper.find('\\');
  device.enumerator = lowerCase(upper.substr(0, firstSlash));
  device.vendorId = idAfter(upper, "VID_");
  device.productId = idAfter(upper, "PID_");
  device.usb = !device.vendorId.empty() && !device.productId.empty();
  if (!device.usb || firstSlash == std::string::npos) {
    device.vendorId.clear();
    device.productId.clear();
    device.usb = false;
    return device;
  }
  const std::size_t secondSlash = upper.find('\\', firstSlash + 1);
  const std::string middle =
      id.substr(firstSlash + 1, secondSlash == std::string::npos ? std::string::npos
                                                                 : secondSlash - firstSlash - 1);
  if (device.enumerator == "ftdibus") {
    // VID_0403+PID_6001+A50285BIA: the serial number with the channel's letter after it.
    const std::size_t first = middle.find('+');
    const std::size_t second = first == std::string::npos ? first : middle.find('+', first + 1);
    if (second != std::string::npos && second + 1 < middle.size()) {
      const std::string serialAndChannel = middle.substr(second + 1);
      const char channel = char(std::toupper((unsigned char)serialAndChannel.back()));
      if (serialAndChannel.size() > 1 && channel >= 'A' && channel <= 'H') {
        device.serial = serialAndChannel.substr(0, serialAndChannel.size() - 1);
        device.interfaceNumber = channel - 'A';
      } else {
        device.serial = serialAndChannel;
      }
    }
    return device;
  }
  const std::size_t interface = upper.find("&MI_");
  if (interface != std::string::npos && interface < secondSlash) {
    const std::string digits = upper.substr(interface + 4, 2);
    if (isHex(digits)) device.interfaceNumber = int(std::stoi(digits, nullptr, 16));
  }
  // An instance id's last part is the device's serial number where it has one; Windows makes
  // one up otherwise, always with an '&' in it.
  if (secondSlash != std::string::npos) {
    const std::string last = id.substr(secondSlash + 1);
    if (!last.empty() && last.find('&') == std::string::npos &&
        last.find('\\') == std::string::npos) {
      device.serial = last;
    }
  }
  return device;
}

std::vector<ListedPort> windowsPorts(const std::vector<SetupPortRecord>& records,
                                     const std::map<unsigned, std::string>& serialComm) {
  std::map<unsigned, ListedPort> ports;
  for (const SetupPortRecord& record : records) {
    const unsigned number = comNumberOf(record.portName.c_str());
    if (number == 0) continue;  // a port of the class with no COM name (a printer port)
    ListedPort port;
    port.comNames.push_back({number, false});
    port.description = record.friendlyName;
    port.manufacturer = record.manufacturer;
    port.driver = record.service;
    // The ids from the hardware ids; the serial number from the instance id, or from the
    // parent's (the USB device) for an interface of a composite device.
    std::vector<std::string> ids = record.hardwareIds;
    ids.insert(ids.begin(), record.instanceId);
    ids.push_back(record.parentInstanceId);
    for (const std::string& text : ids) {
      const WindowsDeviceId id = readWindowsDeviceId(text);
      if (port.bus.empty() && !id.enumerator.empty()) port.bus = id.enumerator;
      if (!id.usb) continue;
      if (!port.usb) {
        port.usb = true;
        port.bus = "usb";
        port.vendorId = id.vendorId;
        port.productId = id.productId;
      } else if (id.vendorId != port.vendorId || id.productId != port.productId) {
        continue;  // another device's (a hub's, say)
      }
      if (port.serial.empty()) port.serial = id.serial;
      if (port.interfaceNumber < 0) port.interfaceNumber = id.interfaceNumber;
    }
    port.state = PortState::Present;
    ports[number] = port;
  }
  for (const auto& [number, device] : serialComm) {
    ListedPort& port = ports[number];
    if (port.comNames.empty()) port.comNames.push_back({number, false});
    port.path = device;
    port.state = PortState::Present;
  }
  std::vector<ListedPort> listed;
  for (auto& [number, port] : ports) listed.push_back(port);
  return listed;
}
