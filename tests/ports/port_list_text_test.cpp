// The port list's text and JSON, from recorded listings of both systems (built and run
// everywhere: the layout is portable).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ports/port_list.h"
#include "ports/port_list_json.h"
#include "ports/windows_port_records.h"
#include "tests/ports/recorded_ports.h"

namespace {

// Checks the exact text of portListText and chosen fields of portListJson. The Linux listing is
// put together by hand in linuxListing, with usbPort filling in its USB entries, while the Windows
// one comes from recorded data turned into ports by windowsPorts. The text and JSON tests both
// start from linuxListing, and the JSON test picks its ports by position, so a change to that
// listing or its order has to be carried into both. Smaller listings cover column widths, control
// characters and an empty result.
ListedPort usbPort(unsigned com, const std::string& node, const std::string& vendor,
                   const std::string& product, const std::string& manufacturer,
                   const std::string& productName, const std::string& serial,
                   const std::string& driver) {
  ListedPort port;
  // 0 stands for a port that no COM name reaches; its comNames stays empty.
  if (com != 0) port.comNames.push_back({com, false});
  port.path = "/dev/" + node;
  port.bus = "usb";
  port.driver = driver;
  port.usb = true;
  port.vendorId = vendor;
  port.productId = product;
  port.manufacturer = manufacturer;
  port.product = productName;
  port.serial = serial;
  port.interfaceNumber = 0;
  port.state = PortState::Opens;
  return port;
}

// A Linux computer as the made-up tree of the tests has it, with a pty mapped to COM7.
PortListing linuxListing() {
  PortListing listing;
  ListedPort builtIn;
  builtIn.comNames.push_back({1, false});
  builtIn.path = "/dev/ttyS0";
  builtIn.bus = "pnp";
  builtIn.driver = "serial";
  builtIn.state = PortState::Refused;
  builtIn.refusal =
      "Input/output error; no serial port answers there (a built-in port may have "
      "none behind it)";
  listing.ports.push_back(builtIn);
  ListedPort ftdi =
      usbPort(2, "ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio");
  ftdi.stableNames = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"};
  // A second name, this one from a mapping. It is what brings out the "reached as COM2, COM12"
  // line; ttyUSB1, with its one unmapped name, gets no such line.
  ftdi.comNames.push_back({12, true});
  ftdi.state = PortState::Refused;
  ftdi.refusal =
      "Device or resource busy; held by another program (process 4242); close it and "
      "try again";
  // The JSON gives this number as held_by. In the text the process number comes from the wording
  // of refusal above, so the two have to agree.
  ftdi.holder = 4242;
  listing.ports.push_back(ftdi);
  // Empty manufacturer and serial number: the text leaves both out, the port argument shrinks to
  // usb:1a86:7523, and the JSON has null for the manufacturer.
  listing.ports.push_back(usbPort(3, "ttyUSB1", "1a86", "7523", "", "USB Serial", "", "ch341"));
  ListedPort pty;
  pty.comNames.push_back({7, true});
  pty.path = "/dev/pts/3";
  pty.state = PortState::Opens;
  listing.ports.push_back(pty);
  // No COM name at all, which the text shows as "-" and the JSON as an empty array.
  ListedPort other;
  other.path = "/dev/ttyAMA0";
  other.bus = "amba";
  other.driver = "uart-pl011";
  other.state = PortState::Opens;
  listing.ports.push_back(other);
  // A mapped name's value is looked for here by number: 7 gives QAVEL_COM7=/dev/pts/3 in the text.
  listing.mappings = {{7, "/dev/pts/3"},
                      {12, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}};
  // Several placeholders are written as a count with the first and last path; a single one is
  // named by itself, as NothingFoundSaysSo expects.
  listing.placeholders = {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  return listing;
}

TEST(PortListText, ALinuxListing) {
  // The states start in one column, two blanks after the longest path: /dev/ttyUSB0 has 12
  // characters, so /dev/ttyS0 with its 10 is followed by four blanks.
  EXPECT_EQ(portListText(linuxListing()),
            "COM1  /dev/ttyS0    cannot be opened: Input/output error; no serial port answers "
            "there (a built-in port may have none behind it)\n"
            "      on the pnp bus, driver serial\n"
            "COM2  /dev/ttyUSB0  cannot be opened: Device or resource busy; held by another "
            "program (process 4242); close it and try again\n"
            "      USB 0403:6001, FTDI FT232R USB UART, serial number A50285BI, driver ftdi_sio\n"
            "      as a port: usb:0403:6001:A50285BI\n"
            "      /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "      /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n"
            "      reached as COM2, COM12 "
            "(QAVEL_COM12=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)\n"
            "COM3  /dev/ttyUSB1  can be opened\n"
            "      USB 1a86:7523, USB Serial, driver ch341\n"
            "      as a port: usb:1a86:7523\n"
            "COM7  /dev/pts/3    can be opened\n"
            "      reached as COM7 (QAVEL_COM7=/dev/pts/3)\n"
            "-     /dev/ttyAMA0  can be opened\n"
            "      on the amba bus, driver uart-pl011\n"
            "not listed: 3 placeholder ports with no UART behind them (/dev/ttyS1 to "
            "/dev/ttyS3)\n");
}

TEST(PortListText, AWindowsListing) {
  PortListing listing;
  listing.ports = windowsPorts(recordedSetupPorts(), recordedSerialComm());
  const std::string state = "present (not opened to check whether it is free)\n";
  // COM12 widens the first column to five characters, so names and detail lines begin at column 7
  // rather than 6. COM9 has no friendly name: its device path takes the name's place and no detail
  // lines follow. The order is by number, with COM12 after COM9.
  EXPECT_EQ(portListText(listing),
            "COM1   Communications Port (COM1)                     " + state +
                "       on the acpi bus, driver Serial\n"
                "       \\Device\\Serial0\n"
                "COM3   USB Serial Port (COM3)                         " +
                state +
                "       USB 0403:6001, FTDI, serial number A50285BI, driver FTSER2K\n"
                "       \\Device\\VCP0\n"
                "       as a port: usb:0403:6001:A50285BI\n"
                "COM4   Silicon Labs CP210x USB to UART Bridge (COM4)  " +
                state +
                "       USB 10c4:ea60, Silicon Labs, serial number 0001, driver silabser\n"
                "       \\Device\\Silabser0\n"
                "       as a port: usb:10c4:ea60:0001\n"
                "COM5   USB-SERIAL CH340 (COM5)                        " +
                state +
                "       USB 1a86:7523, wch.cn, driver CH341SER_A64\n"
                "       \\Device\\Serial2\n"
                "       as a port: usb:1a86:7523\n"
                "COM7   USB Serial Device (COM7)                       " +
                state +
                "       USB 2e8a:000a, Microsoft, serial number E660583883265027, driver usbser\n"
                "       \\Device\\USBSER001\n"
                "       as a port: usb:2e8a:000a:E660583883265027\n"
                "COM9   \\Device\\com0com10                              " +
                state + "COM12  Arduino Uno (COM12)                            " + state +
                "       USB 2341:0043, Arduino LLC (www.arduino.cc), serial number "
                "75335313437351E0D1A1, driver usbser\n"
                "       \\Device\\USBSER000\n"
                "       as a port: usb:2341:0043:75335313437351E0D1A1\n");
}

// The state begins in one column on every line whatever the names are written in: a localised
// Windows' friendly names, a path of any bytes.
TEST(PortListText, TheStatesLineUpInColumnsNotBytes) {
  // Each number is the width in terminal columns, not bytes or letters. The COM4 name is "USB "
  // (4), four wide characters of two columns each (8) and " (COM4)" (7), 19 in all. In the Latin-1
  // name each byte that is no UTF-8 counts as one column: 8 + 3 = 11.
  const std::vector<std::pair<std::string, std::size_t>> names = {
      {"Communications Port (COM1)", 26},
      {"P\xc3\xa9riph\xc3\xa9rique s\xc3\xa9rie USB (COM3)", 29},           // 2-byte letters
      {"USB \xe4\xb8\xb2\xe8\xa1\x8c\xe8\xae\xbe\xe5\xa4\x87 (COM4)", 19},  // wide
      {"\xef\xbc\xa3\xef\xbc\xaf\xef\xbc\xad"
       "5",
       7},                                            // fullwidth letters
      {"Latin-1 \xe9t\xe9", 11},                      // bytes that are no UTF-8
      {"\xf0\x9f\x94\x8c plug \xf0\x9d\x84\x9e", 9},  // a wide emoji; a narrow symbol
  };
  PortListing listing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ListedPort port;
    // Numbers 1 to 6 keep each COM name four characters long, which the fixed offset of 6 below
    // relies on.
    port.comNames.push_back({unsigned(i + 1), false});
    port.description = names[i].first;
    port.state = PortState::Present;
    listing.ports.push_back(port);
  }
  const std::string text = portListText(listing);
  std::size_t at = 0;
  // Takes one line per port in the order they were added. That holds because these ports have no
  // bus, driver or USB details, which would add lines of their own.
  for (const auto& [name, columns] : names) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // "COMn  " then the name, padded to the widest (29 columns), two blanks, the state.
    const std::size_t nameAt = line.find(name);
    // An ASSERT, since the next check counts from nameAt: four characters of COM name and two
    // blanks put the name at 6.
    ASSERT_EQ(nameAt, 6u) << line;
    // The padding makes up the difference to the widest name, plus the two blanks: for the
    // 19-column name, 29 - 19 + 2 = 12 blanks.
    EXPECT_EQ(
        line.substr(nameAt + name.size()),
        std::string(29 - columns + 2, ' ') + "present (not opened to check whether it is free)")
        << line;
  }
}

