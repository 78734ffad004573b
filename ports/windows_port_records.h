// What Windows tells of its COM ports, as plain records, and how they become the listing's ports:
// the Ports class of SetupAPI (friendly name, hardware ids, manufacturer, service, the device's
// PortName) and the registry's SERIALCOMM map of every COM port present. Portable, so that the
// reading of recorded values is tested everywhere.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ports/port_listing.h"

// One device of SetupAPI's Ports class.
struct SetupPortRecord {
  std::string portName;                  // the device key's PortName: "COM3"
  std::string friendlyName;              // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
  std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID: "USB\VID_0403&PID_6001&REV_0600"
  std::string manufacturer;              // SPDRP_MFG: "FTDI"
  std::string service;                   // SPDRP_SERVICE, its driver: "FTSER2K"
  std::string instanceId;                // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
  std::string parentInstanceId;          // its parent's, e.g. the USB device of an interface
};

// What a hardware id or a device instance id tells of a device.
struct WindowsDeviceId {
  std::string enumerator;    // "usb", "ftdibus", "acpi", ... (lower case)
  bool usb = false;          // vendor and product ids found
  std::string vendorId;      // "0403"
  std::string productId;     // "6001"
  std::string serial;        // from an instance id whose last part the device's serial made
  int interfaceNumber = -1;  // MI_01 of a composite device's interface; FTDI's channel A, B...
};

// Reads ids as Windows writes them, in any case:
//   USB\VID_0403&PID_6001&REV_0600          (a hardware id)
//   USB\VID_10C4&PID_EA60\0001              (an instance id: serial 0001)
//   USB\VID_2E8A&PID_000A&MI_00\7&2B3A&0&0  (an interface; a serial Windows made up: none)
//   FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 (FTDI's driver: serial A50285BI, channel A)
//   FTDIBUS\COMPORT&VID_0403&PID_6001       (its hardware id)
WindowsDeviceId readWindowsDeviceId(const std::string& id);

// The listing's ports from the records and the SERIALCOMM map (COM number -> the system's
// device name, "\Device\VCP0"): one port for each COM port present, in order of number, with
// what its record tells where it has one.
std::vector<ListedPort> windowsPorts(const std::vector<SetupPortRecord>& records,
                                     const std::map<unsigned, std::string>& serialComm);
