/*
 * Builds a text table of COM1 to COM8: the device behind each name and whether it can be opened
 * now. The rows are gathered first and written in a second pass, because the state column starts
 * after the widest device.
 */
#include "capture/port_list.h"

#include <vector>

#include "serial/port_report.h"
#include "serial/printable_text.h"

namespace {

struct PortLine {
  std::string name;
  std::string device;
  std::string state;
};

// openFailureMessage's reason, without its "cannot open NAME (DEVICE): " (the line names both).
std::string reasonOnly(const std::string& name, const std::string& device, DWORD error) {
  // If the message does not start with the expected prefix, it is returned whole, so no reason is
  // lost.
  const std::string message = openFailureMessage(name.c_str(), error);
  std::string prefix = "cannot open " + name;
  if (!device.empty()) prefix += " (" + device + ")";
  prefix += ": ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace

std::string portListText() {
  std::vector<PortLine> lines;
  std::size_t widest = 0;
  for (int n = 1; n <= 8; ++n) {
    PortLine line;
    line.name = "COM" + std::to_string(n);
    const std::string device = portDevice(line.name.c_str());
    line.device = printableText(device);
    if (device.empty()) {
      line.device = "no device";
#ifndef _WIN32
      line.state = "(set QAVEL_" + line.name + " to a device's path to map it)";
#endif
    } else {
      const DWORD error = probePort(line.name.c_str());
      line.state = error == 0
                       ? "can be opened"
                       : "cannot be opened: " + printableText(reasonOnly(line.name, device, error));
    }
    if (line.device.size() > widest) widest = line.device.size();
    lines.push_back(line);
  }
  std::string text;
  for (const PortLine& line : lines) {
    std::string row = line.name + "  " + line.device;
    // Pads to the widest device plus two: beside a device of 12 characters, "no device" (9) gets 5
    // spaces. An empty state adds none, which leaves no trailing blanks.
    if (!line.state.empty()) row += std::string(widest - line.device.size() + 2, ' ') + line.state;
    text += row + "\n";
  }
  return text;
}
