// Port name resolution of the POSIX stand-in.
#include "platform/port_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/kernel_objects.h"

namespace qavel::posix {
namespace {

constexpr int kPortUnknown = 0;  // PORT_UNKNOWN of the kernel's serial core

// Reads length characters of text without looking for its end, so the caller must know text is
// that long; upper must already be in capitals.
bool equalsIgnoringCase(const char* text, const char* upper, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The number after prefix in name, or -1 when name is not prefix followed by digits only.
long numberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long number = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    // The bound is tested before the multiplication, so number reaches 10000009 at most and a long
    // run of digits gives -1 instead of overflowing.
    if (name[i] < '0' || name[i] > '9' || number > 1000000) return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// A ttyS node stands for a real port only when the serial core knows its UART; the kernel
// creates phantom 8250 ports whose type is unknown.
bool hasUart(const std::string& devPath, const std::string& typePath, bool probe) {
  std::ifstream typeFile(typePath);
  int type = kPortUnknown;
  if (typeFile >> type) return type != kPortUnknown;
  // Reached only when the type file is missing or holds no number: without a probe the port then
  // counts as real.
  if (!probe) return true;
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming this process's controlling terminal.
  int fd = ::open(devPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != kPortUnknown;
  ::close(fd);
  return known;
}

}  // namespace

unsigned comPortNumber(const char* name) {
  if (name == nullptr) return 0;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (std::strlen(name) < 4 || !equalsIgnoringCase(name, "COM", 3)) return 0;
  unsigned number = 0;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    // A leading zero is refused, so COM0 and COM03 both give 0 and a port's number can be written
    // in one way only.
    if (*p < '0' || *p > '9' || (p == name + 3 && *p == '0')) return 0;
    number = number * 10 + unsigned(*p - '0');
    // Tested at each digit, so number never exceeds 2559 and cannot wrap, however long the name
    // is.
    if (number > 255) return 0;
  }
  return number;
}

std::vector<std::string> listSerialDevices(const std::string& devDir, const std::string& sysDir,
                                           bool probe) {
  static const char* const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::pair<long, std::string>> found[3];
  if (DIR* dir = ::opendir(devDir.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      for (int family = 0; family < 3; ++family) {
        long number = numberAfter(name, kFamilies[family]);
        if (number >= 0) found[family].emplace_back(number, name);
      }
    }
    ::closedir(dir);
  }
  std::vector<std::string> devices;
  for (int family = 0; family < 3; ++family) {
    // Pairs compare by number first, which puts ttyS2 before ttyS10 where a sort by name would
    // not; readdir promises no order.
    std::sort(found[family].begin(), found[family].end());
    for (const auto& [number, name] : found[family]) {
      std::string path = devDir + "/" + name;
      // A port skipped here takes up no COM number: with a UART behind ttyS0 only, and ttyUSB0
      // plugged in, ttyUSB0 is second in the list and becomes COM2.
      if (family == 0 && !hasUart(path, sysDir + "/" + name + "/type", probe)) continue;
      devices.push_back(path);
    }
  }
  return devices;
}

bool hasNoUart(const std::string& devicePath, const std::string& sysDir) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is taken whole.
  const std::string name = devicePath.substr(devicePath.rfind('/') + 1);
  if (numberAfter(name, "ttyS") < 0) return false;
  std::ifstream typeFile(sysDir + "/" + name + "/type");
  int type = kPortUnknown;
  return typeFile >> type && type == kPortUnknown;
}

std::string resolvePortName(const char* name, const std::string& devDir,
                            const std::string& sysDir) {
  if (name == nullptr) return "";
  if (unsigned number = comPortNumber(name)) {
    std::string variable = "QAVEL_COM" + std::to_string(number);
    const char* mapped = std::getenv(variable.c_str());
    // A mapped path is returned without a look at whether it exists, and it shifts no other
    // number: unmapped COM names still count through the full device list.
    if (mapped != nullptr && mapped[0] != '\0') return mapped;
    std::vector<std::string> devices = listSerialDevices(devDir, sysDir);
    return number <= devices.size() ? devices[number - 1] : "";
  }
  return name[0] == '/' ? name : "";
}

}  // namespace qavel::posix

using namespace qavel::posix;

DWORD WINAPI QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max) {
  // Only the COM names, as they are given to QueryDosDevice: "COM3", not "\\.\COM3".
  if (deviceName == nullptr || targetPath == nullptr || deviceName[0] == '\\' ||
      comPortNumber(deviceName) == 0) {
    return fail(ERROR_FILE_NOT_FOUND, DWORD(0));
  }
  const std::string path = resolvePortName(deviceName);
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND, DWORD(0));
  // A list of names, each ending in NUL, and one more NUL after the last.
  const DWORD length = DWORD(path.size() + 2);
  // Nothing is written when the buffer is too small. For /dev/ttyUSB0, 12 characters, length is
  // 14, and that count, both NULs included, is also what the caller gets back.
  if (length > max) return fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  std::memcpy(targetPath, path.c_str(), path.size() + 1);
  targetPath[path.size() + 1] = '\0';
  return length;
}
