/*
 * Makes a tty a raw line by describing it as a DCB, which ttySettingsFor combines with the current
 * termios; the tty is changed only in the last step, so an earlier failure leaves it as it was.
 */
#include "platform/raw_tty.h"

#include <termios.h>

#include <cstring>

#include "platform/line_settings.h"

namespace qavel::posix {

bool isTtyBaudRate(std::int64_t baud) {
  // The range is checked before the cast to 32 bits: 4294976896 would otherwise be cut to 9600 and
  // pass.
  return baud > 0 && baud <= 0xFFFFFFFF && speedFor(DWORD(baud)) != B0;
}

RawTtyResult setRawTty(int fd, std::int64_t baud) {
  if (!isTtyBaudRate(baud)) return RawTtyResult::kNoSuchRate;
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = DWORD(baud);
  dcb.fBinary = 1;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;  // the tty's own start and stop characters, unused without flow control
  dcb.XoffChar = 0x13;
  termios current{};
  if (::tcgetattr(fd, &current) != 0) return RawTtyResult::kCannotRead;
  termios settings{};
  if (ttySettingsFor(dcb, current, &settings) != ERROR_SUCCESS) {
    return RawTtyResult::kNoSuchRate;
  }
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return RawTtyResult::kCannotSet;
  return RawTtyResult::kDone;
}

void discardTtyQueues(int fd) { ::tcflush(fd, TCIOFLUSH); }

void waitUntilTtySent(int fd) { ::tcdrain(fd); }

}  // namespace qavel::posix
