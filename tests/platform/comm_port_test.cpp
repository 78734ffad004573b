// The stand-in's serial ports over pseudo-terminals: opening, line set-up, overlapped reads and
// writes, hang-up and close.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>

#include "platform/fault_injection.h"
#include "platform/port_lock.h"
#include "serial/win32_api.h"
#include "tests/platform/ordinary_user.h"
#include "tests/serial/pty_pair.h"

namespace {

using serial_test::ComMapping;
using serial_test::PtyPair;
using serial_test::waitUntil;

// Asks for no sharing and for overlapped calls, so a read or write that cannot finish at once
// returns FALSE with ERROR_IO_PENDING. A failed open gives INVALID_HANDLE_VALUE and leaves the
// reason in GetLastError; the caller closes a good handle.
HANDLE openPort(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// A failed ClearCommError comes back as DWORD(-1), 4294967295, so a broken port is not mistaken
// for an empty queue or for any count the tests wait for.
DWORD queuedBytes(HANDLE port) {
  COMSTAT status{};
  DWORD errors = 0;
  return ClearCommError(port, &errors, &status) ? status.cbInQue : DWORD(-1);
}

// An open port on a fresh pty, with one manual-reset event per direction.
struct PortFixture : ::testing::Test {
  void SetUp() override {
    port = openPort(pty->path().c_str());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // All timeouts zero means no time limit: a read completes only when its whole count is there,
    // or when it fails.
    COMMTIMEOUTS none{};
    ASSERT_TRUE(SetCommTimeouts(port, &none));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 115200;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    ASSERT_TRUE(SetCommState(port, &dcb));
    // Manual-reset and unsignalled at first. A wait does not clear such an event, so a test that
    // uses one OVERLAPPED twice and checks the event again has to reset it itself.
    readDone.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeDone.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    // The port goes before the events, because closing it completes what is still pending and
    // signals those events. A test that closed the port itself has put INVALID_HANDLE_VALUE here,
    // which keeps the handle from being closed twice.
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    CloseHandle(readDone.hEvent);
    CloseHandle(writeDone.hEvent);
  }

  // True when count bytes sent are in the port's own queue, none left in the kernel's. The count
  // covers the queue and the kernel's buffer, but not a byte on its way into the kernel's buffer
  // nor one the I/O thread is bringing in; asked before and after the look at the kernel's
  // buffer, it rules out both.
  bool allInThePortsQueue(DWORD count) {
    return queuedBytes(port) == count && pty->pendingTowardsPort() == 0 &&
           queuedBytes(port) == count;
  }

  // Made before SetUp runs and destroyed after TearDown, so the device end outlives the port
  // unless a test calls closeMaster. That call is how the hang-up tests take the device away.
  std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>(true);
  HANDLE port = INVALID_HANDLE_VALUE;
  OVERLAPPED readDone{};
  OVERLAPPED writeDone{};
};

TEST(CreateFileA, OpensComNamesThroughTheirVariableAndAbsolutePaths) {
  PtyPair pty;
  ComMapping com(pty);
  for (std::string name : {std::string(com.name()), pty.path()}) {
    HANDLE port = openPort(name.c_str());
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << name;
    // Both names lead to the same pty and a port is exclusive, so the second round can open it
    // only because the first handle is closed here.
    EXPECT_TRUE(CloseHandle(port));
  }
}

TEST(CreateFileA, FailsForNamesThatNameNoSerialDevice) {
  // Paths a user may give by mistake: a folder (a completed /dev/serial/by-id/), a pipe, a file,
  // a symlink loop, a name longer than the system takes.
  char folder[] = "/tmp/qavel-names-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string base = folder;
  ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
  std::ofstream(base + "/file") << "not a tty\n";
  // symlink does not look at its target, so loop-a can point to loop-b before that exists. The
  // next line closes the circle, and resolving either name never reaches a file.
  ASSERT_EQ(::symlink((base + "/loop-b").c_str(), (base + "/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink((base + "/loop-a").c_str(), (base + "/loop-b").c_str()), 0);
  // One path component of 300 characters is over Linux's limit of 255 bytes for a name, although
  // the path as a whole is short enough.
  const std::string tooLong = base + "/" + std::string(300, 'x');
  for (std::string name :
       {std::string("COM249"), std::string("nonsense"), std::string("/nonexistent/tty"),
        std::string("/dev/null"), std::string(), base, base + "/", base + "/fifo", base + "/file",
        base + "/loop-a", tooLong}) {
    // Cleared in each round, so an error left by the name before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(openPort(name.c_str()), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  for (const char* name : {"fifo", "file", "loop-a", "loop-b"})
    ::unlink((base + "/" + name).c_str());
  ::rmdir(folder);
}

TEST(CreateFileA, NeverSharesAPort) {
  PtyPair pty;
  HANDLE first = openPort(pty.path().c_str());
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(openPort(pty.path().c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
  // The same path opens again once the first handle is closed: the refusal above came from that
  // handle, and closing it gives up all it held.
  HANDLE again = openPort(pty.path().c_str());
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST(CreateFileA, FailsWhileAnotherProgramHoldsTheLock) {
  PtyPair pty(true);
  // An flock belongs to the open file description, not to the process. The lock on the test's own
  // slave descriptor therefore conflicts with the port's separate open, just as another program's
  // would.
  ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(openPort(pty.path().c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// Why an open failed, told apart the way a user needs it: as an ordinary user, who meets
// permissions and exclusivity (root passes both).
TEST(CreateFileA, TellsPermissionFromBusy) {
  PtyPair denied;
  ASSERT_EQ(::chmod(denied.path().c_str(), 0600), 0);
  PtyPair held(true);  // held by another program that set TIOCEXCL, and took no lock file
  // Open to everybody, so permissions cannot be what refuses this pty; only the exclusive mode set
  // next can.
  ASSERT_EQ(::chmod(held.path().c_str(), 0666), 0);
  ASSERT_EQ(::ioctl(held.slave(), TIOCEXCL), 0);
  auto errorAsUser = [](const std::string& path) {
    return platform_test::asOrdinaryUser([&] {
      HANDLE port = openPort(path.c_str());
      // 0 stands for an open that succeeded, so neither expectation below can be met by one.
      return port == INVALID_HANDLE_VALUE ? int(GetLastError()) : 0;
    });
  };
  if (::geteuid() == 0) {  // else the test's user owns the pty and may open it
    EXPECT_EQ(errorAsUser(denied.path()), int(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(errorAsUser(held.path()), int(ERROR_SHARING_VIOLATION));
}

// The UUCP lock file of the pty's real device, in the system's lock folder.
std::string lockFileOf(const PtyPair& pty) {
  // Folder and name both come from the platform code, so the tests look exactly where the port
  // puts its lock.
  return qavel::posix::portLockFolder() + "/" + qavel::posix::portLockName(pty.path());
}

TEST(CreateFileA, HoldsTheDevicesLockFileWhileOpen) {
  PtyPair pty;
  ComMapping com(pty);
  // Through a link to the device: the lock names the real device all the same.
  const std::string link = "/tmp/qavel-port-link-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  HANDLE port = openPort(link.c_str());
  ::unlink(link.c_str());
  // The link is already removed at this point, so a failed assertion leaves nothing behind in
  // /tmp. The open port does not need the link any more.
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Two ways to the same answer: the lock's owner looked up by the pty's path, and the port's
  // holder looked up by the COM name. Both have to give this process.
  EXPECT_EQ(qavel::posix::portLockOwner(qavel::posix::portLockFolder(), pty.path()), ::getpid());
  EXPECT_EQ(qavel::posix::portHolder(com.name()), DWORD(::getpid()));
  CloseHandle(port);
  // A non-zero result from access means the file is gone: closing the port removes its lock, and
  // the holder then reads as 0.
  EXPECT_NE(::access(lockFileOf(pty).c_str(), F_OK), 0);
  EXPECT_EQ(qavel::posix::portHolder(com.name()), 0u);
}

TEST(CreateFileA, ALiveLockOfAnotherProgramMakesThePortBusy) {
  PtyPair pty;
  // The parent is a process that is running and is not this one, so its lock is neither stale nor
  // the test's own.
  const pid_t other = ::getppid();
  {
    std::ofstream lock(lockFileOf(pty));
    // The number is right-aligned in ten columns and ended by a newline: process 4321 gets six
    // spaces before it, 11 bytes in all. The inner scope closes the stream, so the text is in the
    // file before the port is opened.
    lock << std::string(10 - std::to_string(other).size(), ' ') << other << "\n";
  }
  EXPECT_EQ(openPort(pty.path().c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ::unlink(lockFileOf(pty).c_str());
  // With the lock file gone the same open succeeds, which shows that nothing but the file made the
  // port busy.
  HANDLE port = openPort(pty.path().c_str());
  EXPECT_NE(port, INVALID_HANDLE_VALUE);
  CloseHandle(port);
}

TEST(CreateFileA, ALockThatMayNotBeReadMakesThePortBusy) {
  // Not a port opened without a lock: the lock of a program run by root, mode 0600, is a lock.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a lock the test's user cannot read";
  PtyPair pty;
  // The user may open the device itself, so the refusal can only come from the lock.
  ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
  std::ofstream(lockFileOf(pty)) << std::string(10 - std::to_string(::getpid()).size(), ' ')
                                 << ::getpid() << "\n";
  // Root owns the file, so with mode 0600 the ordinary user cannot read whose lock it is. The
  // expected error is still a sharing violation and not ERROR_ACCESS_DENIED, which would speak of
  // the device's permissions.
  ASSERT_EQ(::chmod(lockFileOf(pty).c_str(), 0600), 0);
  const int error = platform_test::asOrdinaryUser([&] {
    HANDLE port = openPort(pty.path().c_str());
    if (port == INVALID_HANDLE_VALUE) return int(GetLastError());
    CloseHandle(port);
    return 0;
  });
  ::unlink(lockFileOf(pty).c_str());
  EXPECT_EQ(error, int(ERROR_SHARING_VIOLATION));
}

TEST(CreateFileA, OpensWithoutALockWhereWhatIsAtTheLocksNameIsNoFile) {
  PtyPair pty;
  ComMapping com(pty);
  const std::string lock = lockFileOf(pty);
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
    // The pty is ours, so whatever holds its lock's name is left from a run that was killed.
    ::unlink(lock.c_str());
    ::rmdir(lock.c_str());
    ASSERT_EQ(fifo ? ::mkfifo(lock.c_str(), 0644) : ::mkdir(lock.c_str(), 0755), 0);
    HANDLE port = openPort(com.name());  // a FIFO without a writer: not waited on
    // Asked while the port is open, since the facts have to name the obstacle even though the open
    // went through without a lock.
    const qavel::posix::PortFacts facts = qavel::posix::portFacts(com.name());
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    // Looked at after the close, so neither the open nor the close can have removed or replaced
    // what was there. lstat does not follow links, so a symlink in its place would not count.
    struct stat info {};
    EXPECT_TRUE(::lstat(lock.c_str(), &info) == 0 &&
                (fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode)))
        << "left as it was";
    EXPECT_STREQ(facts.lockNotAFile, fifo ? "a FIFO" : "a folder");
    EXPECT_EQ(facts.lockPath, lock);
    fifo ? ::unlink(lock.c_str()) : ::rmdir(lock.c_str());
  }
}

TEST(CreateFileA, AFailedOpenLeavesNoLockFile) {
  PtyPair pty(true);
  ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(openPort(pty.path().c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The refusal comes from the flock on the device, and an open that fails there must not leave a
  // lock file naming this process.
  EXPECT_NE(::access(lockFileOf(pty).c_str(), F_OK), 0);
}

TEST(QueryDosDeviceA, GivesThePathACOMNameStandsFor) {
  PtyPair pty;
  ComMapping com(pty);
  char target[256];
  // Filled with a byte other than NUL, so the terminators found below were written by the call.
  std::memset(target, 'x', sizeof target);
  const DWORD length = QueryDosDeviceA(com.name(), target, sizeof target);
  // For a path of 10 characters such as /dev/pts/7 the length is 12: target[10] ends the path and
  // target[11] ends the list.
  ASSERT_EQ(length, pty.path().size() + 2);  // a list: the path, its NUL and the list's NUL
  EXPECT_STREQ(target, pty.path().c_str());
  EXPECT_EQ(target[length - 1], '\0');
  // Room for the path and one NUL, but not for the list's own NUL: 11 bytes in the example above.
  // One byte short fails with 0, not with a cut-off list.
  EXPECT_EQ(QueryDosDeviceA(com.name(), target, DWORD(pty.path().size() + 1)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const std::string prefixed = std::string("\\\\.\\") + com.name();
  for (const char* name : {"COM249", prefixed.c_str(), "/dev/ttyS0", "nonsense"}) {
    EXPECT_EQ(QueryDosDeviceA(name, target, sizeof target), 0u) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
}

struct LineCase {
  const char* name;
  DWORD baudRate;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  BOOL fParity;
  speed_t speed;
  tcflag_t cflags;  // CSIZE, PARENB, PARODD, CSTOPB as expected
};

// GoogleTest finds this by its name and signature; without it a failure message would show the
// case as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsTest, ReachTheTtyAsRawBinary) {
  const LineCase& c = GetParam();
  PtyPair pty;
  HANDLE port = openPort(pty.path().c_str());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = c.baudRate;
  dcb.fBinary = 1;
  dcb.fParity = c.fParity;
  dcb.ByteSize = c.byteSize;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stopBits;
  // The characters are set but fOutX and fInX stay zero, so software flow control is off and IXON
  // and IXOFF have to be clear below.
  dcb.XonChar = 0x13;
  dcb.XoffChar = 0x19;
  ASSERT_TRUE(SetCommState(port, &dcb));  // a pty has no modem lines to drop: no failure

  termios t{};
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);  // the master reads the port end's settings
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  // A pty keeps 8 bits without PARENB whatever it is given; the other frame bits it keeps.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
  // For Odd7 the mask leaves PARODD of the expected flags, and for TwoStop6 it leaves CSTOPB; the
  // other cases expect neither.
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.cflags & (PARODD | CSTOPB));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // CLOCAL makes the tty ignore the modem status lines, so a device that raises no carrier can
  // still be used; CREAD above turns the receiver on.
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  // Each of these would change, drop or act on received bytes. ICRNL would turn 0x0D into 0x0A,
  // and ISTRIP would cut 0xA5 down to 0x25.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u);
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.fParity != 0);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With ECHO on, the tty would send the device's own bytes back to it; with ICANON on, bytes
  // would be held until a line end came.
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  CloseHandle(port);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineSettingsTest,
    ::testing::Values(LineCase{"Qavel8N1", 115200, 8, NOPARITY, ONESTOPBIT, 0, B115200, CS8},
                      LineCase{"Odd7", 9600, 7, ODDPARITY, ONESTOPBIT, 1, B9600,
                               CS7 | PARENB | PARODD},
                      LineCase{"Even8", 57600, 8, EVENPARITY, ONESTOPBIT, 1, B57600, CS8 | PARENB},
                      LineCase{"TwoStop6", 2400, 6, NOPARITY, TWOSTOPBITS, 0, B2400, CS6 | CSTOPB},
                      LineCase{"Fast", 921600, 8, NOPARITY, ONESTOPBIT, 0, B921600, CS8}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  DWORD baudRate;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedLineTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLineTest, FailsAndLeavesTheLineAlone) {
  const RefusedCase& c = GetParam();
  PtyPair pty;
  HANDLE port = openPort(pty.path().c_str());
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Both copies start zeroed, so bytes tcgetattr does not write compare equal and memcmp sees only
  // real differences in the settings.
  termios before{};
  tcgetattr(pty.master(), &before);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = c.baudRate;
  dcb.fBinary = 1;
  dcb.ByteSize = c.byteSize;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stopBits;
  EXPECT_FALSE(SetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  termios after{};
  tcgetattr(pty.master(), &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  CloseHandle(port);
}

// Data bits are tried on both sides of the range 5 to 8. Parity 5 and stop code 3 are no codes at
// all, while mark, space and one and a half stop bits are ones Windows defines and this port
// refuses.
INSTANTIATE_TEST_SUITE_P(Settings, RefusedLineTest,
                         ::testing::Values(RefusedCase{"OddBaud", 12345, 8, NOPARITY, ONESTOPBIT},
                                           RefusedCase{"ZeroBaud", 0, 8, NOPARITY, ONESTOPBIT},
                                           RefusedCase{"NineBits", 115200, 9, NOPARITY, ONESTOPBIT},
                                           RefusedCase{"FourBits", 115200, 4, NOPARITY, ONESTOPBIT},
                                           RefusedCase{"Parity5", 115200, 8, 5, ONESTOPBIT},
                                           RefusedCase{"MarkParity", 115200, 8, 3, ONESTOPBIT},
                                           RefusedCase{"SpaceParity", 115200, 8, 4, ONESTOPBIT},
                                           RefusedCase{"OneAndAHalfStop", 115200, 5, NOPARITY, 1},
                                           RefusedCase{"StopBits3", 115200, 8, NOPARITY, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommCalls, FailOnHandlesThatAreNoPort) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  COMMTIMEOUTS none{};
  DCB dcb{};
  COMSTAT status{};
  DWORD errors = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  std::uint8_t byte = 0;
  DWORD count = 0;
  // An event is a good handle of the wrong kind, the other two are no handles; the calls have to
  // turn down both sorts.
  for (HANDLE bad : {event, INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
    EXPECT_FALSE(SetCommMask(bad, 0));
    EXPECT_FALSE(SetCommTimeouts(bad, &none));
    EXPECT_FALSE(SetCommState(bad, &dcb));
    EXPECT_FALSE(ClearCommError(bad, &errors, &status));
    EXPECT_FALSE(ReadFile(bad, &byte, 1, &count, &overlapped));
    EXPECT_FALSE(WriteFile(bad, &byte, 1, &count, &overlapped));
    EXPECT_FALSE(GetOverlappedResult(bad, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
}

TEST_F(PortFixture, TimeoutsOtherThanNoneAreRefused) {
  COMMTIMEOUTS timed{};
  timed.ReadTotalTimeoutConstant = 100;
  EXPECT_FALSE(SetCommTimeouts(port, &timed));
  COMMTIMEOUTS atOnce{};
  // On Windows this value with zero totals asks a read to return at once with whatever is queued.
  // The port offers only reads that wait for their full count, so it refuses.
  atOnce.ReadIntervalTimeout = 0xffffffffu;
  EXPECT_FALSE(SetCommTimeouts(port, &atOnce));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  COMMTIMEOUTS none{};
  EXPECT_TRUE(SetCommTimeouts(port, &none));
}

TEST_F(PortFixture, ReadCompletesAtOnceWhenBytesAreQueued) {
  pty->send({1, 2, 3});
  ASSERT_TRUE(waitUntil([&] { return allInThePortsQueue(3); }));
  for (std::uint8_t expected : {1, 2, 3}) {
    std::uint8_t byte = 0;
    DWORD count = 0;
    // The event is still signalled from the round before; without the reset the check below would
    // pass even if this read had not signalled it.
    ResetEvent(readDone.hEvent);
    ASSERT_TRUE(ReadFile(port, &byte, 1, &count, &readDone));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(byte, expected);
    EXPECT_EQ(WaitForSingleObject(readDone.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(port, &readDone, &count, FALSE));
  }
  EXPECT_EQ(queuedBytes(port), 0u);
}

TEST_F(PortFixture, ReadWaitsUntilItsWholeCountHasArrived) {
  std::uint8_t buffer[4] = {};
  DWORD count = 0;
  SetEvent(readDone.hEvent);  // a read that has to wait clears its event
  ASSERT_FALSE(ReadFile(port, buffer, 4, &count, &readDone));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(readDone.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(GetOverlappedResult(port, &readDone, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  pty->send({9, 8});
  pty->send({7});
  // The pending read takes 9, 8 and 7 as they come, so the queue is empty while the read, one byte
  // short of its 4, stays incomplete.
  ASSERT_TRUE(waitUntil([&] { return queuedBytes(port) == 0; }));
  EXPECT_EQ(WaitForSingleObject(readDone.hEvent, 0), WAIT_TIMEOUT);
  pty->send({6, 5});
  ASSERT_EQ(WaitForSingleObject(readDone.hEvent, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(port, &readDone, &count, FALSE));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
  ASSERT_TRUE(waitUntil([&] { return queuedBytes(port) == 1; }));  // the 5 stays queued
}

TEST_F(PortFixture, GetOverlappedResultCanWaitForTheCompletion) {
  std::uint8_t byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port, &byte, 1, &count, &readDone));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The sender needs its own thread because this one blocks in the wait. Whether the byte comes
  // before or after the wait begins, the result is the same.
  std::thread device([&] { pty->send(0xA5); });
  EXPECT_TRUE(GetOverlappedResult(port, &readDone, &count, TRUE));
  device.join();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 0xA5);
}

TEST_F(PortFixture, ManyBytesArriveWholeAndInOrder) {
  const std::size_t size = 300000;
  std::vector<std::uint8_t> sent = serial_test::stream(0, size);
  std::thread device([&] { pty->send(sent); });
  std::vector<std::uint8_t> got(size);
  std::size_t at = 0;
  while (at < size) {
    DWORD count = 0;
    // The sizes vary from 1 to 700: at 0 asks for 1, at 1 for 2, at 3 for 4, at 7 for 8. The min
    // matters at the end, where a read for more than remains would never complete.
    DWORD want = DWORD(std::min<std::size_t>(size - at, 1 + at % 700));
    if (!ReadFile(port, &got[at], want, &count, &readDone)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      ASSERT_TRUE(GetOverlappedResult(port, &readDone, &count, TRUE));
    }
    ASSERT_EQ(count, want);
    at += count;
  }
  device.join();
  EXPECT_TRUE(got == sent);
}

TEST_F(PortFixture, WriteCompletesAtOnceOrLaterWhenTheLineIsFull) {
  std::uint8_t byte = 0x42;
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(port, &byte, 1, &count, &writeDone));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(WaitForSingleObject(writeDone.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pty->receive(1), std::vector<std::uint8_t>{0x42});

  // More than a pty buffers: the write has to wait for the device to read.
  const std::vector<std::uint8_t> big = serial_test::stream(7, 1 << 20);
  ResetEvent(writeDone.hEvent);
  // The port may read from big until the write completes, so the vector has to stay alive and
  // unchanged until the result is fetched below.
  ASSERT_FALSE(WriteFile(port, big.data(), DWORD(big.size()), &count, &writeDone));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(port, &writeDone, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port, nullptr, &status));
  EXPECT_GT(status.cbOutQue, 0u);
  // A second write queues behind the first.
  OVERLAPPED second{};
  // The first write still uses writeDone, so the second needs an OVERLAPPED and an event of its
  // own; sharing them would mix up the two results.
  second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t tail = 0x99;
  ASSERT_FALSE(WriteFile(port, &tail, 1, &count, &second));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  std::vector<std::uint8_t> got = pty->receive(big.size() + 1);
  ASSERT_EQ(WaitForSingleObject(writeDone.hEvent, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(port, &writeDone, &count, FALSE));
  EXPECT_EQ(count, big.size());
  // Waits, because the device can have received the last byte a moment before the port marks this
  // write complete.
  ASSERT_TRUE(GetOverlappedResult(port, &second, &count, TRUE));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
  EXPECT_EQ(got.back(), 0x99);
  CloseHandle(second.hEvent);
}

TEST_F(PortFixture, HangUpFailsThePendingReadAndEveryLaterOne) {
  std::uint8_t byte = 0;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port, &byte, 1, &count, &readDone));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty->closeMaster();
  ASSERT_EQ(WaitForSingleObject(readDone.hEvent, INFINITE), WAIT_OBJECT_0);
  // The event is signalled for a failure just as for a success, so only this call tells which of
  // the two ended the read.
  EXPECT_FALSE(GetOverlappedResult(port, &readDone, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(ReadFile(port, &byte, 1, &count, &readDone));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteFile(port, &byte, 1, &count, &writeDone));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(PortFixture, BytesQueuedBeforeAHangUpAreStillDelivered) {
  pty->send({4, 5});
  // Both bytes in the port's own queue, then the device goes.
  ASSERT_TRUE(waitUntil([&] { return allInThePortsQueue(2); }));
  pty->closeMaster();
  std::uint8_t byte = 0;
  DWORD count = 0;
  for (std::uint8_t expected : {4, 5}) {
    ASSERT_TRUE(ReadFile(port, &byte, 1, &count, &readDone));
    EXPECT_EQ(byte, expected);
  }
  BOOL ok = ReadFile(port, &byte, 1, &count, &readDone);
  // Two right outcomes: the read fails at once if the port already knows of the hang-up, or it
  // pends and fails when the port notices. Both end in ERROR_BROKEN_PIPE.
  if (!ok && GetLastError() == ERROR_IO_PENDING) {  // the hang-up may not be seen yet
    WaitForSingleObject(readDone.hEvent, INFINITE);
    ok = GetOverlappedResult(port, &readDone, &count, FALSE);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(PortFixture, CloseHandleCancelsWhatIsOutstandingAndLetsGoOfTheBuffers) {
  auto buffer = std::make_unique<std::uint8_t[]>(8);
  auto overlapped = std::make_unique<OVERLAPPED>();
  overlapped->hEvent = readDone.hEvent;
  DWORD count = 0;
  ASSERT_FALSE(ReadFile(port, buffer.get(), 8, &count, overlapped.get()));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(CloseHandle(port));
  // Keeps TearDown from closing the handle a second time.
  port = INVALID_HANDLE_VALUE;
  // The status is read straight from the structure, since GetOverlappedResult would need the port
  // handle that has just been closed.
  EXPECT_EQ(overlapped->Internal, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(readDone.hEvent, 0), WAIT_OBJECT_0);
  // Freed at once: a late write into them would be caught by the address sanitizer.
  buffer.reset();
  overlapped.reset();
  // These bytes would complete the cancelled read if anything still served it, and would then be
  // written into the freed buffer.
  pty->send(serial_test::stream(0, 64));
  // The port is free for the next one to open.
  HANDLE again = openPort(pty->path().c_str());
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(PortFixture, ClearCommErrorCountsWhatWaits) {
  EXPECT_EQ(queuedBytes(port), 0u);
  pty->send(serial_test::stream(0, 5000));
  ASSERT_TRUE(waitUntil([&] { return queuedBytes(port) == 5000; }));
  // A value the call has to overwrite, so the 0 below is its own answer.
  DWORD errors = 77;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u);
  // Reads take the queue's bytes in claims: what is left of a claim still counts.
  std::vector<std::uint8_t> buffer(1000);
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(port, buffer.data(), 1, &count, &readDone));
  EXPECT_EQ(queuedBytes(port), 4999u);
  ASSERT_TRUE(ReadFile(port, buffer.data(), 1000, &count, &readDone));
  EXPECT_EQ(queuedBytes(port), 3999u);
  // The second read wrote over the first one's byte at the start of buffer, so buffer holds bytes
  // 1 to 1000 of the stream and the comparison skips byte 0.
  const std::vector<std::uint8_t> sent = serial_test::stream(0, 1001);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), sent.begin() + 1));
}

}  // namespace
