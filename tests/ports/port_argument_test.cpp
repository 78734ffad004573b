#include "ports/port_argument.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "serial/serial_link.h"

namespace {

TEST(PortArgument, ComNumbers) {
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

}  // namespace
