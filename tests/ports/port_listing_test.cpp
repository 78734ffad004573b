// The list of ports: each COM name's device and whether it would open, told without opening any.
#include "ports/port_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/ordinary_user.h"
#include "tests/ports/port_holder.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/fake_device_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using serial_test::PortHolder;
using serial_test::PtyPair;

std::string lockPathOf(const PtyPair& pty) {
  std::string path = "/run/lock/LCK.." + pty.path().substr(std::string("/dev/").size());
  path[path.rfind('/')] = '_';
  return path;
}

// COM1-COM8 mapped to the given devices for as long as it lives.
class AllEightMapped {
 public:
  explicit AllEightMapped(const std::vector<std::string>& devices) {
    for (unsigned n = 1; n <= 8; ++n) {
      const std::string variable = "QAVEL_COM" + std::to_string(n);
      ::setenv(variable.c_str(), devices.at(n - 1).c_str(), 1);
    }
  }
  ~AllEightMapped() {
    for (unsigned n = 1; n <= 8; ++n) ::unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());
  }
};

// Whether anything has opened path since the watch began (inotify reports every open of it).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(fd_ >= 0 ? ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) : -1) {}
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return watch_ >= 0; }
  bool opened() const {
    alignas(inotify_event) char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
  int watch_;
};

std::string stateOf(const ListedPort& port) {
  switch (port.state) {
    case PortState::Opens:
      return "opens";
    case PortState::Refused:
      return "refused " + std::to_string(port.error);
    case PortState::Present:
      return "present";
  }
  return "?";
}

