// Internal to platform/: taking the tty of a serial port, and giving it back as it was found.
#pragma once

#include <termios.h>

#include <string>

#include "platform/port_lock.h"
#include "platform/win32_posix.h"

namespace qavel::posix {

struct TtyDevice {
  int fd = -1;
  std::string path;  // the real device, links resolved
  termios found{};   // its settings before the open
  bool foundSettings = false;
  bool foundExclusive = false;  // TIOCEXCL was set already (by root's other program)
  PortLock lock;
};

// Opens the tty at path for a port: refuses, without opening it, what is no serial device (the
// user's own terminal, /dev/tty, /dev/ptmx, a console, a file, another kind of device), takes its
// lock file in lockFolder, opens it non-blocking, makes sure it is a tty, holds it exclusively
// (flock and TIOCEXCL), notes its settings and empties its queues, as a port opened on Windows
// starts empty. ERROR_SUCCESS, or the reason: ERROR_FILE_NOT_FOUND (no such device, or no serial
// device), ERROR_ACCESS_DENIED (permission), ERROR_SHARING_VIOLATION (held by another program: its
// lock file, a lock file we may not read, flock or TIOCEXCL), or another of errorForOpen's. A
// failed open leaves nothing behind.
DWORD openTty(const std::string& path, const std::string& lockFolder, TtyDevice* tty);

// Gives the tty back as it was found: its settings, its exclusivity, closed, our lock file gone.
// After a hang-up the open descriptor can no longer change the tty; the device is then opened
// once more for that, where it still exists and may be opened.
void giveBackTty(TtyDevice* tty);

// The Win32 error for an errno of open().
DWORD errorForOpen(int error);

}  // namespace qavel::posix
