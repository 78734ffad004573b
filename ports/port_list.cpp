// The port list as text.
#include "ports/port_list.h"

#include <algorithm>

#include "common/printable_text.h"
#include "common/program_text.h"
#include "ports/port_identity.h"
#include "ports/port_list_json.h"

namespace {

// Lays a PortListing out as text in two passes: the first measures the widest name and device, the
// second writes each port's aligned row and its indented details under it. Small helpers each
// build one piece, and an empty detail stands for a line to leave out. Text that can come from a
// device or the environment goes through printableText only as portListText writes it.
// printPortList takes one listing and hands either this text or the JSON form to printProgramText.
std::string stateText(const ListedPort& port) {
  switch (port.state) {
    case PortState::Opens:
      return "can be opened";
    case PortState::Refused:
      return "cannot be opened: " + port.refusal;
    case PortState::Present:
      return "present (not opened to check whether it is free)";
  }
  return "";
}

std::string nameText(const ListedPort& port) {
  // The names are in order of number, so a port reached as COM2 and COM5 shows COM2 here;
  // namesText gives the full set.
  return port.comNames.empty() ? "-" : "COM" + std::to_string(port.comNames.front().number);
}

std::string deviceText(const ListedPort& port) {
  if (!port.description.empty()) return port.description;
  return port.path.empty() ? "no device" : port.path;
}

// What the port is: "USB 0403:6001, FTDI FT232R USB UART, serial number A50285BI, driver
// ftdi_sio", or "on the pnp bus, driver serial"; "" when nothing is known.
std::string whatText(const ListedPort& port) {
  std::string text;
  // Puts the comma only between parts that are there, so an unknown part leaves no stray
  // separator.
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (port.usb) {
    add("USB " + port.vendorId + ":" + port.productId);
    std::string strings = port.manufacturer;
    // A device without a manufacturer string gives the product alone, with no leading space.
    if (!port.product.empty()) strings += (strings.empty() ? "" : " ") + port.product;
    add(strings);
    if (!port.serial.empty()) add("serial number " + port.serial);
  } else if (!port.bus.empty()) {
    add("on the " + port.bus + " bus");
  }
  if (!port.driver.empty()) add("driver " + port.driver);
  return text;
}

// The COM names that reach the port, where that is more than its one name by the devices'
// order: "reached as COM1 (QAVEL_COM1=/dev/serial/by-id/...), COM3".
std::string namesText(const ListedPort& port, const PortListing& listing) {
  bool mapped = false;
  for (const ComName& name : port.comNames) mapped = mapped || name.mapped;
  // A single unmapped name is already in the row's first column; a single mapped one still gets
  // the line, to show the variable behind it.
  if (port.comNames.size() < 2 && !mapped) return "";
  std::string text = "reached as ";
  for (std::size_t i = 0; i < port.comNames.size(); ++i) {
    const ComName& name = port.comNames[i];
    if (i > 0) text += ", ";
    text += "COM" + std::to_string(name.number);
    if (!name.mapped) continue;
    for (const ComMapping& mapping : listing.mappings) {
      if (mapping.number == name.number) {
        text += " (QAVEL_COM" + std::to_string(name.number) + "=" + mapping.value + ")";
      }
    }
  }
  return text;
}

std::string placeholdersText(const std::vector<std::string>& placeholders) {
  if (placeholders.size() == 1) {
    return "not listed: " + placeholders[0] + ", a placeholder port with no UART behind it";
  }
  // front() and back() need a list that is not empty, which portListText checks before the call.
  return "not listed: " + std::to_string(placeholders.size()) +
         " placeholder ports with no UART behind them (" + placeholders.front() + " to " +
         placeholders.back() + ")";
}

}  // namespace

std::string portListText(const PortListing& listing) {
  std::size_t nameWidth = 1;
  std::size_t deviceWidth = 0;
  for (const ListedPort& port : listing.ports) {
    nameWidth = std::max(nameWidth, nameText(port).size());
    // Measured in columns on the same printable text the row writes; a different measure could
    // make the padding's unsigned subtraction below wrap round.
    deviceWidth = std::max(deviceWidth, textColumns(printableText(deviceText(port))));
  }
  // Details start under the device column: with COM10 the widest name, the indent is 5 + 2 = 7,
  // and COM3 is followed by 5 - 4 + 2 = 3 spaces.
  const std::string indent(nameWidth + 2, ' ');
  std::string text;
  for (const ListedPort& port : listing.ports) {
    const std::string name = nameText(port);
    const std::string device = printableText(deviceText(port));
    text += name + std::string(nameWidth - name.size() + 2, ' ') + device +
            std::string(deviceWidth - textColumns(device) + 2, ' ') +
            printableText(stateText(port)) + "\n";
    std::vector<std::string> details = {whatText(port)};
    // Only a description displaces the path from the row; without one the path would be shown
    // twice.
    if (!port.description.empty()) details.push_back(port.path);
    if (port.usb) details.push_back("as a port: " + usbPortName(port));
    details.insert(details.end(), port.stableNames.begin(), port.stableNames.end());
    details.push_back(namesText(port, listing));
    for (const std::string& line : details) {
      if (!line.empty()) text += indent + printableText(line) + "\n";
    }
  }
  if (listing.ports.empty()) {
#ifdef _WIN32
    text += "no COM port found\n";
#else
    text += "no serial device found\n";
#endif
  }
  if (!listing.placeholders.empty()) {
    text += printableText(placeholdersText(listing.placeholders)) + "\n";
  }
  return text;
}

int printPortList(const char* program, bool json, int failureStatus) {
  const PortListing listing = listPorts();
  return printProgramText(program, json ? portListJson(listing) : portListText(listing),
                          failureStatus);
}
