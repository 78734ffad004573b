// Internal to platform/: how a DCB becomes the settings of a tty. Pure mapping, no tty needed.
#pragma once

#include <termios.h>

#include "platform/win32_posix.h"

namespace qavel::posix {

// The termios speed for a rate in baud; B0 for a rate this stand-in does not offer.
speed_t speedFor(DWORD baudRate);

// The tty settings for dcb, made from current (what the tty has now): a raw binary line at the
// DCB's rate, frame, parity check and flow control. ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for
// a rate, byte size, parity or stop-bit count this stand-in does not offer.
DWORD ttySettingsFor(const DCB& dcb, const termios& current, termios* settings);

// The bits of c_cflag that a tty must have taken for SetCommState to succeed. A pseudo-terminal
// keeps 8 data bits without parity whatever it is given, so there only the rest is checked.
tcflag_t frameBitsToCheck(bool pseudoTerminal);

// The modem lines (TIOCM_DTR, TIOCM_RTS) the DCB holds on; the others it holds off.
int modemLinesOn(const DCB& dcb);

}  // namespace qavel::posix
