// The list of ports: each COM name's device and whether it would open, told without opening any.
#include "ports/port_listing.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
    case PortState::NoDevice:
      return "none";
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
  const std::string byRoot = [] {
    std::string states;
    for (const ListedPort& port : listPorts()) {
      states += port.name + " " + port.device + " " + stateOf(port) + "\n";
    }
    return states;
  }();
  const std::string byUser = platform_test::textAsOrdinaryUser([] {
    std::string states;
    for (const ListedPort& port : listPorts()) states += stateOf(port) + "\n";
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

}  // namespace
