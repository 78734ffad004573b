// The words for a port that did not open, over pseudo-terminals mapped to COM names.
#include "serial/port_report.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "tests/serial/pty_pair.h"

namespace {

using serial_test::ComMapping;
using serial_test::PtyPair;

// Every name here resolves through the environment: ComMapping sets QAVEL_COMn to the pty's path
// and unsets it when it goes. Its numbers start at 150, so COM249 would be handed out only as the
// hundredth mapping in one process; until then the tests can set and unset QAVEL_COM249 without
// touching a live mapping.
TEST(PortDevice, IsThePathTheComNameStandsForOrNothing) {
  PtyPair pty;
  ComMapping com(pty);
  EXPECT_EQ(portDevice(com.name()), pty.path());
  ::unsetenv("QAVEL_COM249");
  EXPECT_EQ(portDevice("COM249"), "");
  EXPECT_EQ(portDevice(nullptr), "");
}

TEST(ProbePort, OpensAndClosesAtOnceOrTellsWhyNot) {
  // The slave end is kept because the test needs a descriptor of its own to lock further down.
  PtyPair pty(true);
  ComMapping com(pty);
  EXPECT_EQ(probePort(com.name()), 0u);
  EXPECT_EQ(probePort(com.name()), 0u) << "the probe let go of the port";
  // flock locks belong to the open file description, so this one conflicts with a separate open of
  // the same pty even inside one process. LOCK_NB makes a lock left behind by the probes fail the
  // assertion instead of hanging the test.
  ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(probePort(com.name()), DWORD(ERROR_SHARING_VIOLATION));
  ::unsetenv("QAVEL_COM249");
  EXPECT_EQ(probePort("COM249"), DWORD(ERROR_FILE_NOT_FOUND));
}

struct MessageCase {
  // Also becomes the last part of the test's name, so it must be unique and hold only characters
  // gtest accepts there.
  const char* name;
  const char* device;  // QAVEL_COM249's value: "" none, "pty" a pty
  DWORD error;
  // Used as a printf format with a single argument: at most one %s, and a literal percent sign
  // would have to be doubled.
  const char* expected;         // %s: the pty's path
  const char* shown = nullptr;  // the name the user gave, when not COM249: "pty" the pty's path
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MessageCase.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, NamesThePortTheDeviceAndTheReasonInOneLine) {
  const MessageCase& c = GetParam();
  PtyPair pty;
  const std::string device = std::string(c.device) == "pty" ? pty.path() : c.device;
  // The variable is removed rather than set to "", so that the case has no mapping at all,
  // whatever the environment held before.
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
  // The error is handed in, not provoked, so a healthy pty can stand in for a busy or dead port. A
  // null c.shown must arrive as null; the empty string built above is only a filler.
  EXPECT_EQ(openFailureMessage("COM249", c.error, c.shown ? shown.c_str() : nullptr), expected);
  ::unsetenv("QAVEL_COM249");
}

// The folder, file and other-device cases pass the same ERROR_FILE_NOT_FOUND as DeviceGone, so
// their different words can only come from a look at the path itself. They rely on /tmp,
// /etc/passwd and /dev/null existing, and on /dev/ttyUSB99 being absent.
INSTANTIATE_TEST_SUITE_P(
    Reasons, MessageTest,
    ::testing::Values(
        MessageCase{"NoDeviceMapped", "", ERROR_FILE_NOT_FOUND,
                    "cannot open COM249: no serial device stands for it; set QAVEL_COM249 to the "
                    "device's path to map it, e.g. QAVEL_COM249=/dev/ttyUSB0"},
        MessageCase{"DeviceGone", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open COM249 (/dev/ttyUSB99): No such device; check that it is "
                    "plugged in"},
        MessageCase{"Permission", "pty", ERROR_ACCESS_DENIED,
                    "cannot open COM249 (%s): Permission denied; add yourself to the dialout "
                    "group: sudo adduser $USER dialout, then log out and in again"},
        MessageCase{"Busy", "pty", ERROR_SHARING_VIOLATION,
                    "cannot open COM249 (%s): Device or resource busy; held by another program; "
                    "close it and try again"},
        MessageCase{"Other", "pty", ERROR_INVALID_PARAMETER,
                    "cannot open COM249 (%s): system error 87"},
        MessageCase{"NoUart", "pty", ERROR_GEN_FAILURE,
                    "cannot open COM249 (%s): Input/output error; no serial port answers there "
                    "(a built-in port may have none behind it)"},
        // Names that lead to something, but no serial device.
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
        // A port named by its path (the viewer's --port maps it to a COM name): the path alone.
        MessageCase{"PathPermission", "pty", ERROR_ACCESS_DENIED,
                    "cannot open %s: Permission denied; add yourself to the dialout group: sudo "
                    "adduser $USER dialout, then log out and in again",
                    "pty"},
        MessageCase{"PathGone", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open /dev/ttyUSB99: No such device; check that it is plugged in",
                    "/dev/ttyUSB99"},
        MessageCase{"ShownElsewhere", "/dev/ttyUSB99", ERROR_FILE_NOT_FOUND,
                    "cannot open COM12 (/dev/ttyUSB99): No such device; check that it is "
                    "plugged in",
                    "COM12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenFailureMessage, NamesTheProcessWhoseLockHoldsThePort) {
  PtyPair pty;
  ComMapping com(pty);
  // The parent plays the other program: a process that exists and whose id differs from the test's
  // own.
  const pid_t other = ::getppid();
  // The lock another program would make: /dev/pts/N is LCK..pts_N in the lock folder.
  std::string lockPath = "/run/lock/LCK.." + pty.path().substr(std::string("/dev/").size());
  // The last slash is the one inside the pty's name: /run/lock/LCK..pts/3 becomes
  // /run/lock/LCK..pts_3.
  lockPath[lockPath.rfind('/')] = '_';
  {
    // The inner block closes the stream, and so flushes the id to disk, before the port is probed.
    std::ofstream file(lockPath);
    if (!file) GTEST_SKIP() << "no lock folder to write to";
    char text[16];
    // Ten padded columns, the newline and the terminator take 12 of the 16 bytes, and the largest
    // int has just ten digits.
    std::snprintf(text, sizeof text, "%10d\n", int(other));
    file << text;
  }
  const DWORD error = probePort(com.name());
  // Built while the lock file still exists: the call gets only the name and the error, so the
  // process id has to be looked up.
  const std::string message = openFailureMessage(com.name(), error);
  ::unlink(lockPath.c_str());
  EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(message, "cannot open " + std::string(com.name()) + " (" + pty.path() +
                         "): Device or resource busy; held by another program (process " +
                         std::to_string(other) + "); close it and try again");
}

}  // namespace
