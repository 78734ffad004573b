// COM ports as a Windows computer records them (SetupAPI's Ports class and the registry's
// SERIALCOMM map), with the adapters of the Linux tests' made-up tree: FTDI, CP210x, CH340, an
// Arduino on usbser, a composite device's interface, a built-in port and a virtual one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ports/windows_port_records.h"

inline std::vector<SetupPortRecord> recordedSetupPorts() {
  return {
      {"COM3",
       "USB Serial Port (COM3)",
       {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
       "FTDI",
       "FTSER2K",
       "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
       "USB\\VID_0403&PID_6001\\A50285BI"},
      {"COM4",
       "Silicon Labs CP210x USB to UART Bridge (COM4)",
       {"USB\\VID_10C4&PID_EA60&REV_0100", "USB\\VID_10C4&PID_EA60"},
       "Silicon Labs",
       "silabser",
       "USB\\VID_10C4&PID_EA60\\0001",
       "USB\\ROOT_HUB30\\4&1B2A6C4&0&0"},
      {"COM5",
       "USB-SERIAL CH340 (COM5)",
       {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"},
       "wch.cn",
       "CH341SER_A64",
       "USB\\VID_1A86&PID_7523\\5&2A8C5A0F&0&3",
       "USB\\ROOT_HUB30\\4&1B2A6C4&0&0"},
      {"COM12",
       "Arduino Uno (COM12)",
       {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
       "Arduino LLC (www.arduino.cc)",
       "usbser",
       "USB\\VID_2341&PID_0043\\75335313437351E0D1A1",
       "USB\\ROOT_HUB30\\4&1B2A6C4&0&0"},
      {"COM7",
       "USB Serial Device (COM7)",
       {"USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "USB\\VID_2E8A&PID_000A&MI_00"},
       "Microsoft",
       "usbser",
       "USB\\VID_2E8A&PID_000A&MI_00\\7&2B3A61D&0&0000",
       "USB\\VID_2E8A&PID_000A\\E660583883265027"},
      {"COM1",
       "Communications Port (COM1)",
       {"ACPI\\PNP0501", "*PNP0501"},
       "(Standard port types)",
       "Serial",
       "ACPI\\PNP0501\\0",
       "ACPI\\PNP0A08\\0"},
      // A printer port of the same class: no COM name.
      {"LPT1",
       "Printer Port (LPT1)",
       {"ACPI\\PNP0400", "*PNP0400"},
       "(Standard port types)",
       "Parport",
       "ACPI\\PNP0400\\0",
       "ACPI\\PNP0A08\\0"},
  };
}

inline std::map<unsigned, std::string> recordedSerialComm() {
  return {{1, "\\Device\\Serial0"},   {3, "\\Device\\VCP0"},      {4, "\\Device\\Silabser0"},
          {5, "\\Device\\Serial2"},   {7, "\\Device\\USBSER001"}, {9, "\\Device\\com0com10"},
          {12, "\\Device\\USBSER000"}};
}
