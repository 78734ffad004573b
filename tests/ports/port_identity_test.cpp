// Ports named by their USB device's identity: the reading of usb:VID:PID[:SERIAL], and what it
// chooses among ports (built and run everywhere).
#include "ports/port_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how an identity text is read and which port it then picks. The first test runs
// readUsbIdentity over a table of good and bad texts. The second goes through problemOf, which
// reads the text, asks portsWithIdentity for the matches and identityProblem for the message, and
// folds all of it into one string per case. The ports compared there are built by port, and their
// order in the list is the order the expected messages name them in.
TEST(UsbIdentity, IsReadInAnyCaseWithOrWithoutASerialNumber) {
  const struct {
    const char* text;
    const char* read;  // "vid pid 'serial'", or nullptr for no identity
  } cases[] = {
      {"usb:0403:6001", "0403 6001 ''"},
      {"USB:10C4:EA60", "10c4 ea60 ''"},
      {"usb:0403:6001:A50285BI", "0403 6001 'A50285BI'"},
      {"usb:0403:6001:a:b c", "0403 6001 'a:b c'"},  // the rest of the text is the serial
      {"usb:0403:6001:", nullptr},
      {"usb:403:6001", nullptr},
      {"usb:04030:6001", nullptr},
      {"usb:0403:60011", nullptr},
      {"usb:0403-6001", nullptr},
      {"usb:0x03:6001", nullptr},
      {"usb:0403:600g", nullptr},
      {"usb0403:6001", nullptr},
      {"COM3", nullptr},
      {"/dev/ttyUSB0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that a failed read that still wrote to vendorId shows: the else branch
    // expects the x to be there yet.
    UsbIdentity identity{"x", "x", "x"};
    const bool read = readUsbIdentity(c.text, identity);
    EXPECT_EQ(read, c.read != nullptr) << c.text;
    if (read && c.read != nullptr) {
      EXPECT_EQ(identity.vendorId + " " + identity.productId + " '" + identity.serial + "'",
                c.read);
    } else {
      EXPECT_EQ(identity.vendorId, "x") << "left as it was: " << c.text;
    }
  }
  UsbIdentity identity;
  EXPECT_FALSE(readUsbIdentity(nullptr, identity));
}

ListedPort port(const std::string& path, const std::string& vendor, const std::string& product,
                const std::string& serial) {
  ListedPort p;
  p.path = path;
  // An empty vendor makes a port that is not USB, such as /dev/ttyS0 below, which the messages
  // then leave out of the devices present.
  p.usb = !vendor.empty();
  p.vendorId = vendor;
  p.productId = product;
  p.serial = serial;
  return p;
}

// The message (or "" for the one port chosen) for each identity among ports.
std::string problemOf(const std::vector<ListedPort>& ports, const char* text) {
  UsbIdentity identity;
  if (!readUsbIdentity(text, identity)) return "not an identity";
  // These point into ports, so the list has to outlive them; a list written in the call itself
  // lasts until the comparison is done.
  const std::vector<const ListedPort*> found = portsWithIdentity(ports, identity);
  const std::string problem = identityProblem(ports, identity);
  // One match together with a message would be a contradiction; the "! " keeps it from passing for
  // either outcome.
  if (found.size() == 1) return problem.empty() ? "chooses " + found[0]->path : "! " + problem;
  return problem;
}

TEST(UsbIdentity, ChoosesTheOnePortThatHasItOrSaysWhichArePresent) {
  const std::vector<ListedPort> ports = {
      port("/dev/ttyS0", "", "", ""),
      port("/dev/ttyUSB0", "0403", "6001", "A50285BI"),
      port("/dev/ttyUSB1", "10c4", "ea60", "0001"),
      port("/dev/ttyUSB2", "1a86", "7523", ""),
      port("/dev/ttyUSB3", "0403", "6001", "AB0LX3QZ"),
      // Two channels of one FT2232: one identity, one serial number.
      port("/dev/ttyUSB4", "0403", "6010", "FT4ZQ1B5"),
      port("/dev/ttyUSB5", "0403", "6010", "FT4ZQ1B5"),
  };
  EXPECT_EQ(problemOf(ports, "usb:0403:6001:A50285BI"), "chooses /dev/ttyUSB0");
  // The serial number is matched in any case too: ab0lx3qz finds AB0LX3QZ.
  EXPECT_EQ(problemOf(ports, "usb:0403:6001:ab0lx3qz"), "chooses /dev/ttyUSB3");
  EXPECT_EQ(problemOf(ports, "usb:1A86:7523"), "chooses /dev/ttyUSB2");
  // Without a serial number the identity fits both 0403:6001 adapters, so neither is taken and
  // each is spelled out with the serial number that tells it apart.
  EXPECT_EQ(problemOf(ports, "usb:0403:6001"),
            "2 USB serial devices have that identity: usb:0403:6001:A50285BI at /dev/ttyUSB0, "
            "usb:0403:6001:AB0LX3QZ at /dev/ttyUSB3; name one of them, by its serial number");
#ifndef _WIN32
  // Here the serial number is given already and both channels share it, so the advice turns from
  // serial number to path.
  EXPECT_EQ(problemOf(ports, "usb:0403:6010:FT4ZQ1B5"),
            "2 USB serial devices have that identity: usb:0403:6010:FT4ZQ1B5 at /dev/ttyUSB4, "
            "usb:0403:6010:FT4ZQ1B5 at /dev/ttyUSB5; name one of them by its path (--list shows "
            "each one's stable names)");
#endif
  EXPECT_EQ(problemOf(ports, "usb:0403:6001:NOPE"),
            "no USB serial device has that identity (present: usb:0403:6001:A50285BI at "
            "/dev/ttyUSB0, usb:10c4:ea60:0001 at /dev/ttyUSB1, usb:1a86:7523 at /dev/ttyUSB2, "
            "usb:0403:6001:AB0LX3QZ at /dev/ttyUSB3, usb:0403:6010:FT4ZQ1B5 at /dev/ttyUSB4, "
            "usb:0403:6010:FT4ZQ1B5 at /dev/ttyUSB5); plug it in, or name one of those");
  // With no USB port in the list there is nothing to offer as present, and the advice is a COM
  // name or path instead.
  EXPECT_EQ(problemOf({port("/dev/ttyS0", "", "", "")}, "usb:0403:6001"),
            "no USB serial device is plugged in; plug it in, or name the port by its COM name or "
            "path");
}

}  // namespace
