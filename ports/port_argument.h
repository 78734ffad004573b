// The name SerialLink opens for a port a user names on a command line (or in a settings file).
#pragma once

#include <string>

// The COM number of "COMn" (any case, n from 1 to 255), or 0 for any other text.
unsigned comNumberOf(const char* text);

// Whether text names a port as linkNameForPort takes it, without mapping anything.
bool namesPort(const char* text);

// The name to give SerialLink::open for the port a user names: a COM name (COM1 ... COM255; on
// Windows COM10 and above as "\\.\COMn", the form Windows needs for them), or, outside Windows,
// a device path such as /dev/ttyUSB0. SerialLink takes names of at most 10 characters (the
// length of "\\.\COM255"), so a path is reached the way every COM name is reached there: this
// process maps COM255 to it (QAVEL_COM255). A USB identity (usb:VID:PID[:SERIAL],
// ports/port_identity.h) is looked up now, at each call: the COM name of the one device that has
// it (outside Windows COM255, mapped to its path), or "" when none or several have it. "" when
// the text names no port.
std::string linkNameForPort(const char* port);

// What a port may be named, for messages: "--port takes COMn (n from 1 to 255) or ...".
#ifdef _WIN32
constexpr char kPortForms[] = "COMn (n from 1 to 255) or usb:VID:PID[:SERIAL]";
#else
constexpr char kPortForms[] =
    "COMn (n from 1 to 255), a device path such as /dev/ttyUSB0 or usb:VID:PID[:SERIAL]";
#endif

// Reads the port a user names: link gets linkNameForPort's name, shown the one messages and the
// caption give, "COM12" however it was spelt, or the path. For a USB identity both are the text
// as given: it is looked up at each open (portTargetNow), not once here. False, with both left
// as they were, when the text names no port.
bool readPortArgument(const char* text, std::string& shown, std::string& link);

// What to open for link (readPortArgument's) at this moment. Call it for every open and every
// reopen: a USB identity is looked up again each time, wherever the device is now.
struct PortTarget {
  std::string link;     // the name for SerialLink::open; "" when there is nothing to open now
  std::string problem;  // then why, with what to do: "no USB serial device has that identity
                        // (present: usb:10c4:ea60:0001 at /dev/ttyUSB1); plug it in, ..."
};
PortTarget portTargetNow(const std::string& link);
