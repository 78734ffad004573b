// How COMn names find their devices on Linux.
#include "platform/port_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using qavel::posix::comPortNumber;
using qavel::posix::listSerialDevices;
using qavel::posix::resolvePortName;

// A number of 0 means that the text is not a COM name at all.
struct NumberCase {
  const char* name;
  unsigned number;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase; without it a case would be printed as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ComNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ComNumberTest, ReadsTheNumberOfComNamesOnly) {
  EXPECT_EQ(comPortNumber(GetParam().name), GetParam().number) << GetParam().name;
}

// With its escapes read, the fifth name is \\.\COM10, a prefix that is accepted. Numbers run from
// 1 to 255 with no leading zero, so COM256 and COM01 both give 0, as does a space before the name
// or a letter after the number.
INSTANTIATE_TEST_SUITE_P(Names, ComNumberTest,
                         ::testing::Values(NumberCase{"COM1", 1}, NumberCase{"COM8", 8},
                                           NumberCase{"com3", 3}, NumberCase{"CoM12", 12},
                                           NumberCase{"\\\\.\\COM10", 10},
                                           NumberCase{"COM255", 255}, NumberCase{"COM256", 0},
                                           NumberCase{"COM0", 0}, NumberCase{"COM01", 0},
                                           NumberCase{"COM", 0}, NumberCase{"COM1x", 0},
                                           NumberCase{"COMx", 0}, NumberCase{"LPT1", 0},
                                           NumberCase{" COM1", 0}, NumberCase{"", 0}));

// A made-up /dev and /sys/class/tty.
class FakeDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so the template must be a writable array
    // and not a pointer to a literal.
    char templ[] = "/tmp/qavel-ports-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root = templ;
    dev = root + "/dev";
    sys = root + "/sys";
    ::mkdir(dev.c_str(), 0700);
    ::mkdir(sys.c_str(), 0700);
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

  // An empty regular file is enough, as the listing goes by the names in the folder and does not
  // ask for a real character device.
  void node(const std::string& name) { std::ofstream(dev + "/" + name) << ""; }
  void uart(const std::string& name, int type) {
    ::mkdir((sys + "/" + name).c_str(), 0700);
    std::ofstream(sys + "/" + name + "/type") << type << "\n";
  }

  std::string root, dev, sys;
};

TEST_F(FakeDevices, ListsPortsWithAUartThenUsbThenAcmEachInNumberOrder) {
  // ttyS10 would come before ttyS2 if the names were compared as text. Names with no number after
  // the prefix (ttyS, ttySX, ttyACM) and the virtual ones must drop out.
  for (const char* name : {"ttyACM0", "ttyUSB1", "ttyS10", "ttyS2", "ttyS1", "ttyS0", "ttyUSB0",
                           "ttyS", "ttySX", "tty0", "ttyACM", "console"}) {
    node(name);
  }
  uart("ttyS0", 4);
  uart("ttyS1", 0);  // a phantom port: no UART behind it
  uart("ttyS2", 4);
  uart("ttyS10", 16);
  const std::vector<std::string> expected = {dev + "/ttyS0",   dev + "/ttyS2",   dev + "/ttyS10",
                                             dev + "/ttyUSB0", dev + "/ttyUSB1", dev + "/ttyACM0"};
  EXPECT_EQ(listSerialDevices(dev, sys), expected);

  ::unsetenv("QAVEL_COM2");
  ::unsetenv("QAVEL_COM7");
  // COMn is the nth entry of the list above, counted from 1. With the phantom ttyS1 left out, COM2
  // is ttyS2, and COM7 runs past the six entries and gives an empty string.
  EXPECT_EQ(resolvePortName("COM2", dev, sys), dev + "/ttyS2");
  EXPECT_EQ(resolvePortName("COM4", dev, sys), dev + "/ttyUSB0");
  EXPECT_EQ(resolvePortName("com6", dev, sys), dev + "/ttyACM0");
  EXPECT_EQ(resolvePortName("COM7", dev, sys), "");

  // A phantom port named outright (QAVEL_COMn) is told from sysfs alone, without an open.
  EXPECT_TRUE(qavel::posix::hasNoUart(dev + "/ttyS1", sys));
  for (const char* name : {"ttyS0", "ttyS10", "ttyS3", "ttyUSB0"}) {  // ttyS3: sysfs says nothing
    EXPECT_FALSE(qavel::posix::hasNoUart(dev + "/" + name, sys)) << name;
  }
}

TEST_F(FakeDevices, VariableComesFirstAndAPathIsTakenAsItIs) {
  node("ttyUSB0");
  ::setenv("QAVEL_COM1", "/dev/serial/by-id/some-adapter", 1);
  EXPECT_EQ(resolvePortName("COM1", dev, sys), "/dev/serial/by-id/some-adapter");
  ::setenv("QAVEL_COM1", "", 1);  // empty: as if not set
  EXPECT_EQ(resolvePortName("COM1", dev, sys), dev + "/ttyUSB0");
  ::unsetenv("QAVEL_COM1");
  EXPECT_EQ(resolvePortName("/dev/pts/7", dev, sys), "/dev/pts/7");
  // The node exists, but a bare name is neither a COM name nor an absolute path, so it resolves to
  // nothing.
  EXPECT_EQ(resolvePortName("ttyUSB0", dev, sys), "");
  EXPECT_EQ(resolvePortName(nullptr, dev, sys), "");
}

}  // namespace
