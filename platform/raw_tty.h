// A tty as a raw binary line for a program that reads and writes its descriptor itself (the
// simulated device), set as SetCommState sets a port (platform/line_settings.h): the one table of
// rates, and the one place that knows termios.
#pragma once

#include <cstdint>

namespace qavel::posix {

// Whether a tty can be set to this many baud.
bool isTtyBaudRate(std::int64_t baud);

enum class RawTtyResult {
  kDone,
  kCannotRead,  // its settings could not be read (errno: ENOTTY for what is no tty)
  kCannotSet,   // they could not be changed (errno says why)
  kNoSuchRate,  // isTtyBaudRate refuses baud; nothing was changed
};

// Sets the tty at fd to a raw binary line at baud: 8 data bits, no parity, 1 stop bit, no flow
// control, no echo and no translation of any byte; a read returns once a byte is there.
RawTtyResult setRawTty(int fd, std::int64_t baud);

// Throws away what either direction of the tty holds: received and not read, written and not sent.
void discardTtyQueues(int fd);

// Waits until everything written to the tty has been sent.
void waitUntilTtySent(int fd);

}  // namespace qavel::posix
