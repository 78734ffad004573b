// Windows' records of its COM ports, read from values as SetupAPI and the registry give them
// (built and run everywhere: the reading is portable).
#include "ports/windows_port_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/port_identity.h"
#include "tests/ports/recorded_ports.h"

namespace {

std::string described(const WindowsDeviceId& id) {
  std::string text = id.enumerator;
  if (id.usb) text += " " + id.vendorId + ":" + id.productId;
  if (!id.serial.empty()) text += " serial " + id.serial;
  if (id.interfaceNumber >= 0) text += " if" + std::to_string(id.interfaceNumber);
  return text;
}

TEST(WindowsDeviceIds, TellTheUsbIdentityOfEveryKindOfId) {
  const struct {
    const char* id;
    const char* read;
  } cases[] = {
      // Hardware ids.
      {"USB\\VID_0403&PID_6001&REV_0600", "usb 0403:6001"},
      {"USB\\VID_10C4&PID_EA60", "usb 10c4:ea60"},
      {"usb\\vid_1a86&pid_7523&rev_0264", "usb 1a86:7523"},
      {"USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "usb 2e8a:000a if0"},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "ftdibus 0403:6001"},
      // Instance ids: the last part is the serial number where the device has one.
      {"USB\\VID_10C4&PID_EA60\\0001", "usb 10c4:ea60 serial 0001"},
      {"USB\\VID_2341&PID_0043\\75335313437351E0D1A1", "usb 2341:0043 serial 75335313437351E0D1A1"},
      {"USB\\VID_1A86&PID_7523\\5&2A8C5A0F&0&3", "usb 1a86:7523"},  // one Windows made up
      {"USB\\VID_2E8A&PID_000A&MI_02\\7&2B3A61D&0&0002", "usb 2e8a:000a if2"},
      // FTDI's own driver: the serial number, then the channel's letter.
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "ftdibus 0403:6001 serial A50285BI if0"},
      {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ1B5B\\0000", "ftdibus 0403:6010 serial FT4ZQ1B5 if1"},
      // No USB device.
      {"ACPI\\PNP0501\\0", "acpi"},
      {"*PNP0501", "*pnp0501"},
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1E2D6C3&0&000000000000_"
       "00000000",
       "bthenum"},
      {"USB\\VID_12&PID_3456", "usb"},  // not four digits
      {"USB\\ROOT_HUB30\\4&1B2A6C4&0&0", "usb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(described(readWindowsDeviceId(c.id)), c.read) << c.id;
}

TEST(WindowsPorts, AreEachComPortWithWhatItsRecordTells) {
  const std::vector<ListedPort> ports = windowsPorts(recordedSetupPorts(), recordedSerialComm());
  std::vector<std::string> got;
  for (const ListedPort& port : ports) {
    std::string text;
    for (const ComName& name : port.comNames) text += "COM" + std::to_string(name.number) + " ";
    text += port.path + " '" + port.description + "' bus=" + port.bus + " driver=" + port.driver;
    if (port.usb) {
      text += " " + port.vendorId + ":" + port.productId + " '" + port.manufacturer + "' '" +
              port.serial + "'";
    }
    got.push_back(text);
  }
  const std::vector<std::string> wanted = {
      "COM1 \\Device\\Serial0 'Communications Port (COM1)' bus=acpi driver=Serial",
      // The serial number from the USB device above FTDI's own bus.
      "COM3 \\Device\\VCP0 'USB Serial Port (COM3)' bus=usb driver=FTSER2K 0403:6001 'FTDI' "
      "'A50285BI'",
      "COM4 \\Device\\Silabser0 'Silicon Labs CP210x USB to UART Bridge (COM4)' bus=usb "
      "driver=silabser 10c4:ea60 'Silicon Labs' '0001'",
      "COM5 \\Device\\Serial2 'USB-SERIAL CH340 (COM5)' bus=usb driver=CH341SER_A64 1a86:7523 "
      "'wch.cn' ''",
      "COM7 \\Device\\USBSER001 'USB Serial Device (COM7)' bus=usb driver=usbser 2e8a:000a "
      "'Microsoft' 'E660583883265027'",
      // A port in SERIALCOMM that no device of the class has (a virtual one).
      "COM9 \\Device\\com0com10 '' bus= driver=",
      "COM12 \\Device\\USBSER000 'Arduino Uno (COM12)' bus=usb driver=usbser 2341:0043 'Arduino "
      "LLC (www.arduino.cc)' '75335313437351E0D1A1'",
  };
  EXPECT_EQ(got, wanted);
  // Each is there; whether it is free shows only to an open.
  for (const ListedPort& port : ports) EXPECT_EQ(port.state, PortState::Present);
}

TEST(WindowsPorts, AUsbIdentityFindsItsComPort) {
  const std::vector<ListedPort> ports = windowsPorts(recordedSetupPorts(), recordedSerialComm());
  UsbIdentity identity;
  ASSERT_TRUE(readUsbIdentity("usb:0403:6001:a50285bi", identity));  // Windows writes upper case
  const std::vector<const ListedPort*> found = portsWithIdentity(ports, identity);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->comNames.at(0).number, 3u);
  EXPECT_EQ(usbPortName(*found[0]), "usb:0403:6001:A50285BI");
}

}  // namespace
