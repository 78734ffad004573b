// Ports named by their USB device's identity.
#include "ports/port_identity.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace {

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

// Four hex digits at text, lower-cased into id; false if they are not there.
bool readId(const char* text, std::string& id) {
  for (int i = 0; i < 4; ++i) {
    if (std::isxdigit((unsigned char)text[i]) == 0) return false;
  }
  id.assign(text, 4);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return true;
}

// Where the port is, for a message: its COM name on Windows, its path here.
std::string placeOf(const ListedPort& port) {
#ifdef _WIN32
  if (!port.comNames.empty()) return "COM" + std::to_string(port.comNames.front().number);
#endif
  return port.path;
}

std::string candidates(const std::vector<const ListedPort*>& ports) {
  std::string text;
  for (const ListedPort* port : ports) {
    if (!text.empty()) text += ", ";
    text += usbPortName(*port) + " at " + placeOf(*port);
  }
  return text;
}

}  // namespace

bool readUsbIdentity(const char* text, UsbIdentity& identity) {
  if (text == nullptr || std::strlen(text) < 13) return false;  // usb:VVVV:PPPP
  if (std::tolower((unsigned char)text[0]) != 'u' || std::tolower((unsigned char)text[1]) != 's' ||
      std::tolower((unsigned char)text[2]) != 'b' || text[3] != ':' || text[8] != ':') {
    return false;
  }
  UsbIdentity read;
  if (!readId(text + 4, read.vendorId) || !readId(text + 9, read.productId)) return false;
  if (text[13] != '\0') {
    if (text[13] != ':' || text[14] == '\0') return false;
    read.serial = text + 14;
  }
  identity = read;
  return true;
}

std::string usbPortName(const ListedPort& port) {
  if (!port.usb) return "";
  std::string name = "usb:" + port.vendorId + ":" + port.productId;
  if (!port.serial.empty()) name += ":" + port.serial;
  return name;
}

std::vector<const ListedPort*> portsWithIdentity(const std::vector<ListedPort>& ports,
                                                 const UsbIdentity& identity) {
  std::vector<const ListedPort*> found;
  for (const ListedPort& port : ports) {
    if (port.usb && port.vendorId == identity.vendorId && port.productId == identity.productId &&
        (identity.serial.empty() || sameText(port.serial, identity.serial))) {
      found.push_back(&port);
    }
  }
  return found;
}

std::string identityProblem(const std::vector<ListedPort>& ports, const UsbIdentity& identity) {
  const std::vector<const ListedPort*> matching = portsWithIdentity(ports, identity);
  if (matching.size() > 1) {
    std::set<std::string> names;
    for (const ListedPort* port : matching) names.insert(usbPortName(*port));
    return std::to_string(matching.size()) +
           " USB serial devices have that identity: " + candidates(matching) +
           (names.size() == matching.size() ? "; name one of them, by its serial number"
#ifdef _WIN32
                                            : "; name one of them by its COM name");
#else
                                            : "; name one of them by its path (--list shows each "
                                              "one's stable names)");
#endif
  }
  if (matching.size() == 1) return "";
  std::vector<const ListedPort*> present;
  for (const ListedPort& port : ports) {
    if (port.usb) present.push_back(&port);
  }
  if (present.empty()) {
    return "no USB serial device is plugged in; plug it in, or name the port by its COM name "
           "or path";
  }
  return "no USB serial device has that identity (present: " + candidates(present) +
         "); plug it in, or name one of those";
}
