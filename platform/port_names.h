// Internal to platform/: how a Win32 port name such as "COM3" finds its device on Linux.
#pragma once

#include <string>
#include <vector>

#include "platform/serial_devices.h"

namespace qavel::posix {

// The n of "COMn" or "\\.\COMn" (any case, n from 1 to 255), or 0 for any other name.
unsigned comPortNumber(const char* name);

// The serial devices present under devDir, in COM order: the ttyS ports that have a UART behind
// them (the type in sysDir/ttySn/type, or TIOCGSERIAL, is not "unknown"), then ttyUSB, then
// ttyACM, each in the order of its number.
// Where sysfs says nothing of a ttyS port, probe asks the port itself, opening it: a listing,
// which must open nothing, passes false and counts the port.
std::vector<std::string> listSerialDevices(const std::string& devDir, const std::string& sysDir,
                                           bool probe = true);

// Whether devicePath is a built-in ttyS port that sysfs (sysDir/ttySn/type) says has no UART
// behind it, which an open would find out with EIO. Opens nothing: false where sysfs is silent.
bool hasNoUart(const std::string& devicePath,
               const std::string& sysDir = deviceRoot() + "/sys/class/tty");

// The device path for a name given to CreateFileA, or "" when it names nothing. COMn is the
// value of the environment variable QAVEL_COMn when that is set and not empty, else the n-th
// device of listSerialDevices (of the test root's dev/ and sys/, when QAVEL_TEST_ROOT names one).
// An absolute path is taken as it is.
std::string resolvePortName(const char* name, const std::string& devDir = deviceRoot() + "/dev",
                            const std::string& sysDir = deviceRoot() + "/sys/class/tty");

}  // namespace qavel::posix
