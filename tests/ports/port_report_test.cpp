// The words for a port that did not open, over pseudo-terminals mapped to COM names.
#include "ports/port_report.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "tests/platform/ordinary_user.h"
#include "tests/ports/port_holder.h"
#include "tests/serial/pty_pair.h"
#include "tests/support/console_port.h"

namespace {

using serial_test::ComMapping;
using serial_test::PortHolder;
using serial_test::PtyPair;

TEST(PortDevice, IsThePathTheComNameStandsForOrNothing) {
  PtyPair pty;
  ComMapping com(pty);
  EXPECT_EQ(portDevice(com.name()), pty.path());
  ::unsetenv("QAVEL_COM249");
  EXPECT_EQ(portDevice("COM249"), "");
  EXPECT_EQ(portDevice(nullptr), "");
}

// Who meets the failure: whoever runs the tests, an ordinary user, or root (skipped when the
// tests do not run as root).
enum class Who { Tests, User, Root };

struct MessageCase {
  const char* name;
  const char* device;  // QAVEL_COM249's value: "" none, "pty" a pty
  DWORD error;
  const char* expected;         // %s: the pty's path
  const char* shown = nullptr;  // the name the user gave, when not COM249: "pty" the pty's path
  Who who = Who::Tests;
  const char* group = nullptr;  // the pty's group and mode, if not those it was made with
  mode_t mode = 0;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, NamesThePortTheDeviceAndTheReasonInOneLine) {
  const MessageCase& c = GetParam();
  if (c.who == Who::Root && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  PtyPair pty;
  const std::string device = std::string(c.device) == "pty" ? pty.path() : c.device;
  struct stat info {};
  if (device.compare(0, 5, "/dev/") == 0 && device != "/dev/ttyUSB99" &&
      ::stat(device.c_str(), &info) != 0) {
    GTEST_SKIP() << device << " is not on this system";
  }
  if (c.group != nullptr) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the pty to a group";
    const group* found = ::getgrnam(c.group);
    if (found == nullptr) GTEST_SKIP() << "no group " << c.group;
    ASSERT_EQ(::chown(device.c_str(), uid_t(-1), found->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
  }
  if (device.empty()) {
    ::unsetenv("QAVEL_COM249");
  } else {
    ::setenv("QAVEL_COM249", device.c_str(), 1);
  }
  char expected[512];
  std::snprintf(expected, sizeof expected, c.expected, pty.path().c_str());
  const std::string shown = c.shown == nullptr              ? ""
                            : std::string(c.shown) == "pty" ? pty.path()
                                                            : c.shown;
  const auto message = [&] {
    return openFailureMessage("COM249", c.error, c.shown ? shown.c_str() : nullptr);
  };
  EXPECT_EQ(c.who == Who::User ? platform_test::textAsOrdinaryUser(message) : message(), expected);
  ::unsetenv("QAVEL_COM249");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, MessageTest,
    ::testing::Values(
        MessageCase{"NoDeviceMapped", "", ERROR_FILE_NOT_FOUND,
                    "cannot open COM249: no serial device stands for it; set QAVEL_COM249 to the "
                    "device's path to map it, e.g. QAVEL_COM249=/dev/ttyUSB0"},
        MessageCase{"DeviceGone", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open COM249 (/dev/ttyUSB99): No such device; check that it is "
                    "plugged in"},
        // A serial device as Debian has it, root's and the dialout group's.
        MessageCase{"Permission", "pty", ERROR_ACCESS_DENIED,
                    "cannot open COM249 (%s): Permission denied; add yourself to the dialout "
                    "group: sudo adduser $USER dialout, then log out and in again",
                    nullptr, Who::User, "dialout", 0660},
        // The group that lets a user in is named, whatever it is.
        MessageCase{"PermissionOfAnotherGroup", "pty", ERROR_ACCESS_DENIED,
                    "cannot open COM249 (%s): Permission denied; add yourself to the uucp "
                    "group: sudo adduser $USER uucp, then log out and in again",
                    nullptr, Who::User, "uucp", 0660},
        // A device its group may not use (root's alone, as on some systems /dev/ttyS0 is):
        // joining that group would not help.
        MessageCase{"PermissionToItsOwnerAlone", "pty", ERROR_ACCESS_DENIED,
                    "cannot open COM249 (%s): Permission denied; only its owner, root, may open "
                    "it (mode 0600, group tty): have root give the dialout group read and write "
                    "to it (chgrp dialout, chmod g+rw)",
                    nullptr, Who::User, "tty", 0600},
        // Root passes permissions: no group would help, the system's own rules refuse it.
        MessageCase{"PermissionToRoot", "pty", ERROR_ACCESS_DENIED,
                    "cannot open COM249 (%s): Permission denied, even to root; the system's own "
                    "rules refuse it (a file system mounted nodev, or a security module's "
                    "policy): see the kernel's log",
                    nullptr, Who::Root},
        MessageCase{"NotPermitted", "pty", ERROR_PRIVILEGE_NOT_HELD,
                    "cannot open COM249 (%s): Operation not permitted; the system's own rules "
                    "refuse it (a security module's policy, or a container's device rules): see "
                    "the kernel's log",
                    nullptr, Who::User},
        MessageCase{"Busy", "pty", ERROR_SHARING_VIOLATION,
                    "cannot open COM249 (%s): Device or resource busy; held by another program; "
                    "close it and try again"},
        MessageCase{"NoUart", "pty", ERROR_GEN_FAILURE,
                    "cannot open COM249 (%s): Input/output error; no serial port answers there "
                    "(a built-in port may have none behind it)"},
        MessageCase{"SettingsNotTaken", "pty", ERROR_INVALID_PARAMETER,
                    "cannot open COM249 (%s): Invalid argument; the device does not take the "
                    "line's settings (115200 baud, 8 data bits, no parity, one stop bit): name a "
                    "serial port"},
        MessageCase{"OutOfDescriptors", "pty", ERROR_TOO_MANY_OPEN_FILES,
                    "cannot open COM249 (%s): Too many open files; close other programs, or "
                    "raise the limit (ulimit -n), and try again"},
        MessageCase{"OutOfMemory", "pty", ERROR_NOT_ENOUGH_MEMORY,
                    "cannot open COM249 (%s): Cannot allocate memory (or start a thread); close "
                    "other programs and try again"},
        MessageCase{"NotSupported", "pty", ERROR_NOT_SUPPORTED,
                    "cannot open COM249 (%s): Operation not supported; this system's serial "
                    "ports cannot do what the port needs"},
        MessageCase{"HandleGone", "pty", ERROR_INVALID_HANDLE,
                    "cannot open COM249 (%s): the port went away while it was being set up; try "
                    "again"},
        MessageCase{"OtherErrno", "pty", ERROR_OPEN_FAILED,
                    "cannot open COM249 (%s): the system could not open it; check that the "
                    "device works (the kernel's log, dmesg, may say why)"},
        // Names that lead to something, but no serial device, whatever the open's error was.
        MessageCase{"Folder", "/tmp", ERROR_FILE_NOT_FOUND,
                    "cannot open COM249 (/tmp): not a serial device but a folder; name a serial "
                    "device, e.g. /dev/ttyUSB0"},
        MessageCase{"File", "/etc/passwd", ERROR_FILE_NOT_FOUND,
                    "cannot open /etc/passwd: not a serial device but a file; name a serial "
                    "device, e.g. /dev/ttyUSB0",
                    "/etc/passwd"},
        MessageCase{"OtherDevice", "/dev/null", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/null: not a serial device but a device of another kind; "
                    "name a serial device, e.g. /dev/ttyUSB0",
                    "/dev/null"},
        MessageCase{"TerminalAlias", "/dev/tty", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/tty: not a serial device but the terminal of the program "
                    "that opens it; name a serial device, e.g. /dev/ttyUSB0",
                    "/dev/tty"},
        MessageCase{"PtyMultiplexer", "/dev/ptmx", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/ptmx: not a serial device but the multiplexer that makes a "
                    "new pseudo-terminal at each open; name a serial device, e.g. /dev/ttyUSB0",
                    "/dev/ptmx"},
        MessageCase{"Console", "/dev/console", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/console: not a serial device but the system console; name "
                    "a serial device, e.g. /dev/ttyUSB0",
                    "/dev/console"},
        // Opened, a virtual console took no serial settings: "system error 87" once.
        MessageCase{"VirtualConsole", "/dev/tty0", ERROR_INVALID_PARAMETER,
                    "cannot open /dev/tty0: not a serial device but a virtual console (a text "
                    "screen of this computer); name a serial device, e.g. /dev/ttyUSB0",
                    "/dev/tty0"},
        // A port named by its path (the viewer's --port maps it to a COM name): the path alone.
        MessageCase{"PathPermission", "pty", ERROR_ACCESS_DENIED,
                    "cannot open %s: Permission denied; add yourself to the dialout group: sudo "
                    "adduser $USER dialout, then log out and in again",
                    "pty", Who::User, "dialout", 0660},
        MessageCase{"PathGone", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/ttyUSB99: No such device; check that it is plugged in",
                    "/dev/ttyUSB99"},
        MessageCase{"ShownElsewhere", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open COM12 (/dev/ttyUSB99): No such device; check that it is "
                    "plugged in",
                    "COM12"}),
    [](const auto& info) { return std::string(info.param.name); });

// The serial port the system console is on is named as such, by both programs and by --list.
TEST(ConsolePort, IsNamedForWhatUsesIt) {
  const std::string port = serial_test::consolePortPath();
  if (port.empty()) GTEST_SKIP() << "the console is on no serial port";
  EXPECT_EQ(openFailureMessage(port.c_str(), ERROR_FILE_NOT_FOUND),
            "cannot open " + port +
                ": the system console is on it (the kernel writes its messages there, and a "
                "login may be waiting on it); name another serial device, or move the console "
                "off it (console= on the kernel's command line)");
}

// The system's lock file of the pty's device: /dev/pts/N is LCK..pts_N in the lock folder.
std::string lockPathOf(const PtyPair& pty) {
  std::string path = "/run/lock/LCK.." + pty.path().substr(std::string("/dev/").size());
  path[path.rfind('/')] = '_';
  return path;
}

std::string hdb(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

TEST(OpenFailureMessage, NamesTheProcessWhoseLockHoldsThePort) {
  PtyPair pty;
  ComMapping com(pty);
  const pid_t other = ::getppid();
  const std::string lockPath = lockPathOf(pty);
  {
    std::ofstream file(lockPath);
    if (!file) GTEST_SKIP() << "no lock folder to write to";
    file << hdb(other);
  }
  const DWORD error = qavel::posix::portOpenForecast(com.name());
  const std::string message = openFailureMessage(com.name(), error);
  ::unlink(lockPath.c_str());
  EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(message, "cannot open " + std::string(com.name()) + " (" + pty.path() +
                         "): Device or resource busy; held by another program (process " +
                         std::to_string(other) + "); close it and try again");
}

TEST(OpenFailureMessage, NamesTheProcessThatHoldsTheDeviceWithoutALockFile) {
  // By its flock, which /proc/locks shows; and by an open descriptor alone (a program that set
  // TIOCEXCL and took no lock), which /proc shows the processes one may look at.
  PtyPair pty;
  ComMapping com(pty);
  const std::string busy = "cannot open " + std::string(com.name()) + " (" + pty.path() +
                           "): Device or resource busy; held by another program (process ";
  for (const PortHolder::Hold hold : {PortHolder::Hold::Flock, PortHolder::Hold::Open}) {
    PortHolder holder(pty.path(), hold);
    EXPECT_EQ(openFailureMessage(com.name(), ERROR_SHARING_VIOLATION),
              busy + std::to_string(holder.pid()) + "); close it and try again");
  }
}

TEST(OpenFailureMessage, ALockThatMayNotBeReadMakesThePortBusyWithoutAName) {
  // An older program run by root left its lock mode 0600: an ordinary user cannot read whose it
  // is, nor tell it from a stale one; the port is busy all the same.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a lock the test's user cannot read";
  PtyPair pty;
  ComMapping com(pty);
  ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
  const std::string lockPath = lockPathOf(pty);
  {
    std::ofstream file(lockPath);
    if (!file) GTEST_SKIP() << "no lock folder to write to";
    file << hdb(::getpid());
  }
  ASSERT_EQ(::chmod(lockPath.c_str(), 0600), 0);
  const std::string seen = platform_test::textAsOrdinaryUser([&] {
    const DWORD error = qavel::posix::portOpenForecast(com.name());
    return std::to_string(error) + " " + openFailureMessage(com.name(), error);
  });
  ::unlink(lockPath.c_str());
  EXPECT_EQ(seen, std::to_string(ERROR_SHARING_VIOLATION) + " cannot open " + com.name() + " (" +
                      pty.path() +
                      "): Device or resource busy; held by a program that cannot be named (its "
                      "lock file " +
                      lockPath +
                      " may not be read); close it and try again, or have root remove the lock "
                      "if no program uses the port");
}

TEST(OpenWarning, SaysWhenThePortsLockCannotBeChecked) {
  PtyPair pty;
  ComMapping com(pty);
  EXPECT_EQ(openWarning(com.name()), "");
  const std::string lockPath = lockPathOf(pty);
  if (::mkdir(lockPath.c_str(), 0755) != 0) GTEST_SKIP() << "no lock folder to write to";
  const std::string folder = openWarning(com.name());
  const std::string shown = openWarning(com.name(), pty.path().c_str());
  ::rmdir(lockPath.c_str());
  const std::string reason = ": " + lockPath +
                             " is a folder, not a lock file; opened the port without a lock "
                             "(remove that folder if nothing uses it)";
  EXPECT_EQ(folder, "cannot check the lock of " + std::string(com.name()) + " (" + pty.path() +
                        ")" + reason);
  EXPECT_EQ(shown, "cannot check the lock of " + pty.path() + reason);
}

}  // namespace
