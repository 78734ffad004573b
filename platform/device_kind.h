// Internal to platform/: what a path names, told by the device's identity (its device number,
// not its name, so that a link or a second node for the same device counts the same), so that a
// port is never the user's own terminal, a console, or something that is no tty at all.
#pragma once

#include <string>

namespace qavel::posix {

enum class DeviceKind {
  Missing,      // nothing there, or it cannot be looked at
  MaybeSerial,  // a tty that may be a serial port: a UART, a USB adapter, a pseudo-terminal
  Folder,
  File,
  Fifo,
  Socket,
  BlockDevice,
  OtherDevice,     // a character device that is no tty (/dev/null)
  TerminalAlias,   // /dev/tty: the terminal of whichever process opens it
  PtyMultiplexer,  // /dev/ptmx: a new pseudo-terminal at each open
  Console,         // /dev/console, also where it is a pty mounted there (in a container)
  VirtualConsole,  // /dev/tty0 to /dev/tty63: the text screens of this computer
  OwnTerminal,     // the terminal this process runs in: its controlling terminal, or one it
                   // has as standard input, output or error
  ConsolePort,     // a serial port that the system console is on (/proc/consoles lists it):
                   // the kernel writes its messages there, and a login may wait on it
};

// The kind of what path names, links followed. Nothing is opened: a look at sysfs tells a tty
// from other character devices (pseudo-terminals, which sysfs does not list, stay MaybeSerial).
DeviceKind deviceKind(const std::string& path);

// The words for a kind that is no serial device ("a folder", "the terminal this program runs
// in"); null for Missing, MaybeSerial and ConsolePort, a serial device that is not free.
const char* deviceKindWords(DeviceKind kind);

}  // namespace qavel::posix
