// The serial ports of this computer on Linux: the device database, the COM names and
// QAVEL_COMn, and the forecast of an open, with nothing opened.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/port_names.h"
#include "platform/serial_devices.h"
#include "ports/port_listing.h"
#include "ports/port_report.h"

namespace {

constexpr unsigned kLastComNumber = 255;

ListedPort portOf(const qavel::posix::SerialDevice& device) {
  ListedPort port;
  port.path = device.path;
  port.bus = device.bus;
  port.driver = device.driver;
  port.usb = device.usb;
  port.vendorId = device.vendorId;
  port.productId = device.productId;
  port.manufacturer = device.manufacturer;
  port.product = device.product;
  port.serial = device.serial;
  port.interfaceNumber = device.interfaceNumber;
  port.stableNames = device.stableNames;
  return port;
}

// Whether an open would succeed now, and if not why, for the name an open would be given.
void forecastOpen(const std::string& name, ListedPort& port) {
  port.error = qavel::posix::portOpenForecast(name.c_str());
  if (port.error == ERROR_SUCCESS) {
    port.state = PortState::Opens;
    return;
  }
  port.state = PortState::Refused;
  port.refusal = openFailureReason(name.c_str(), port.error);
  if (port.error == ERROR_SHARING_VIOLATION) port.holder = qavel::posix::portHolder(name.c_str());
}

}  // namespace

PortListing listPorts(bool forecast) {
  const std::string root = qavel::posix::deviceRoot();
  const std::vector<qavel::posix::SerialDevice> devices = qavel::posix::readSerialDevices(root);
  const std::vector<std::string> comOrder =
      qavel::posix::listSerialDevices(root + "/dev", root + "/sys/class/tty", false);

  PortListing listing;
  std::vector<ListedPort> ports;
  std::map<std::string, std::size_t> byDevice;  // canonical path -> index in ports
  // Every device but the placeholders, which no open can use; a COM name may still reach one.
  std::map<std::string, const qavel::posix::SerialDevice*> placeholders;
  for (const qavel::posix::SerialDevice& device : devices) {
    const std::string key = qavel::posix::canonicalDevicePath(device.path);
    if (device.placeholder) {
      placeholders[key] = &device;
      listing.placeholders.push_back(device.path);
      continue;
    }
    byDevice[key] = ports.size();
    ports.push_back(portOf(device));
  }
  for (unsigned n = 1; n <= kLastComNumber; ++n) {
    const std::string variable = "QAVEL_COM" + std::to_string(n);
    const char* mapped = std::getenv(variable.c_str());
    const bool isMapped = mapped != nullptr && mapped[0] != '\0';
    if (isMapped) listing.mappings.push_back({n, mapped});
    const std::string path = isMapped ? mapped : n <= comOrder.size() ? comOrder[n - 1] : "";
    if (path.empty()) continue;
    const std::string key = qavel::posix::canonicalDevicePath(path);
    auto found = byDevice.find(key);
    if (found == byDevice.end()) {
      // A device the database does not have (a pty, a path to nothing), or a placeholder.
      const auto placeholder = placeholders.find(key);
      ListedPort port =
          placeholder != placeholders.end() ? portOf(*placeholder->second) : ListedPort{};
      port.path = path;
      found = byDevice.emplace(key, ports.size()).first;
      ports.push_back(port);
    }
    ports[found->second].comNames.push_back({n, isMapped});
  }
  // Those with COM names first, by their first; the others in the database's order.
  const auto firstNumber = [](const ListedPort& port) {
    return port.comNames.empty() ? kLastComNumber + 1 : port.comNames.front().number;
  };
  std::stable_sort(ports.begin(), ports.end(), [&](const ListedPort& a, const ListedPort& b) {
    return firstNumber(a) < firstNumber(b);
  });
  listing.ports = std::move(ports);
  if (forecast) {
    for (ListedPort& port : listing.ports) {
      // By its path: what a COM name stands for is known already, and finding it again could
      // open a built-in port to ask whether it has a UART.
      forecastOpen(port.path, port);
    }
  }
  return listing;
}
