// Why a serial port did not open, in words for the user: what a port name stands for here, a
// trial open, and a one-line message with the reason and what to do about it.
#pragma once

#include <string>

#include "serial/win32_api.h"

// What the name (COM1 to COM8) stands for on this system: the device path here, or on Windows
// the device behind the DOS name ("\Device\Serial0"); "" when it stands for nothing.
std::string portDevice(const char* name);

// 0 when the port can be opened now (opened as SerialLink::open opens it, then closed again at
// once); else the system error of the open.
DWORD probePort(const char* name);

// One line without program name or newline, naming the port, the device it stands for (or
// that none does) and the reason with what to do, for instance
//   cannot open COM1 (/dev/ttyUSB0): Permission denied; add yourself to the dialout group: ...
// error is the system error of the failed open (SerialLink::openError, probePort). shownName,
// when given, is the port as the user named it where that is not name (a device path this
// process maps to a COM name, "COM12" for "\\.\COM12"): the message names it instead, e.g.
//   cannot open /dev/ttyUSB0: Permission denied; add yourself to the dialout group: ...
std::string openFailureMessage(const char* name, DWORD error, const char* shownName = nullptr);
