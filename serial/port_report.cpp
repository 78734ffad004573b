// Why a serial port did not open, in words for the user.
#include "serial/port_report.h"

#include <cstring>

namespace {

// The n of a name "COMn", or 0.
[[maybe_unused]] unsigned comNumber(const char* name) {
  if (name == nullptr || std::strlen(name) < 4) return 0;
  for (int i = 0; i < 3; ++i) {
    // Clearing bit 0x20 makes ASCII lower case upper, so "com3" matches as "COM3" does.
    if ((name[i] & ~0x20) != "COM"[i]) return 0;
  }
  unsigned number = 0;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    // number is tested before the next digit goes in, so it can reach 2559 at most and never
    // overflows. A stray character, as in "COM12x", makes the whole name count as no COM name.
    if (*p < '0' || *p > '9' || number > 255) return 0;
    number = number * 10 + unsigned(*p - '0');
  }
  return number;
}

// The reason for error, with what to do; the one place that knows what each system says.
std::string reason(const char* name, const std::string& device, DWORD error) {
#ifdef _WIN32
  (void)name;
  (void)device;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return std::string(
          "no such COM port; Device Manager lists the ports of this computer under "
          "\"Ports (COM & LPT)\"");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program; close it and try again";
    default:
      break;
  }
#else
  switch (error) {
    case ERROR_FILE_NOT_FOUND: {
      if (device.empty()) {
        // Nothing stands behind the name here. COM3 gets the advice to set QAVEL_COM3; a name that
        // is not COMn, or is COM0, has no variable to suggest.
        const unsigned number = comNumber(name);
        if (number == 0) return "No such device";
        const std::string variable = "QAVEL_COM" + std::to_string(number);
        return "no serial device stands for it; set " + variable +
               " to the device's path to map it, e.g. " + variable + "=/dev/ttyUSB0";
      }
      if (const char* what = qavel::posix::notASerialDevice(name)) {
        return std::string("not a serial device but ") + what +
               "; name a serial device, e.g. /dev/ttyUSB0";
      }
      return "No such device; check that it is plugged in";
    }
    case ERROR_ACCESS_DENIED:
      return "Permission denied; add yourself to the dialout group: sudo adduser $USER dialout, "
             "then log out and in again";
    case ERROR_SHARING_VIOLATION: {
      // 0 stands for an owner that is not known, and the message then leaves the process out.
      const DWORD owner = qavel::posix::portLockOwner(name);
      return "Device or resource busy; held by another program" +
             (owner != 0 ? " (process " + std::to_string(owner) + ")" : std::string()) +
             "; close it and try again";
    }
    case ERROR_GEN_FAILURE:
      // What opening a built-in ttyS port without a UART gives (EIO).
      return "Input/output error; no serial port answers there (a built-in port may have none "
             "behind it)";
    default:
      break;
  }
#endif
  // Codes without a case of their own end here on either system, so that the user still gets the
  // number.
  return "system error " + std::to_string(error);
}

}  // namespace

// Empty both for a null name and for one the query fails on; off Windows, reason takes that as a
// name with no device behind it.
std::string portDevice(const char* name) {
  if (name == nullptr) return "";
  char target[1024];
  // The first name of the list the call fills in.
  return QueryDosDeviceA(name, target, sizeof target) != 0 ? std::string(target) : "";
}

// Opens the port and closes it at once, giving 0 or the error. Share mode 0 asks for sole use, so
// on Windows a port that another program holds fails here.
DWORD probePort(const char* name) {
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // 0 means success to the caller, so a failure that left no code is passed on as
    // ERROR_GEN_FAILURE.
    return error != 0 ? error : DWORD(ERROR_GEN_FAILURE);
  }
  CloseHandle(port);
  return 0;
}

// The device and the reason are looked up from name; shownName changes only how the port is called
// in the message.
std::string openFailureMessage(const char* name, DWORD error, const char* shownName) {
  const std::string device = portDevice(name);
  const std::string shown = shownName != nullptr ? shownName : name != nullptr ? name : "a port";
  std::string message = "cannot open " + shown;
  // The device is added only where it differs from the name shown: COM3 mapped to /dev/ttyUSB0
  // gives "cannot open COM3 (/dev/ttyUSB0): ", while a path that is its own device appears once.
  if (!device.empty() && device != shown) message += " (" + device + ")";
  return message + ": " + reason(name, device, error);
}