TEST(PortListText, ControlCharactersAreWrittenAsEscapes) {
  // A device's strings, and what a QAVEL_COMn names, are anyone's bytes.
  PortListing listing;
  // Escape, newline and the lone byte 9b, a control character in Latin-1, sit in three different
  // fields, so each field's way into the text is tried. The serial number is printed twice, the
  // second time within the port argument, and must be escaped there as well.
  ListedPort port = usbPort(1, "ttyUSB0", "0403", "6001", "Evil\x1b[2J", "x\ny", "s\x9b", "d");
  // Written raw, the newline would break the port's line in two and the escape sequence would
  // colour the terminal. The path's column is sized by the escaped form.
  port.path = "/dev/x\n\x1b[31mred";
  listing.ports.push_back(port);
  const std::string text = portListText(listing);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text,
            "COM1  /dev/x\\n\\x1b[31mred  can be opened\n"
            "      USB 0403:6001, Evil\\x1b[2J x\\ny, serial number s\\x9b, driver d\n"
            "      as a port: usb:0403:6001:s\\x9b\n");
}

TEST(PortListText, NothingFoundSaysSo) {
  PortListing listing;
  // Placeholders are not ports: with only one of them the listing still counts as empty, and the
  // placeholder is mentioned after that.
  listing.placeholders = {"/dev/ttyS1"};
#ifdef _WIN32
  const std::string none = "no COM port found\n";
#else
  const std::string none = "no serial device found\n";
#endif
  EXPECT_EQ(portListText(listing),
            none + "not listed: /dev/ttyS1, a placeholder port with no UART behind it\n");
}

