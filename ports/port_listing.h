// The serial ports of this computer as the programs list them: every serial device present, what
// it is (its USB identity, its driver, its stable names), the COM names that reach it, and
// whether it can be opened now, found without opening any (an open raises a real port's modem
// lines, which resets boards that wire DTR to their reset, and empties its buffers under another
// program that is reading it). The facts only; their text is the caller's.
#pragma once

#include <string>
#include <vector>

#include "serial/win32_api.h"

enum class PortState {
  Opens,    // it can be opened now
  Refused,  // an open would fail now, with error
  Present   // it is there (Windows, where whether it is free shows only to an open)
};

// A COM name that reaches a port.
struct ComName {
  unsigned number = 0;  // COM<number>
  bool mapped = false;  // by QAVEL_COM<number> (Linux), not by the order of the devices
};

struct ListedPort {
  std::vector<ComName> comNames;  // in order of number; none when no COM name reaches it
  std::string path;               // Linux: its node, "/dev/ttyUSB0" (or what a QAVEL_COMn names);
                                  // Windows: the system's name for the device, "\Device\VCP0"
  std::string description;        // Windows: the friendly name, "USB Serial Port (COM3)"; else ""
  std::string bus;                // the bus of the device behind it: "usb", "pnp", ...; "" unknown
  std::string driver;        // "ftdi_sio", "cdc_acm", "serial"; Windows: its service, "FTSER2K"
  bool usb = false;          // the next six are the USB device's
  std::string vendorId;      // four lower-case hex digits: "0403"
  std::string productId;     // "6001"
  std::string manufacturer;  // "" where the device has none (or the system tells none)
  std::string product;
  std::string serial;
  int interfaceNumber = -1;
  std::vector<std::string> stableNames;  // /dev/serial/by-id/..., /dev/serial/by-path/...
  PortState state = PortState::Present;
  DWORD error = 0;           // Refused: the error an open would give
  std::string refusal;       // Refused: the reason, with what to do (openFailureReason's words)
  unsigned long holder = 0;  // the process that holds it, when one is known
};

// A QAVEL_COMn set in the environment: the mapping in force.
struct ComMapping {
  unsigned number = 0;
  std::string value;
};

struct PortListing {
  std::vector<ListedPort> ports;          // those with COM names first, by number
  std::vector<ComMapping> mappings;       // by number
  std::vector<std::string> placeholders;  // built-in ports with no UART behind them, unlisted
};

// The ports of this computer. On Linux from sysfs and /dev/serial (or, for tests, the tree that
// QAVEL_TEST_ROOT names), with the COM names as the programs resolve them and, with forecast,
// whether each would open, told by its path, permissions, lock file and flock; on Windows from
// SetupAPI's Ports class and the registry's SERIALCOMM map.
PortListing listPorts(bool forecast = true);
