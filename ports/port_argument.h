// The name SerialLink opens for a port a user names on a command line.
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
// process maps COM255 to it (QAVEL_COM255). "" when the text names no port.
std::string linkNameForPort(const char* port);

// What a port may be named, for messages: "--port takes COMn (n from 1 to 255) or ...".
#ifdef _WIN32
constexpr char kPortForms[] = "COMn (n from 1 to 255)";
#else
constexpr char kPortForms[] = "COMn (n from 1 to 255) or a device path such as /dev/ttyUSB0";
#endif

// Reads the port a user names: link gets linkNameForPort's name, shown the one messages and the
// caption give, "COM12" however it was spelt, or the path. False, with both left as they were,
// when the text names no port.
bool readPortArgument(const char* text, std::string& shown, std::string& link);
