#include "ports/port_argument.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ports/port_report.h"
#include "serial/serial_link.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/fake_device_tree.h"

namespace {

TEST(PortArgument, ComNumbers) {
  // A number of 0 means that the text is no COM name; paths, signs, leading zeros and spaces all
  // end there.
  const struct {
    const char* text;
    unsigned number;
  } cases[] = {
      {"COM1", 1},   {"com8", 8},  {"Com12", 12}, {"COM255", 255}, {"COM256", 0},
      {"COM0", 0},   {"COM01", 0}, {"COM", 0},    {"COM1x", 0},    {"LPT1", 0},
      {"/dev/x", 0}, {"", 0},      {" COM1", 0},  {"COM-1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(comNumberOf(c.text), c.number) << c.text;
  EXPECT_EQ(comNumberOf(nullptr), 0u);
}

TEST(PortArgument, ComNamesOpenAsThemselves) {
  EXPECT_EQ(linkNameForPort("COM3"), "COM3");
  // The link name is written anew in upper case, not copied from the argument.
  EXPECT_EQ(linkNameForPort("com3"), "COM3");
  EXPECT_EQ(linkNameForPort("COM12"), "COM12");  // on Windows "\\.\COM12"
  EXPECT_EQ(linkNameForPort("COM0"), "");
  EXPECT_EQ(linkNameForPort("ttyUSB0"), "");
  EXPECT_EQ(linkNameForPort(nullptr), "");
}

// A path longer than a link's ten-character name still reaches its device.
TEST(PortArgument, ADevicePathLongerThanALinkNameIsOpened) {
  int master = -1, slave = -1;
  char path[128];
  ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
  // path + 5 skips "/dev/": from /dev/pts/3 this makes /dev/../dev/pts/3, which is 17 characters
  // long and still leads to the same device.
  const std::string longPath = std::string("/dev/../dev/") + (path + 5);  // /dev/../dev/pts/N
  ASSERT_GT(longPath.size(), 10u);
  const std::string name = linkNameForPort(longPath.c_str());
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 10u);
  SerialLink link;
  EXPECT_EQ(link.open(name.c_str(), 115200, 0, 8), kLinkOk);
  link.requestStop();
  ::close(slave);
  ::close(master);
}

// The FTDI adapters and the CP2102 of the made-up tree on ptys, so that an open really happens.
class UsbPorts : public ::testing::Test {
 protected:
  UsbPorts()
      : tree({{"ttyUSB0", first.path()}, {"ttyUSB1", second.path()}, {"ttyUSB3", third.path()}}) {
    ::unsetenv("QAVEL_COM255");
  }
  ~UsbPorts() override { ::unsetenv("QAVEL_COM255"); }

  // Where QAVEL_COM255 leads now, within the tree.
  std::string com255() const {
    // The root of the tree differs from run to run, so it is cut off to leave a fixed text such as
    // /dev/ttyUSB0.
    const char* value = std::getenv("QAVEL_COM255");
    if (value == nullptr) return "(unset)";
    const std::string path = value;
    return path.compare(0, tree.root().size(), tree.root()) == 0 ? path.substr(tree.root().size())
                                                                 : path;
  }

  // Gives the USB device at port (1-1, 1-2, ...) of the tree's hub another identity, as if
  // another adapter were plugged in there.
  void plug(const std::string& port, const char* vendor, const char* product, const char* serial) {
    // The port is the digit after "1-": "2" leads to the folder usb1/1-2, the device behind
    // ttyUSB1. The ids and the serial number change, while the tty keeps its name and its pty.
    const std::string folder =
        tree.root() + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + port + "/";
    std::ofstream(folder + "idVendor") << vendor << "\n";
    std::ofstream(folder + "idProduct") << product << "\n";
    std::ofstream(folder + "serial") << serial << "\n";
  }

  // The ptys must be declared before the tree: members are built in this order, and the tree's
  // constructor is given their paths.
  serial_test::PtyPair first, second, third;
  FakeDeviceTree tree;
};

TEST_F(UsbPorts, AnIdentityIsReadAsGivenAndLookedUpOnlyAtTheOpen) {
  ASSERT_TRUE(tree.made());
  std::string shown, link;
  // The prefix and the serial number are in another case than in the tree (A50285BI), so the
  // lookup further down also shows that case does not matter.
  ASSERT_TRUE(readPortArgument("USB:0403:6001:a50285bi", shown, link));
  EXPECT_EQ(shown, "USB:0403:6001:a50285bi");  // the caption names it as given
  EXPECT_EQ(link, "USB:0403:6001:a50285bi");
  EXPECT_EQ(com255(), "(unset)") << "looked up at the reading";
  const PortTarget target = portTargetNow(link);
  EXPECT_EQ(target.link, "COM255");
  EXPECT_EQ(target.problem, "");
  EXPECT_EQ(com255(), "/dev/ttyUSB0");
  // The open really happens, on the adapter's pty.
  SerialLink serial;
  ASSERT_EQ(serial.open(target.link.c_str(), 115200, 0, 8), kLinkOk);
  termios settings{};
  // On Linux the master end reports the settings of its slave, so B115200 here proves that the
  // open reached this adapter's pty.
  ASSERT_EQ(::tcgetattr(first.master(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), speed_t(B115200));
  serial.requestStop();
}

TEST_F(UsbPorts, AnIdentityIsLookedUpAgainAtEachOpen) {
  ASSERT_TRUE(tree.made());
  EXPECT_EQ(portTargetNow("usb:10c4:ea60").link, "COM255");
  EXPECT_EQ(com255(), "/dev/ttyUSB1");
  // The CP2102 unplugged, and an FTDI adapter in its place: the same identity is not there
  // any more, and the new one is found where it is.
  plug("2", "0403", "6001", "FTNEW123");
  const PortTarget gone = portTargetNow("usb:10c4:ea60");
  EXPECT_EQ(gone.link, "");
  // rfind from position 0 can match at the start alone, so this asks whether the message begins
  // with the text.
  EXPECT_EQ(gone.problem.rfind("no USB serial device has that identity (present: ", 0), 0u)
      << gone.problem;
  EXPECT_NE(gone.problem.find("usb:0403:6001:FTNEW123 at " + tree.root() + "/dev/ttyUSB1"),
            std::string::npos)
      << gone.problem;
  // This call does the same lookup as portTargetNow and moves the variable too, but returns the
  // link name without a reason on failure.
  EXPECT_EQ(linkNameForPort("usb:0403:6001:FTNEW123"), "COM255");
  EXPECT_EQ(com255(), "/dev/ttyUSB1");
  SerialLink serial;
  EXPECT_EQ(serial.open("COM255", 115200, 0, 8), kLinkOk);  // the second pty
  termios settings{};
  ASSERT_EQ(::tcgetattr(second.master(), &settings), 0);
  EXPECT_EQ(::cfgetospeed(&settings), speed_t(B115200));
  serial.requestStop();
}

TEST_F(UsbPorts, NoneOrSeveralWithTheIdentityAreSaidInOneLineWithTheCandidates) {
  ASSERT_TRUE(tree.made());
  const std::string dev = tree.root() + "/dev/";
  // Without a serial number the identity fits both FTDI adapters, and neither is picked for the
  // user.
  const PortTarget several = portTargetNow("usb:0403:6001");
  EXPECT_EQ(several.link, "");
  EXPECT_EQ(noTargetMessage("usb:0403:6001", several.problem),
            "cannot open usb:0403:6001: 2 USB serial devices have that identity: "
            "usb:0403:6001:A50285BI at " +
                dev + "ttyUSB0, usb:0403:6001:AB0LX3QZ at " + dev +
                "ttyUSB3; name one of them, by its serial number");
  // The candidates are the USB devices alone, so ttyS0 and ttyAMA0 are not listed. ttyUSB2 has no
  // serial number, and its identity ends after the product id.
  const PortTarget none = portTargetNow("usb:dead:beef");
  EXPECT_EQ(none.link, "");
  EXPECT_EQ(none.problem,
            "no USB serial device has that identity (present: usb:0403:6001:A50285BI at " + dev +
                "ttyUSB0, usb:10c4:ea60:0001 at " + dev + "ttyUSB1, usb:1a86:7523 at " + dev +
                "ttyUSB2, usb:0403:6001:AB0LX3QZ at " + dev +
                "ttyUSB3, usb:2341:0043:75335313437351E0D1A1 at " + dev +
                "ttyACM0); plug it in, or name one of those");
  EXPECT_EQ(linkNameForPort("usb:dead:beef"), "");
  // Neither the ambiguous identity nor the absent one has touched the variable.
  EXPECT_EQ(com255(), "(unset)");
}

}  // namespace
