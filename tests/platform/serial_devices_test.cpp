// The device database read from a made-up sysfs and /dev laid out as the kernel and udev do.
#include "platform/serial_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/port_names.h"
#include "tests/support/fake_device_tree.h"

namespace {

using qavel::posix::readSerialDevices;
using qavel::posix::SerialDevice;

// One device in one line, with the root cut off its paths.
std::string described(const SerialDevice& d, const std::string& root) {
  const auto local = [&](const std::string& path) {
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : "!" + path;
  };
  std::string text = d.name + " " + local(d.path) + " bus=" + d.bus + " driver=" + d.driver;
  if (d.placeholder) text += " placeholder";
  if (d.usb) {
    text += " usb=" + d.vendorId + ":" + d.productId + " '" + d.manufacturer + "' '" + d.product +
            "' '" + d.serial + "' if" + std::to_string(d.interfaceNumber);
  }
  for (const std::string& name : d.stableNames) text += " " + local(name);
  return text;
}

TEST(SerialDevices, AreReadFromSysfsWithTheirUsbIdentityDriverAndStableNames) {
  const FakeDeviceTree tree;
  ASSERT_TRUE(tree.made());
  std::vector<std::string> got;
  for (const SerialDevice& device : readSerialDevices(tree.root())) {
    got.push_back(described(device, tree.root()));
  }
  const std::string id = " /dev/serial/by-id/usb-";
  const std::string path = " /dev/serial/by-path/pci-0000:00:14.0-usb-0:";
  // COM order first (ttyS, ttyUSB, ttyACM), then the rest; the virtual ttys (tty0, console,
  // ptmx) have no device behind them and are not there; the root hub above each device is not
  // taken for it.
  const std::vector<std::string> wanted = {
      "ttyS0 /dev/ttyS0 bus=pnp driver=serial",
      "ttyS1 /dev/ttyS1 bus=platform driver=serial8250 placeholder",
      "ttyUSB0 /dev/ttyUSB0 bus=usb driver=ftdi_sio usb=0403:6001 'FTDI' 'FT232R USB UART' "
      "'A50285BI' if0" +
          id + "FTDI_FT232R_USB_UART_A50285BI-if00-port0" + path + "1:1.0-port0",
      "ttyUSB1 /dev/ttyUSB1 bus=usb driver=cp210x usb=10c4:ea60 'Silicon Labs' 'CP2102 USB to "
      "UART Bridge Controller' '0001' if0" +
          id + "Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0" + path +
          "2:1.0-port0",
      // No manufacturer string and no serial number, as many CH340 adapters.
      "ttyUSB2 /dev/ttyUSB2 bus=usb driver=ch341 usb=1a86:7523 '' 'USB Serial' '' if0" + id +
          "1a86_USB_Serial-if00-port0" + path + "3:1.0-port0",
      "ttyUSB3 /dev/ttyUSB3 bus=usb driver=ftdi_sio usb=0403:6001 'FTDI' 'FT232R USB UART' "
      "'AB0LX3QZ' if0" +
          id + "FTDI_FT232R_USB_UART_AB0LX3QZ-if00-port0" + path + "5:1.0-port0",
      // cdc_acm's tty hangs off the interface itself, with no usb-serial port between.
      "ttyACM0 /dev/ttyACM0 bus=usb driver=cdc_acm usb=2341:0043 'Arduino (www.arduino.cc)' '' "
      "'75335313437351E0D1A1' if0" +
          id + "Arduino__www.arduino.cc__0043_75335313437351E0D1A1-if00" + path + "4:1.0",
      "ttyAMA0 /dev/ttyAMA0 bus=amba driver=uart-pl011",
  };
  EXPECT_EQ(got, wanted);
}

TEST(SerialDevices, AreFoundByAnyOfTheirNames) {
  const FakeDeviceTree tree;
  ASSERT_TRUE(tree.made());
  const std::vector<SerialDevice> devices = readSerialDevices(tree.root());
  const auto nameOf = [&](const std::string& path) {
    const SerialDevice* found = qavel::posix::findSerialDevice(devices, path);
    return found != nullptr ? found->name : "none";
  };
  EXPECT_EQ(nameOf(tree.root() + "/dev/ttyUSB1"), "ttyUSB1");
  EXPECT_EQ(nameOf(tree.root() + "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"), "ttyUSB2");
  EXPECT_EQ(nameOf(tree.root() + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0"), "ttyACM0");
  EXPECT_EQ(nameOf(tree.root() + "/dev/../dev/ttyS0"), "ttyS0");
  EXPECT_EQ(nameOf(tree.root() + "/dev/ttyUSB9"), "none");
  EXPECT_EQ(nameOf("/dev/ttyUSB0"), "none");  // the system's, not the tree's
}

TEST(SerialDevices, NodesLinkedToPtysAreFoundByThePty) {
  const FakeDeviceTree tree({{"ttyUSB0", "/dev/pts/qavel-none"}, {"ttyACM0", "/dev/null"}});
  ASSERT_TRUE(tree.made());
  const std::vector<SerialDevice> devices = readSerialDevices(tree.root());
  const SerialDevice* acm = qavel::posix::findSerialDevice(devices, "/dev/null");
  ASSERT_NE(acm, nullptr);
  EXPECT_EQ(acm->name, "ttyACM0");
  // A link to nothing is still told by the name it leads to.
  const SerialDevice* ftdi = qavel::posix::findSerialDevice(devices, "/dev/pts/qavel-none");
  ASSERT_NE(ftdi, nullptr);
  EXPECT_EQ(ftdi->name, "ttyUSB0");
  EXPECT_EQ(ftdi->stableNames.size(), 2u);
}

// What a device writes in its strings is its own: bytes that are no UTF-8, quotes, backslashes,
// escapes, a great length; a device may lack an attribute, and a udev link may lead nowhere.
// Each is read as it is, and a device whose ids are missing or garbled has no identity at all:
// not half of one, and not that of the hub above it.
TEST(SerialDevices, OddStringsMissingIdsAndDanglingLinksAreReadAsTheyAre) {
  const FakeDeviceTree tree;
  ASSERT_TRUE(tree.made());
  const std::string usb = tree.root() + "/sys/devices/pci0000:00/0000:00:14.0/usb1/";
  const auto write = [](const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  };
  const std::string odd = "FT\xff\xfe \"quoted\" back\\slash \x1b[2J " + std::string(5000, 'M');
  write(usb + "1-1/product", odd + "\n");
  ::unlink((usb + "1-2/idProduct").c_str());  // the CP2102 lacks its product id
  ::unlink((usb + "1-3/idVendor").c_str());   // the CH340 its vendor id, and its product string
  ::unlink((usb + "1-3/product").c_str());
  write(usb + "1-5/idProduct", "60z1\n");  // garbled
  ASSERT_EQ(
      ::symlink("../../ttyUSB9", (tree.root() + "/dev/serial/by-id/usb-gone-if00-port0").c_str()),
      0);
  std::map<std::string, SerialDevice> byName;
  for (const SerialDevice& device : readSerialDevices(tree.root())) byName[device.name] = device;
  EXPECT_TRUE(byName["ttyUSB0"].usb);
  EXPECT_EQ(byName["ttyUSB0"].product, odd);
  for (const char* name : {"ttyUSB1", "ttyUSB2", "ttyUSB3"}) {
    const SerialDevice& device = byName[name];
    EXPECT_FALSE(device.usb) << name;
    EXPECT_EQ(device.bus, "usb") << name;
    EXPECT_EQ(device.vendorId + device.productId, "") << name;
    EXPECT_EQ(device.product.find("Host Controller"), std::string::npos) << name;
  }
  EXPECT_EQ(byName["ttyUSB1"].product, "CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(byName["ttyUSB2"].product, "");
  // The dangling link names no device present, and takes no device's place.
  for (const auto& [name, device] : byName) {
    for (const std::string& link : device.stableNames) {
      EXPECT_EQ(link.find("usb-gone"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(byName["ttyUSB0"].stableNames.size(), 2u);
}

TEST(SerialDevices, TheTestRootAlsoNumbersTheComPorts) {
  const FakeDeviceTree tree;
  ASSERT_TRUE(tree.made());
  for (unsigned n = 1; n <= 8; ++n) ::unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());
  std::vector<std::string> got;
  for (const char* name : {"COM1", "COM2", "COM5", "COM6", "COM7"}) {
    const std::string path = qavel::posix::resolvePortName(name);
    got.push_back(path.empty() ? "" : path.substr(tree.root().size()));
  }
  // ttyS1 is a placeholder and ttyAMA0 outside the COM order: neither has a number.
  EXPECT_EQ(got, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB3",
                                           "/dev/ttyACM0", ""}));
}

}  // namespace
