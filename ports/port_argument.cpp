#include "ports/port_argument.h"

#include <cstdlib>

#include "ports/port_identity.h"
#include "ports/port_listing.h"

namespace {

// The COM name for SerialLink::open of COM<number>.
std::string comLinkName(unsigned number) {
  const std::string name = "COM" + std::to_string(number);
#ifdef _WIN32
  if (number > 9) return "\\\\.\\" + name;
#endif
  return name;
}

#ifndef _WIN32
// A path is reached as COM255 (SerialLink takes short names only). Set only when it changes: a
// name resolved again while other threads run (--reconnect) leaves the environment they may read
// alone.
std::string pathLinkName(const std::string& path) {
  const char* mapped = std::getenv("QAVEL_COM255");
  if (mapped == nullptr || path != mapped) ::setenv("QAVEL_COM255", path.c_str(), 1);
  return "COM255";
}
#endif

// The one port that has identity now, to open; or why there is none.
PortTarget identityTarget(const UsbIdentity& identity) {
  const PortListing listing = listPorts(false);
  const std::vector<const ListedPort*> found = portsWithIdentity(listing.ports, identity);
  if (found.size() != 1) return {"", identityProblem(listing.ports, identity)};
#ifdef _WIN32
  if (found[0]->comNames.empty()) return {"", identityProblem(listing.ports, identity)};
  return {comLinkName(found[0]->comNames.front().number), ""};
#else
  return {pathLinkName(found[0]->path), ""};
#endif
}

}  // namespace

unsigned comNumberOf(const char* text) {
  if (text == nullptr) return 0;
  const char prefix[] = "COM";
  for (int i = 0; i < 3; ++i) {
    const char c = text[i];
    if (c != prefix[i] && c != prefix[i] + ('a' - 'A')) return 0;
  }
  unsigned number = 0;
  const char* digits = text + 3;
  if (*digits < '1' || *digits > '9') return 0;  // no leading zero, at least one digit
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + unsigned(*p - '0');
    if (number > 255) return 0;
  }
  return number;
}

bool namesPort(const char* text) {
  if (text == nullptr) return false;
  UsbIdentity identity;
  if (readUsbIdentity(text, identity)) return true;
#ifndef _WIN32
  if (text[0] == '/') return true;
#endif
  return comNumberOf(text) != 0;
}

std::string linkNameForPort(const char* port) {
  if (port == nullptr) return "";
  if (unsigned number = comNumberOf(port)) return comLinkName(number);
  UsbIdentity identity;
  if (readUsbIdentity(port, identity)) return identityTarget(identity).link;
#ifndef _WIN32
  if (port[0] == '/') return pathLinkName(port);
#endif
  return "";
}

bool readPortArgument(const char* text, std::string& shown, std::string& link) {
  UsbIdentity identity;
  if (readUsbIdentity(text, identity)) {
    shown = text;
    link = text;
    return true;
  }
  const std::string name = linkNameForPort(text);
  if (name.empty()) return false;
  const unsigned number = comNumberOf(text);
  shown = number != 0 ? "COM" + std::to_string(number) : std::string(text);
  link = name;
  return true;
}

PortTarget portTargetNow(const std::string& link) {
  UsbIdentity identity;
  if (readUsbIdentity(link.c_str(), identity)) return identityTarget(identity);
  return {link, ""};
}
