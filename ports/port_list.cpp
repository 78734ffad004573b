#include "ports/port_list.h"

#include "common/printable_text.h"
#include "ports/port_report.h"

namespace {

// What the line says of the port after its name and device.
std::string stateText(const ListedPort& port) {
  switch (port.state) {
    case PortState::NoDevice:
#ifdef _WIN32
      return "";
#else
      return "(set QAVEL_" + port.name + " to a device's path to map it)";
#endif
    case PortState::Opens:
      return "can be opened";
    case PortState::Refused:
      return "cannot be opened: " + openFailureReason(port.name.c_str(), port.error);
    case PortState::Present:
      return "present (not opened to check whether it is free)";
  }
  return "";
}

}  // namespace

std::string portListText(const std::vector<ListedPort>& ports) {
  std::vector<std::string> devices;
  std::size_t widest = 0;
  for (const ListedPort& port : ports) {
    devices.push_back(port.device.empty() ? "no device" : printableText(port.device));
    if (devices.back().size() > widest) widest = devices.back().size();
  }
  std::string text;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string row = ports[i].name + "  " + devices[i];
    const std::string state = printableText(stateText(ports[i]));
    if (!state.empty()) row += std::string(widest - devices[i].size() + 2, ' ') + state;
    text += row + "\n";
  }
  return text;
}
