// A port named by the identity of its USB device, usb:VID:PID or usb:VID:PID:SERIAL, which finds
// the device wherever the system put it (ttyUSB0 today, ttyUSB1 after a replug; COM3 or COM7).
#pragma once

#include <string>
#include <vector>

#include "ports/port_listing.h"

struct UsbIdentity {
  std::string vendorId;  // four lower-case hex digits
  std::string productId;
  std::string serial;  // "" for any
};

// Reads "usb:VID:PID" or "usb:VID:PID:SERIAL" ("usb" in any case, VID and PID four hex digits in
// any case, SERIAL the rest of the text, not empty). False, with identity as it was, for any
// other text.
bool readUsbIdentity(const char* text, UsbIdentity& identity);

// What names port by its identity: "usb:0403:6001:A50285BI" (without the serial number for a
// device that has none); "" for a port that is no USB device.
std::string usbPortName(const ListedPort& port);

// The ports that have identity (serial numbers compared in any case: Windows writes them in
// upper case).
std::vector<const ListedPort*> portsWithIdentity(const std::vector<ListedPort>& ports,
                                                 const UsbIdentity& identity);

// Why identity chooses no one port of ports, with what to do: none has it (the USB serial
// devices present are named), or several have it (each is named, and how to tell them apart).
std::string identityProblem(const std::vector<ListedPort>& ports, const UsbIdentity& identity);
