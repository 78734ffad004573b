// What a port's path names, told by the device's identity; and that an open refuses, without
// opening it, every terminal of the user's and everything else that is no serial device.
#include "platform/device_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "serial/win32_api.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/console_port.h"

namespace {

using qavel::posix::DeviceKind;
using qavel::posix::deviceKind;
using serial_test::PtyPair;

HANDLE openPort(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

bool exists(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

class DeviceKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qavel-kinds-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { std::system(("rm -rf " + folder).c_str()); }
  std::string folder;
};

TEST_F(DeviceKinds, AreToldByTheDeviceNotByItsName) {
  PtyPair pty;
  std::ofstream(folder + "/file") << "x\n";
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", folder.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  // Links to them, and names under which nobody would look for them, count the same.
  ASSERT_EQ(::symlink("/dev/tty", (folder + "/ttyUSB0").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/ptmx", (folder + "/ttyACM0").c_str()), 0);
  ASSERT_EQ(::symlink(pty.path().c_str(), (folder + "/by-id-port0").c_str()), 0);
  const struct {
    std::string path;
    DeviceKind kind;
  } cases[] = {
      {"/dev/tty", DeviceKind::TerminalAlias},
      {folder + "/ttyUSB0", DeviceKind::TerminalAlias},
      {"/dev/ptmx", DeviceKind::PtyMultiplexer},
      {folder + "/ttyACM0", DeviceKind::PtyMultiplexer},
      {"/dev/pts/ptmx", DeviceKind::PtyMultiplexer},
      {"/dev/console", DeviceKind::Console},
      {"/dev/tty0", DeviceKind::VirtualConsole},
      {"/dev/tty1", DeviceKind::VirtualConsole},
      {"/dev/null", DeviceKind::OtherDevice},
      {"/tmp", DeviceKind::Folder},
      {folder + "/file", DeviceKind::File},
      {folder + "/fifo", DeviceKind::Fifo},
      {folder + "/socket", DeviceKind::Socket},
      {folder + "/missing", DeviceKind::Missing},
      {pty.path(), DeviceKind::MaybeSerial},
      {folder + "/by-id-port0", DeviceKind::MaybeSerial},
  };
  for (const auto& c : cases) {
    if (c.path.compare(0, 5, "/dev/") == 0 && !exists(c.path.c_str())) continue;
    EXPECT_EQ(int(deviceKind(c.path)), int(c.kind)) << c.path;
  }
}

// In a container /dev/console is no 5:1 node but a pty mounted there, the terminal of whoever
// attached to the container: it is the console all the same, by that name and by any link to it.
TEST_F(DeviceKinds, TheConsoleIsWhatIsAtDevConsoleWhateverDeviceThatIs) {
  PtyPair console;
  termios before{};
  ASSERT_EQ(::tcgetattr(console.master(), &before), 0);
  const std::string link = folder + "/ttyUSB0";
  ASSERT_EQ(::symlink("/dev/console", link.c_str()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // A mount namespace of the child's own: the system's /dev/console is left alone.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(console.path().c_str(), "/dev/console", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(100);
    }
    int wrong = 0;
    if (deviceKind("/dev/console") != DeviceKind::Console) wrong |= 1;
    if (deviceKind(link) != DeviceKind::Console) wrong |= 2;
    if (openPort("/dev/console") != INVALID_HANDLE_VALUE) wrong |= 4;
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot mount a pty at /dev/console here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: by its name, 2: by a link, 4: opened";
  termios after{};
  ASSERT_EQ(::tcgetattr(console.master(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the console's settings changed";
}

// A serial port the system console is on (console=ttyS0, as on servers and in virtual machines)
// is no free port: the kernel writes there, and a login may wait on it reading what arrives.
// Refused without being opened, which would set the console's line raw at another speed.
TEST(ConsolePort, IsRefusedWithoutBeingOpened) {
  const std::string port = serial_test::consolePortPath();
  if (port.empty() || !exists(port.c_str())) GTEST_SKIP() << "the console is on no serial port";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, port.c_str(), IN_OPEN), 0);
  EXPECT_EQ(deviceKind(port), DeviceKind::ConsolePort) << port;
  EXPECT_EQ(openPort(port.c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << port << " was opened";
  ::close(watch);
}

// Runs step in a child process that has the pty at slavePath as its controlling terminal (a
// session of its own, the pty taken as a session leader takes its first terminal), and returns
// step's result, 0 to 255; -1 when that could not be set up or the child did not end normally.
template <class Step>
int withControllingTerminal(const std::string& slavePath, Step step) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(255);
    const int fd = ::open(slavePath.c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(255);
    ::close(fd);
    ::_exit(step() & 0xff);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(OwnTerminal, IsTheControllingTerminalOrOneOnTheStandardStreams) {
  PtyPair own, other;
  // By its /dev/pts/N name, and through /dev/tty; another pty stays a port (the simulator's).
  EXPECT_EQ(withControllingTerminal(
                own.path(),
                [&] {
                  return (deviceKind(own.path()) == DeviceKind::OwnTerminal ? 0 : 1) +
                         (deviceKind(other.path()) == DeviceKind::MaybeSerial ? 0 : 2);
                }),
            0);
  // Standard error on a pty, the process having no controlling terminal (setsid gives none).
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int fd = ::open(own.path().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(2);
    ::_exit(deviceKind(own.path()) == DeviceKind::OwnTerminal ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "on standard error";
  EXPECT_EQ(deviceKind(own.path()), DeviceKind::MaybeSerial) << "in the test's own process";
}

TEST(CreateFileA, RefusesTheUsersOwnTerminalWithoutOpeningOrChangingIt) {
  PtyPair own;
  termios before{};
  ASSERT_EQ(::tcgetattr(own.master(), &before), 0);
  const std::string link = "/tmp/qavel-own-terminal-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(own.path().c_str(), link.c_str()), 0);
  const int seen = withControllingTerminal(own.path(), [&] {
    const int watch = ::inotify_init1(IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, own.path().c_str(), IN_OPEN) < 0) return 100;
    int refused = 0;
    for (const std::string& name : {own.path(), link, std::string("/dev/tty")}) {
      SetLastError(0);
      HANDLE port = openPort(name.c_str());
      if (port == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) ++refused;
      if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    char events[1024];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    return refused + (opened ? 10 : 0);
  });
  ::unlink(link.c_str());
  EXPECT_EQ(seen, 3) << "3 refused; 10 more when the terminal was opened";
  termios after{};
  ASSERT_EQ(::tcgetattr(own.master(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0) << "the terminal's settings changed";
}

TEST(CreateFileA, RefusesConsolesAndTheMultiplexer) {
  for (const char* name : {"/dev/ptmx", "/dev/console", "/dev/tty0", "/dev/tty"}) {
    if (!exists(name)) continue;
    SetLastError(0);
    HANDLE port = openPort(name);
    EXPECT_EQ(port, INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    EXPECT_NE(qavel::posix::notASerialDevice(name), nullptr) << name;
  }
}

}  // namespace