TEST(ListPorts, TellsEachPortsStateWithoutOpeningIt) {
  // A program reading a free port, with bytes it has not read yet and line settings of its own:
  // a listing must leave both as they are (an open empties the buffers, and on a real port
  // raises DTR, which resets many boards).
  PtyPair reading(true);
  termios own{};
  ASSERT_EQ(::tcgetattr(reading.slave(), &own), 0);
  ::cfmakeraw(&own);
  ::cfsetspeed(&own, B9600);
  own.c_cflag |= CSTOPB;
  ASSERT_EQ(::tcsetattr(reading.slave(), TCSANOW, &own), 0);
  const std::vector<std::uint8_t> unread = serial_test::stream(0, 38);
  reading.send(unread);
  ASSERT_TRUE(serial_test::waitUntil([&] { return reading.pendingTowardsPort() == 38; }));

  PtyPair flocked, locked, lockedAway, permission;
  PortHolder flockHolder(flocked.path(), PortHolder::Hold::Flock);
  std::ofstream(lockPathOf(locked)) << "      " << ::getppid() << "\n";
  ASSERT_EQ(::mkdir(lockPathOf(lockedAway).c_str(), 0755), 0);  // its lock cannot be checked
  for (const PtyPair* pty : {&reading, &flocked, &locked, &lockedAway}) {
    ASSERT_EQ(::chmod(pty->path().c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(permission.path().c_str(), 0600), 0);  // its owner's only
  const AllEightMapped mapped({reading.path(), flocked.path(), locked.path(), lockedAway.path(),
                               permission.path(), "/dev/ttyUSB-qavel-missing", "/dev/tty", "/tmp"});
  std::vector<std::unique_ptr<OpenWatch>> watches;
  for (const PtyPair* pty : {&reading, &flocked, &locked, &lockedAway, &permission}) {
    watches.push_back(std::make_unique<OpenWatch>(pty->path()));
    ASSERT_TRUE(watches.back()->watching());
  }
  // The ports COM names reach (the computer's own devices are listed too, without one).
  const std::string byRoot = [] {
    std::string states;
    for (const ListedPort& port : listPorts().ports) {
      if (port.comNames.empty()) continue;
      states += "COM" + std::to_string(port.comNames[0].number) + " " + port.path + " " +
                stateOf(port) + "\n";
    }
    return states;
  }();
  const std::string byUser = platform_test::textAsOrdinaryUser([] {
    std::string states;
    for (const ListedPort& port : listPorts().ports) {
      if (!port.comNames.empty()) states += stateOf(port) + "\n";
    }
    return states;
  });
  ::unlink(lockPathOf(locked).c_str());
  ::rmdir(lockPathOf(lockedAway).c_str());

  for (const auto& watch : watches) EXPECT_FALSE(watch->opened()) << "a device was opened";
  int pending = 0;
  EXPECT_EQ(::ioctl(reading.slave(), FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 38) << "bytes of the reading program lost";
  termios after{};
  ASSERT_EQ(::tcgetattr(reading.slave(), &after), 0);
  EXPECT_EQ(std::memcmp(&after, &own, sizeof own), 0) << "the reading program's settings changed";

  const std::string busy = "refused " + std::to_string(ERROR_SHARING_VIOLATION);
  const std::string absent = "refused " + std::to_string(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(byRoot, "COM1 " + reading.path() + " opens\n" +  //
                        "COM2 " + flocked.path() + " " + busy + "\n" + "COM3 " + locked.path() +
                        " " + busy + "\n" + "COM4 " + lockedAway.path() + " opens\n" +  //
                        "COM5 " + permission.path() + " opens\n" +
                        "COM6 /dev/ttyUSB-qavel-missing " + absent + "\n" + "COM7 /dev/tty " +
                        absent + "\n" +  //
                        "COM8 /tmp " + absent + "\n");
  if (::geteuid() == 0) {  // else the test's user owns COM5's pty and may open it
    EXPECT_EQ(byUser, "opens\n" + busy + "\n" + busy + "\n" + "opens\n" + "refused " +
                          std::to_string(ERROR_ACCESS_DENIED) + "\n" + absent + "\n" + absent +
                          "\n" + absent + "\n");
  }
}

// Every device of the made-up tree, with the COM names that reach it by the devices' order and
// by QAVEL_COMn, and who holds it.
TEST(ListPorts, ListsEveryDeviceWithItsComNamesAndWhoHoldsIt) {
  PtyPair free, held, mapped;
  PortHolder holder(held.path(), PortHolder::Hold::Flock);
  const FakeDeviceTree tree({{"ttyUSB0", free.path()}, {"ttyUSB1", held.path()}});
  ASSERT_TRUE(tree.made());
  for (unsigned n = 1; n <= 8; ++n) ::unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());
  ::setenv("QAVEL_COM3",
           (tree.root() + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").c_str(),
           1);
  ::setenv("QAVEL_COM7", mapped.path().c_str(), 1);
  ::setenv("QAVEL_COM8", (tree.root() + "/dev/ttyS1").c_str(), 1);  // a placeholder
  const PortListing listing = listPorts();
  for (unsigned n : {3, 7, 8}) ::unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());

  std::vector<std::string> got;
  for (const ListedPort& port : listing.ports) {
    std::string text;
    for (const ComName& name : port.comNames) {
      text += "COM" + std::to_string(name.number) + (name.mapped ? "* " : " ");
    }
    text += port.path.compare(0, tree.root().size(), tree.root()) == 0
                ? port.path.substr(tree.root().size())
            : port.path == mapped.path() ? "pty"
                                         : port.path;
    if (port.usb) text += " " + port.vendorId + ":" + port.productId;
    text += " " + stateOf(port);
    if (port.holder != 0) text += port.holder == DWORD(holder.pid()) ? " by the holder" : " by ?";
    got.push_back(text);
  }
  const std::string file = "refused " + std::to_string(ERROR_FILE_NOT_FOUND);  // empty files
  const std::string busy = "refused " + std::to_string(ERROR_SHARING_VIOLATION);
  const std::vector<std::string> wanted = {
      "COM1 /dev/ttyS0 " + file,
      // COM2 by the order, and COM3 by a stable name that leads to it.
      "COM2 COM3* /dev/ttyUSB0 0403:6001 opens",
      "COM4 /dev/ttyUSB2 1a86:7523 " + file,
      "COM5 /dev/ttyUSB3 0403:6001 " + file,
      "COM6 /dev/ttyACM0 2341:0043 " + file,
      "COM7* pty opens",
      "COM8* /dev/ttyS1 " + file,
      // COM3 would be it, but QAVEL_COM3 maps another; listed all the same.
      "/dev/ttyUSB1 10c4:ea60 " + busy + " by the holder",
      "/dev/ttyAMA0 " + file,
  };
  EXPECT_EQ(got, wanted);
  ASSERT_EQ(listing.placeholders.size(), 1u);
  EXPECT_EQ(listing.placeholders[0], tree.root() + "/dev/ttyS1");
  ASSERT_EQ(listing.mappings.size(), 3u);
  EXPECT_EQ(listing.mappings[1].number, 7u);
  EXPECT_EQ(listing.mappings[1].value, mapped.path());
}

// A built-in port that sysfs says nothing of (a /dev with a ttyS node the tree has no entry for):
// whether it has a UART shows only to an open, which a listing must not make.
TEST(ListPorts, OpensNoBuiltInPortToAskWhetherItHasAUart) {
  PtyPair silent;
  const FakeDeviceTree tree;
  ASSERT_TRUE(tree.made());
  const std::string node = tree.root() + "/dev/ttyS2";
  ASSERT_EQ(::symlink(silent.path().c_str(), node.c_str()), 0);
  for (unsigned n = 1; n <= 8; ++n) ::unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());
  const OpenWatch watch(silent.path());
  ASSERT_TRUE(watch.watching());
  const PortListing listing = listPorts();
  EXPECT_FALSE(watch.opened()) << "the listing opened " << node;
  bool listed = false;
  for (const ListedPort& port : listing.ports) listed = listed || port.path == node;
  EXPECT_TRUE(listed) << "a ttyS node sysfs is silent about may have a UART";
}

// access(2) does not look at a mount's nodev, which refuses every open of a device there.
TEST(ListPorts, ADeviceOnAFileSystemMountedNodevWouldNotOpen) {
  PtyPair pty;
  struct stat info {};
  ASSERT_EQ(::stat(pty.path().c_str(), &info), 0);
  const TempDir folder;
  const std::string mountPoint = folder.path.string();
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NODEV, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string node = mountPoint + "/tty";
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, info.st_rdev), 0);
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int openError = errno;
  if (fd >= 0) ::close(fd);
  ::setenv("QAVEL_COM1", node.c_str(), 1);
  std::string state;
  for (const ListedPort& port : listPorts().ports) {
    if (port.path == node) state = stateOf(port);
  }
  ::unsetenv("QAVEL_COM1");
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  ASSERT_EQ(fd, -1);
  ASSERT_EQ(openError, EACCES);
  EXPECT_EQ(state, "refused " + std::to_string(ERROR_ACCESS_DENIED));
}

}  // namespace
