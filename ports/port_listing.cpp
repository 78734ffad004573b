// The serial ports of this computer, listed without opening any.
#include "ports/port_listing.h"

#include <map>

#include "ports/port_argument.h"
#include "ports/port_report.h"

namespace {

#ifdef _WIN32
// The COM ports the system has, by number: the registry's SERIALCOMM map, whose values name each
// port's device ("\Device\Serial0") and hold its COM name.
std::map<unsigned, std::string> systemPorts() {
  std::map<unsigned, std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD deviceLength = sizeof device;
    char comName[64];
    DWORD comLength = sizeof comName - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, device, &deviceLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(comName), &comLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;  // a value of no port: skipped
    comName[comLength] = '\0';
    if (const unsigned number = comNumberOf(comName)) ports[number] = device;
  }
  RegCloseKey(key);
  return ports;
}
#endif

}  // namespace

std::vector<ListedPort> listPorts(unsigned last) {
  std::vector<ListedPort> ports;
#ifdef _WIN32
  const std::map<unsigned, std::string> present = systemPorts();
#endif
  for (unsigned n = 1; n <= last; ++n) {
    ListedPort port;
    port.name = "COM" + std::to_string(n);
#ifdef _WIN32
    const auto found = present.find(n);
    if (found != present.end()) {
      port.device = found->second;
      port.state = PortState::Present;
    }
#else
    port.device = portDevice(port.name.c_str());
    if (!port.device.empty()) {
      port.error = qavel::posix::portOpenForecast(port.name.c_str());
      port.state = port.error == ERROR_SUCCESS ? PortState::Opens : PortState::Refused;
    }
#endif
    ports.push_back(port);
  }
  return ports;
}
