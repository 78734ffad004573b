// Why a serial port did not open, in words for the user.
#include "ports/port_report.h"

#include <cstdio>
#include <cstring>

#include "ports/permission_advice.h"
#include "ports/port_argument.h"

namespace {

#ifdef _WIN32
// The system's own words for error, as FormatMessage gives them, with its number.
std::string systemWords(DWORD error) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the buffer and stores its address here,
  // hence the cast of &text; the buffer is then this function's to free.
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // Copied before LocalFree below releases the buffer; a failed call leaves words empty.
  std::string words = length != 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && std::strchr(" \t\r\n.", words.back()) != nullptr) words.pop_back();
  const std::string number = "system error " + std::to_string(error);
  // The system's text ends in a full stop and a line break, trimmed above so that the number can
  // follow: error 31 gives "A device attached to the system is not functioning (system error 31)".
  return words.empty() ? number : words + " (" + number + ")";
}

// The reason for error, with what to do.
std::string reason(const char*, const std::string&, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return std::string(
          "no such COM port; Device Manager lists the ports of this computer under "
          "\"Ports (COM & LPT)\"");
    // Windows answers ERROR_ACCESS_DENIED for a COM port that another program has open, so both
    // errors get the same words.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program; close it and try again";
    default:
      return systemWords(error);
  }
}
#else
// The reason for error, with what to do; every error the stand-in's open gives has its words.
std::string reason(const char* name, const std::string& device, DWORD error) {
  // Whatever the open said of it: something that is no serial device is named for what it is.
  if (const char* what = qavel::posix::notASerialDevice(name)) {
    return std::string("not a serial device but ") + what +
           "; name a serial device, e.g. /dev/ttyUSB0";
  }
  // Tested ahead of the switch, so a console port gets this text whatever the error;
  // ERROR_ACCESS_DENIED would otherwise lead to permission advice.
  if (qavel::posix::isSystemConsolePort(name)) {
    return "the system console is on it (the kernel writes its messages there, and a login may "
           "be waiting on it); name another serial device, or move the console off it "
           "(console= on the kernel's command line)";
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
      // A known device or a path means that the port itself is missing. What is left is a name
      // that stands for nothing, where a mapping can help.
      if (!device.empty() || (name != nullptr && name[0] == '/')) {
        return "No such device; check that it is plugged in";
      }
      // For COM7 the advice names QAVEL_COM7; 0 means the name has no COM number, so there is no
      // variable to suggest.
      const unsigned number = comNumberOf(name);
      if (number == 0) return "No such device";
      const std::string variable = "QAVEL_COM" + std::to_string(number);
      return "no serial device stands for it; set " + variable +
             " to the device's path to map it, e.g. " + variable + "=/dev/ttyUSB0";
    }
    case ERROR_ACCESS_DENIED:
      return permissionAdvice(qavel::posix::portFacts(name));
    // Kept apart from ERROR_ACCESS_DENIED, whose advice is about permissions on the port.
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Operation not permitted; the system's own rules refuse it (a security module's "
             "policy, or a container's device rules): see the kernel's log";
    case ERROR_SHARING_VIOLATION: {
      // Looked up when the message is made. 0 means no process is known, and the lock file's facts
      // then choose between the two vaguer texts below.
      const DWORD holder = qavel::posix::portHolder(name);
      if (holder != 0) {
        return "Device or resource busy; held by another program (process " +
               std::to_string(holder) + "); close it and try again";
      }
      const qavel::posix::PortFacts facts = qavel::posix::portFacts(name);
      if (facts.lockUnreadable) {
        return "Device or resource busy; held by a program that cannot be named (its lock file " +
               facts.lockPath +
               " may not be read); close it and try again, or have root remove the lock if no "
               "program uses the port";
      }
      return "Device or resource busy; held by another program; close it and try again";
    }
    case ERROR_GEN_FAILURE:
      // What opening a built-in ttyS port without a UART gives (EIO).
      return "Input/output error; no serial port answers there (a built-in port may have none "
             "behind it)";
    case ERROR_INVALID_PARAMETER:
      return "Invalid argument; the device does not take the line's settings (115200 baud, 8 "
             "data bits, no parity, one stop bit): name a serial port";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files; close other programs, or raise the limit (ulimit -n), and try "
             "again";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Cannot allocate memory (or start a thread); close other programs and try again";
    case ERROR_NOT_SUPPORTED:
      return "Operation not supported; this system's serial ports cannot do what the port needs";
    case ERROR_INVALID_HANDLE:
      return "the port went away while it was being set up; try again";
    case ERROR_OPEN_FAILED:
      return "the system could not open it; check that the device works (the kernel's log, "
             "dmesg, may say why)";
    // Only the number is given here; the text lookup of systemWords is built for Windows alone.
    default:
      return "system error " + std::to_string(error);
  }
}
#endif

// The port as a message names it: as the user named it, with the device it stands for.
std::string portTitle(const char* name, const char* shownName, const std::string& device) {
  // The user's own wording wins, then the name that was opened, then a neutral phrase when both
  // are null.
  const std::string shown = shownName != nullptr ? shownName : name != nullptr ? name : "a port";
  // COM2 on /dev/ttyUSB0 reads "COM2 (/dev/ttyUSB0)", while a port named by its device path is not
  // repeated in brackets.
  return !device.empty() && device != shown ? shown + " (" + device + ")" : shown;
}

}  // namespace

// Gives "" for a null name or a failed lookup; reason and portTitle take that as no known device.
std::string portDevice(const char* name) {
  if (name == nullptr) return "";
  // QueryDosDevice takes COM10 and above without the "\\.\" that opening them needs.
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  char target[1024];
  // The first name of the list the call fills in.
  return QueryDosDeviceA(name, target, sizeof target) != 0 ? std::string(target) : "";
}

// The reason without the port's name, for callers such as the port list that already show which
// port it is.
std::string openFailureReason(const char* name, DWORD error) {
  return reason(name, portDevice(name), error);
}

// Looks the device up once, so that the title and the reason speak of the same one.
std::string openFailureMessage(const char* name, DWORD error, const char* shownName) {
  const std::string device = portDevice(name);
  return "cannot open " + portTitle(name, shownName, device) + ": " + reason(name, device, error);
}

// For a failure before there is a port name to look up: no device is sought, and the caller brings
// the whole reason.
std::string noTargetMessage(const char* shownName, const std::string& problem) {
  return "cannot open " + std::string(shownName != nullptr ? shownName : "the port") + ": " +
         problem;
}

// Unlike the messages above, this one is for a port that did open; "" means there is nothing to
// warn about.
std::string openWarning(const char* name, const char* shownName) {
#ifdef _WIN32
  (void)name;
  (void)shownName;
  return "";
#else
  const qavel::posix::PortFacts facts = qavel::posix::portFacts(name);
  // Null when nothing but a lock file is in the lock's place.
  if (facts.lockNotAFile == nullptr) return "";
  std::string thing = facts.lockNotAFile;
  // Drops the article so the words fit after "that": "a directory" is told as "is a directory, not
  // a lock file" and then "remove that directory".
  if (thing.compare(0, 2, "a ") == 0) thing.erase(0, 2);
  return "cannot check the lock of " + portTitle(name, shownName, portDevice(name)) + ": " +
         facts.lockPath + " is " + facts.lockNotAFile + ", not a lock file; opened the port " +
         "without a lock (remove that " + thing + " if nothing uses it)";
#endif
}
