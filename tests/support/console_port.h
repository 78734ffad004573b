// The serial port the system console is on, for tests of its refusal: found from /proc/consoles
// and sysfs, never by opening anything.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace serial_test {

// The /dev path of the first tty that /proc/consoles lists, other than /dev/console itself and
// the virtual consoles (whose kinds come first); "" when the console is on none (most desktops).
inline std::string consolePortPath() {
  std::ifstream consoles("/proc/consoles");
  std::string line;
  while (std::getline(consoles, line)) {
    const std::size_t space = line.rfind(' ');
    unsigned deviceMajor = 0, deviceMinor = 0;
    if (space == std::string::npos ||
        std::sscanf(line.c_str() + space, " %u:%u", &deviceMajor, &deviceMinor) != 2 ||
        deviceMajor == 5 || (deviceMajor == 4 && deviceMinor < 64)) {
      continue;
    }
    std::ifstream uevent("/sys/dev/char/" + std::to_string(deviceMajor) + ":" +
                         std::to_string(deviceMinor) + "/uevent");
    for (std::string entry; std::getline(uevent, entry);) {
      if (entry.compare(0, 8, "DEVNAME=") == 0) return "/dev/" + entry.substr(8);
    }
  }
  return "";
}

}  // namespace serial_test
