// What a path names, for the serial ports of the POSIX stand-in.
#include "platform/device_kind.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/port_names.h"
#include "platform/win32_posix.h"

namespace qavel::posix {
namespace {

// The kernel's fixed numbers: TTY_MAJOR's first 64 minors are the virtual consoles; TTYAUX_MAJOR
// has /dev/tty, /dev/console and /dev/ptmx.
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kVirtualConsoles = 64;
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kTerminalAliasMinor = 0;
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kPtmxMinor = 2;

// A device number as /proc/PID/stat and TIOCGDEV give it (the kernel's new_encode_dev).
dev_t decodedDevice(unsigned long long encoded) {
  const unsigned deviceMajor = unsigned((encoded >> 8) & 0xfff);
  const unsigned deviceMinor = unsigned((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
  return makedev(deviceMajor, deviceMinor);
}

// The device number of this process's controlling terminal, or 0 when it has none. /proc tells
// it without opening anything; where /proc is missing, /dev/tty does (an open of it changes
// nothing on the terminal).
dev_t controllingTerminal() {
  if (std::FILE* file = std::fopen("/proc/self/stat", "re")) {
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // pid (comm) state ppid pgrp session tty_nr ...; comm may hold blanks and parentheses.
    const char* end = std::strrchr(text, ')');
    unsigned long long encoded = 0;
    if (end != nullptr && std::sscanf(end + 1, " %*c %*d %*d %*d %llu", &encoded) == 1) {
      return encoded != 0 ? decodedDevice(encoded) : 0;
    }
  }
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned int encoded = 0;
  const bool known = ::ioctl(fd, TIOCGDEV, &encoded) == 0;
  ::close(fd);
  return known && encoded != 0 ? decodedDevice(encoded) : 0;
}

// Whether rdev is the terminal this process runs in: its controlling terminal, or a terminal it
// has as standard input, output or error (which a user typing there would feel the same).
bool isOwnTerminal(dev_t rdev) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == rdev && ::isatty(fd)) {
      return true;
    }
  }
  return controllingTerminal() == rdev;
}

// Whether sysfs names the character device rdev as something other than a tty. Pseudo-terminals
// have no entry there, nor has anything where sysfs is not mounted: those may be ttys.
bool isOtherThanTty(dev_t rdev) {
  const std::string entry = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" +
                            std::to_string(minor(rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* kind = std::strrchr(target, '/');
  return std::strcmp(kind != nullptr ? kind + 1 : target, "tty") != 0;
}

// Whether info is the node at /dev/console, when that is no console of the kernel's own: a
// container's is a pty mounted there, the terminal of whoever attached to it. The node itself
// (its file system and inode) tells it, not its device number, which a pty of another devpts
// instance may share.
bool isMountedConsole(const struct stat& info) {
  struct stat console {};
  return ::stat("/dev/console", &console) == 0 && S_ISCHR(console.st_mode) &&
         console.st_dev == info.st_dev && console.st_ino == info.st_ino;
}

// Whether the system console is on the tty rdev: /proc/consoles ends each console's line with
// its device's numbers ("ttyS0 -W- (EC p a) 4:64").
bool isConsolePort(dev_t rdev) {
  std::FILE* consoles = std::fopen("/proc/consoles", "re");
  if (consoles == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, consoles) != nullptr) {
    const char* numbers = std::strrchr(line, ' ');
    unsigned deviceMajor = 0, deviceMinor = 0;
    found = numbers != nullptr && std::sscanf(numbers, " %u:%u", &deviceMajor, &deviceMinor) == 2 &&
            makedev(deviceMajor, deviceMinor) == rdev;
  }
  std::fclose(consoles);
  return found;
}

}  // namespace

DeviceKind deviceKind(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return DeviceKind::Missing;
  if (S_ISDIR(info.st_mode)) return DeviceKind::Folder;
  if (S_ISREG(info.st_mode)) return DeviceKind::File;
  if (S_ISFIFO(info.st_mode)) return DeviceKind::Fifo;
  if (S_ISSOCK(info.st_mode)) return DeviceKind::Socket;
  if (S_ISBLK(info.st_mode)) return DeviceKind::BlockDevice;
  if (!S_ISCHR(info.st_mode)) return DeviceKind::OtherDevice;
  const unsigned deviceMajor = major(info.st_rdev);
  const unsigned deviceMinor = minor(info.st_rdev);
  if (deviceMajor == kTtyAuxMajor && deviceMinor == kTerminalAliasMinor) {
    return DeviceKind::TerminalAlias;
  }
  if (deviceMajor == kTtyAuxMajor && deviceMinor == kConsoleMinor) return DeviceKind::Console;
  if (deviceMajor == kTtyAuxMajor && deviceMinor == kPtmxMinor) return DeviceKind::PtyMultiplexer;
  if (deviceMajor == kTtyMajor && deviceMinor < kVirtualConsoles) {
    return DeviceKind::VirtualConsole;
  }
  if (isOwnTerminal(info.st_rdev)) return DeviceKind::OwnTerminal;
  if (isMountedConsole(info)) return DeviceKind::Console;
  if (isOtherThanTty(info.st_rdev)) return DeviceKind::OtherDevice;
  if (isConsolePort(info.st_rdev)) return DeviceKind::ConsolePort;
  return DeviceKind::MaybeSerial;
}

const char* deviceKindWords(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Missing:
    case DeviceKind::MaybeSerial:
    case DeviceKind::ConsolePort:
      return nullptr;
    case DeviceKind::Folder:
      return "a folder";
    case DeviceKind::File:
      return "a file";
    case DeviceKind::Fifo:
      return "a FIFO";
    case DeviceKind::Socket:
      return "a socket";
    case DeviceKind::BlockDevice:
      return "a block device";
    case DeviceKind::OtherDevice:
      return "a device of another kind";
    case DeviceKind::TerminalAlias:
      return "the terminal of the program that opens it";
    case DeviceKind::PtyMultiplexer:
      return "the multiplexer that makes a new pseudo-terminal at each open";
    case DeviceKind::Console:
      return "the system console";
    case DeviceKind::VirtualConsole:
      return "a virtual console (a text screen of this computer)";
    case DeviceKind::OwnTerminal:
      return "the terminal this program runs in";
  }
  return nullptr;
}

}  // namespace qavel::posix

const char* qavel::posix::notASerialDevice(LPCSTR fileName) {
  return deviceKindWords(deviceKind(resolvePortName(fileName)));
}

bool qavel::posix::isSystemConsolePort(LPCSTR fileName) {
  return deviceKind(resolvePortName(fileName)) == DeviceKind::ConsolePort;
}
