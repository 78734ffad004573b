// Why a serial port did not open, in words for the user: what a port name stands for here, and
// one-line messages with the reason and what to do about it. Both programs say it so.
#pragma once

#include <string>

#include "serial/win32_api.h"

// What the name (COM1 to COM8) stands for on this system: the device path here, or on Windows
// the device behind the DOS name ("\Device\Serial0"); "" when it stands for nothing.
std::string portDevice(const char* name);

// The reason an open of name failed with error (SerialLink::openError, or the error an open
// would give), with what to do, e.g.
//   Permission denied; add yourself to the dialout group: sudo adduser $USER dialout, ...
// Every error the open can give has words of its own.
std::string openFailureReason(const char* name, DWORD error);

// One line without program name or newline, naming the port, the device it stands for (or
// that none does) and the reason with what to do, for instance
//   cannot open COM1 (/dev/ttyUSB0): Permission denied; add yourself to the dialout group: ...
// name is the name the port was opened by (SerialLink::open's). shownName, when given, is the
// port as the user named it where that is not name (a device path this process maps to a COM
// name, "COM12" for "\\.\COM12"): the message names it instead, e.g.
//   cannot open /dev/ttyUSB0: Permission denied; add yourself to the dialout group: ...
std::string openFailureMessage(const char* name, DWORD error, const char* shownName = nullptr);

// The line for a port that stands for nothing to open now (PortTarget's problem, a USB identity
// that none or several devices have), as openFailureMessage's:
//   cannot open usb:0403:6001: no USB serial device has that identity (present: ...); ...
std::string noTargetMessage(const char* shownName, const std::string& problem);

// After a port has opened: a line (as openFailureMessage's) on what the user must know of the
// open, or "" when there is nothing: a port whose lock file cannot be checked, since what is at
// the lock's name is no file, and which is open without a lock.
std::string openWarning(const char* name, const char* shownName = nullptr);
