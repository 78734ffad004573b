// A port is given back as it was found when its handle is closed: the line settings it had
// before the open, and no exclusivity left, so that an ordinary user can open it again while
// another program (here the test) still holds the tty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/win32_api.h"
#include "tests/platform/ordinary_user.h"
#include "tests/serial/pty_pair.h"

namespace {

using serial_test::PtyPair;

HANDLE openPort(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The settings a program other than ours left on the tty: nothing like the raw 8N1 line.
termios foundSettings(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CSTOPB;
  t.c_lflag |= ICANON | ECHO;
  t.c_iflag |= ICRNL | IXON;
  t.c_cc[VMIN] = 4;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  EXPECT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_EQ(::tcgetattr(fd, &t), 0);  // as the tty took them
  return t;
}

void expectSameSettings(const termios& got, const termios& expected) {
  EXPECT_EQ(got.c_iflag, expected.c_iflag);
  EXPECT_EQ(got.c_oflag, expected.c_oflag);
  EXPECT_EQ(got.c_cflag, expected.c_cflag);
  EXPECT_EQ(got.c_lflag, expected.c_lflag);
  EXPECT_EQ(::cfgetospeed(&got), ::cfgetospeed(&expected));
  EXPECT_EQ(got.c_cc[VMIN], expected.c_cc[VMIN]);
}

bool isExclusive(int fd) {
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  return exclusive != 0;
}

// 0 when an ordinary user can open the tty, else the errno of the open.
int ordinaryUserOpen(const std::string& path) {
  ::chmod(path.c_str(), 0666);  // permission is not what this asks about
  return platform_test::asOrdinaryUser([&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? 0 : errno;
  });
}

// Opens the port and sets the link's line up, as SerialLink::open does.
HANDLE openAndSetUp(const PtyPair& pty) {
  HANDLE port = openPort(pty.path());
  EXPECT_NE(port, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.fBinary = 1;
  dcb.ByteSize = 8;
  EXPECT_TRUE(SetCommState(port, &dcb));
  return port;
}

TEST(PortGivenBack, CloseRestoresTheSettingsAndClearsExclusivity) {
  PtyPair pty(true);  // the test holds the tty too, as a second program would
  const termios before = foundSettings(pty.slave());
  HANDLE port = openAndSetUp(pty);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(isExclusive(pty.slave()));
  EXPECT_EQ(ordinaryUserOpen(pty.path()), EBUSY);  // while the port is open

  ASSERT_TRUE(CloseHandle(port));
  EXPECT_FALSE(isExclusive(pty.slave()));
  EXPECT_EQ(ordinaryUserOpen(pty.path()), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  expectSameSettings(after, before);
}

TEST(PortGivenBack, ExclusivityThatWasThereStays) {
  PtyPair pty(true);
  ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);  // set by the other program (root may pass it)
  if (::geteuid() != 0) {
    // An ordinary user does not get in at all: the port is in use.
    EXPECT_EQ(openPort(pty.path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    return;
  }
  HANDLE port = openAndSetUp(pty);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(port));
  EXPECT_TRUE(isExclusive(pty.slave()));
}

TEST(PortGivenBack, AlsoAfterAHangUpWhereTheTtyLivesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a hang-up of a live tty (TIOCVHANGUP) needs root";
  PtyPair pty(true);
  const termios before = foundSettings(pty.slave());
  HANDLE port = openAndSetUp(pty);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  OVERLAPPED read{};
  read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port, &byte, 1, &count, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  // The line drops: every descriptor of the tty is hung up, the tty itself stays.
  ASSERT_EQ(::ioctl(pty.slave(), TIOCVHANGUP), 0);
  ASSERT_EQ(WaitForSingleObject(read.hEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(port, &read, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  ASSERT_TRUE(CloseHandle(port));
  CloseHandle(read.hEvent);

  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(isExclusive(fd));
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  expectSameSettings(after, before);
  ::close(fd);
  EXPECT_EQ(ordinaryUserOpen(pty.path()), 0);
}

}  // namespace