TEST(PortListJson, HoldsTheSameFactsAsUtf8WhateverTheDevicesSay) {
  PortListing listing = linuxListing();
  // The byte ff cannot occur in UTF-8, and JSON text must be UTF-8, so the writer has to replace
  // it: the test expects U+FFFD, the bytes ef bf bd, in its place and the rest of the name intact.
  listing.ports[2].product = "USB \xff Serial";  // no UTF-8
  // Being const, document gains no member when [] names a missing one; the element has to exist.
  // So the number of ports is asserted before they are picked by index.
  const nlohmann::json document = nlohmann::json::parse(portListJson(listing));
  ASSERT_EQ(document["ports"].size(), 5u);
  const nlohmann::json& ftdi = document["ports"][1];
  // Compared as parsed values, so spacing and member order do not matter. mapped_to is null for
  // the name that comes from the devices' order.
  EXPECT_EQ(ftdi["com_names"],
            nlohmann::json::parse(
                R"([{"name": "COM2", "mapped_to": null}, {"name": "COM12", "mapped_to":
                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}])"));
  EXPECT_EQ(ftdi["usb"]["vendor_id"], "0403");
  EXPECT_EQ(ftdi["usb"]["serial_number"], "A50285BI");
  EXPECT_EQ(ftdi["port_argument"], "usb:0403:6001:A50285BI");
  EXPECT_EQ(ftdi["state"], "cannot_be_opened");
  EXPECT_EQ(ftdi["held_by"], 4242);
  EXPECT_EQ(document["ports"][2]["usb"]["product"], "USB \xef\xbf\xbd Serial");
  EXPECT_EQ(document["ports"][2]["usb"]["manufacturer"], nullptr);
  // The pty is no USB device, so the whole usb member is null, whereas ttyUSB1 above keeps the
  // object with a null inside it.
  EXPECT_EQ(document["ports"][3]["usb"], nullptr);
  EXPECT_EQ(document["ports"][4]["com_names"], nlohmann::json::array());
  // The JSON gives the mapping's full variable name, made from the number 7, and keeps the order
  // of listing.mappings.
  EXPECT_EQ(document["mappings"][0],
            nlohmann::json::parse(R"({"variable": "QAVEL_COM7", "value": "/dev/pts/3"})"));
  EXPECT_EQ(document["placeholders"].size(), 3u);
}

}  // namespace
