// SerialLink and its worker over pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>

#include "platform/fault_injection.h"
#include "serial/serial_link.h"
#include "tests/serial/link_checks.h"
#include "tests/serial/link_probe.h"
#include "tests/serial/pty_pair.h"

namespace {

using qavel::posix::FaultPoint;
using serial_test::Call;
using serial_test::ComMapping;
using serial_test::expectLifecycle;
using serial_test::PtyPair;
using serial_test::Recorder;
using serial_test::stopAndAwaitClosed;
using serial_test::waitUntil;
using Probe = SerialLinkProbe;

// Recorder and injected faults are shared by the whole program, so each test starts with an empty
// log and leaves no fault armed for the next one.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::get().reset(); }
  void TearDown() override { qavel::posix::clearFaults(); }

  // A link with every callback installed, opened on the pty at the Qavel's settings.
  std::unique_ptr<SerialLink> openLink(const ComMapping& com) {
    return serial_test::openRecordedLink(com.name());
  }

  PtyPair pty;
  // Built from pty, so it has to be declared after it.
  ComMapping com{pty};
};

// --- open: results -----------------------------------------------------------------------

struct FailureCase {
  const char* name;
  // Steps made to fail; empty where the settings themselves are refused.
  std::vector<FaultPoint> faults;
  std::int32_t baudRate;
  std::uint8_t byteSize;
  LinkResult expected;
  DWORD error;  // openError()
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpenFailureTest : public LinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, ReportsTheLastFailingStepAndLeavesThePortClosed) {
  const FailureCase& c = GetParam();
  for (FaultPoint point : c.faults) qavel::posix::injectFaults(point, 1);
  SerialLink link;
  Recorder::installAll(link);
  // open goes on after a failed step and reports the last failure: a refused mask together with
  // refused timeouts gives kLinkTimeoutsFailed, and a refused line state wins over both.
  EXPECT_EQ(link.open(com.name(), c.baudRate, 0, c.byteSize), c.expected);
  EXPECT_EQ(link.openError(), c.error);
  // Disarmed first, so that a fault left over cannot hit the second link, which has to open the
  // same port.
  qavel::posix::clearFaults();
  // The port was let go: another link can have it, and this one can try again.
  serial_test::expectFailedOpenLeftNoTrace(link, com.name());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(
        FailureCase{"CommMask",
                    {FaultPoint::SetCommMask},
                    115200,
                    8,
                    kLinkCommMaskFailed,
                    ERROR_INVALID_PARAMETER},
        FailureCase{"Timeouts",
                    {FaultPoint::SetCommTimeouts},
                    115200,
                    8,
                    kLinkTimeoutsFailed,
                    ERROR_INVALID_PARAMETER},
        FailureCase{"BadBaud", {}, 12345, 8, kLinkCommStateFailed, ERROR_INVALID_PARAMETER},
        FailureCase{"BadByteSize", {}, 115200, 9, kLinkCommStateFailed, ERROR_INVALID_PARAMETER},
        FailureCase{"MaskAndTimeouts",
                    {FaultPoint::SetCommMask, FaultPoint::SetCommTimeouts},
                    115200,
                    8,
                    kLinkTimeoutsFailed,
                    ERROR_INVALID_PARAMETER},
        FailureCase{"MaskAndState",
                    {FaultPoint::SetCommMask},
                    12345,
                    8,
                    kLinkCommStateFailed,
                    ERROR_INVALID_PARAMETER},
        FailureCase{"AllThree",
                    {FaultPoint::SetCommMask, FaultPoint::SetCommTimeouts},
                    115200,
                    9,
                    kLinkCommStateFailed,
                    ERROR_INVALID_PARAMETER},
        FailureCase{"NoWorkerThread",
                    {FaultPoint::BeginThread},
                    115200,
                    8,
                    kLinkWorkerNotStarted,
                    ERROR_NOT_ENOUGH_MEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, NullNameReturns16AndChangesNothing) {
  SerialLink link;
  Recorder::installAll(link);
  // This failure leaves ERROR_FILE_NOT_FOUND in openError, so the 0 after the next open shows that
  // success clears it.
  ASSERT_EQ(link.open("COM251", 115200, 0, 8), kLinkPortUnavailable);
  ASSERT_EQ(link.open(com.name(), 115200, 2, 8), kLinkOk);
  EXPECT_EQ(link.openError(), 0u);
  // A stop asked for before the worker has started ends it without onOpened.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Opened));
  ASSERT_TRUE(stopAndAwaitClosed(link));
  // Rate and parity differ from the earlier call, so storing either before the name is checked
  // would show below.
  EXPECT_EQ(link.open(nullptr, 9600, 1, 7), kLinkNoName);
  EXPECT_EQ(link.openError(), 0u);
  EXPECT_STREQ(Probe::deviceName(link), com.name());
  EXPECT_EQ(Probe::baudRate(link), 115200);
  EXPECT_EQ(Probe::parity(link), 2);
  EXPECT_EQ(Probe::portHandle(link), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Recorder::get().count(Call::Opened), 1u);
}

TEST_F(LinkTest, MissingPortReturns8) {
  SerialLink link;
  Recorder::installAll(link);
  EXPECT_EQ(link.open("COM251", 115200, 0, 8), kLinkPortUnavailable);  // no QAVEL_COM251
  EXPECT_EQ(link.openError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(link.open("", 115200, 0, 8), kLinkPortUnavailable);
  EXPECT_EQ(link.openError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Recorder::get().log().empty());
}

TEST_F(LinkTest, HeldPortReturns8) {
  auto first = openLink(com);
  // No callbacks are installed here, so the log checked at the end can come from first alone.
  SerialLink second;
  EXPECT_EQ(second.open(com.name(), 115200, 0, 8), kLinkPortUnavailable);
  EXPECT_EQ(second.openError(), DWORD(ERROR_SHARING_VIOLATION));
  // The destructor returns after onClosed, so first's part of the log is complete from here.
  first.reset();
  // Held by another program (its lock on the tty), not by a link.
  PtyPair other(true);
  ComMapping otherCom(other);
  // LOCK_NB makes this fail at once, instead of blocking, if something else has the lock.
  ASSERT_EQ(::flock(other.slave(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(second.open(otherCom.name(), 115200, 0, 8), kLinkPortUnavailable);
  expectLifecycle(Recorder::get().log());  // only the first link reported
}

TEST_F(LinkTest, NameIsCutToTenCharacters) {
  // A ten-character path to the pty: anything after it in the name must not matter.
  char name[] = "/tmp/qXXXX";
  std::string link10;
  for (int attempt = 0; attempt < 100 && link10.empty(); ++attempt) {
    // Six characters and four hex digits give exactly ten. symlink refuses a name that exists, so
    // leftovers and parallel runs just move the loop to the next attempt.
    std::snprintf(name, sizeof name, "/tmp/q%04x", unsigned(::getpid() * 31 + attempt) & 0xffff);
    if (::symlink(pty.path().c_str(), name) == 0) link10 = name;
  }
  ASSERT_EQ(link10.size(), 10u);
  SerialLink link;
  Recorder::installAll(link);
  // The long name does not exist as a path; the open can succeed only if it is cut before use.
  EXPECT_EQ(link.open((link10 + "-and-more-that-is-cut").c_str(), 115200, 0, 8), kLinkOk);
  EXPECT_STREQ(Probe::deviceName(link), link10.c_str());
  link.requestStop();
  ::unlink(link10.c_str());
}

// --- open: line settings -------------------------------------------------------------------

struct ParityCase {
  std::int32_t selector;
  std::uint8_t byteSize;
  tcflag_t cflags;  // CSIZE, PARENB, PARODD, CSTOPB
  bool checked;     // INPCK
};

void PrintTo(const ParityCase& c, std::ostream* os) {
  *os << "parity " << c.selector << " bits " << int(c.byteSize);
}

class LineSetupTest : public LinkTest, public ::testing::WithParamInterface<ParityCase> {};

TEST_P(LineSetupTest, DeviceEndSeesRawLineAtTheGivenSettings) {
  const ParityCase& c = GetParam();
  SerialLink link;
  ASSERT_EQ(link.open(com.name(), 115200, c.selector, c.byteSize), kLinkOk);
  termios t{};
  // On a pty the master end reports the line settings made on the slave, so this reads what the
  // link has set.
  ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // A pty keeps 8 bits without PARENB whatever it is given; PARODD and CSTOPB it keeps.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.cflags & (PARODD | CSTOPB));
  // PARENB is lost on a pty, so INPCK is what sets selector 2 apart from selector 0.
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.checked);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // With these off, 0x11, 0x13 and 0x0D pass as data; software flow control or line end mapping
  // would swallow or change them.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With these on, a 0x03 could raise a signal, and input would be handed over by lines instead of
  // by bytes.
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  link.requestStop();
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, LineSetupTest,
    ::testing::Values(ParityCase{0, 8, CS8, false}, ParityCase{1, 8, CS8 | PARENB | PARODD, true},
                      ParityCase{2, 8, CS8 | PARENB, true}, ParityCase{3, 8, CS8, false},
                      ParityCase{-1, 8, CS8, false}, ParityCase{0, 7, CS7, false}),
    [](const auto& info) {
      const ParityCase& c = info.param;
      // A test name may not hold a minus sign, so the selector is shifted by one: -1 becomes
      // Selector0Bits8 and 0 becomes Selector1Bits8.
      return "Selector" + std::to_string(c.selector + 1) + "Bits" + std::to_string(c.byteSize);
    });

// --- callbacks -----------------------------------------------------------------------------

void firstByte(std::uint8_t) {}
void secondByte(std::uint8_t) {}
void firstEvent() {}
void secondEvent() {}

// onByte has its own callback type, so its case sets byteCallback and leaves both pointers null;
// the test must not use them then.
struct SetterCase {
  const char* name;
  bool byteCallback;
  void (SerialLink::*setEvent)(SerialLink::EventCallback);
  SerialLink::EventCallback (*read)(const SerialLink&);
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class SetterTest : public ::testing::TestWithParam<SetterCase> {};

// A filled slot ignores a second callback, so replacing one takes two calls: null first, then the
// new one.
TEST_P(SetterTest, InstallsOnlyIntoAnEmptySlotAndNullAlwaysClears) {
  const SetterCase& c = GetParam();
  SerialLink link;
  if (c.byteCallback) {
    link.setOnByte(&firstByte);
    link.setOnByte(&secondByte);
    EXPECT_EQ(Probe::onByte(link), &firstByte);
    link.setOnByte(nullptr);
    EXPECT_EQ(Probe::onByte(link), nullptr);
    link.setOnByte(&secondByte);
    EXPECT_EQ(Probe::onByte(link), &secondByte);
  } else {
    (link.*c.setEvent)(&firstEvent);
    (link.*c.setEvent)(&secondEvent);
    EXPECT_EQ(c.read(link), &firstEvent);
    (link.*c.setEvent)(nullptr);
    EXPECT_EQ(c.read(link), nullptr);
    (link.*c.setEvent)(&secondEvent);
    EXPECT_EQ(c.read(link), &secondEvent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, SetterTest,
    ::testing::Values(SetterCase{"OnByte", true, nullptr, nullptr},
                      SetterCase{"OnOpened", false, &SerialLink::setOnOpened, &Probe::onOpened},
                      SetterCase{"OnClosed", false, &SerialLink::setOnClosed, &Probe::onClosed},
                      SetterCase{"OnSent", false, &SerialLink::setOnSent, &Probe::onSent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, BurstOfOneMebibyteArrivesWholeAndInOrder) {
  auto link = openLink(com);
  const std::vector<std::uint8_t> sent = serial_test::stream(0, 1 << 20);
  pty.send(sent);
  // The stop may cut delivery short, so it is not asked for before all 1048576 bytes are logged.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, sent.size()));
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_TRUE(Recorder::get().bytes() == sent);
  expectLifecycle(Recorder::get().log());
}

TEST_F(LinkTest, WithoutOnByteBytesAreReadAndDropped) {
  SerialLink link;
  link.setOnClosed(&Recorder::onClosed);
  ASSERT_EQ(link.open(com.name(), 115200, 0, 8), kLinkOk);
  const std::vector<std::uint8_t> dropped = serial_test::stream(0, 3000);
  // The end is told by the pair, which the dropped stream does not hold (its bytes hold 0x22 now
  // and then, and waiting for that alone stopped the link in the middle of them).
  const std::uint8_t end[] = {0x11, 0x22};
  ASSERT_EQ(std::search(dropped.begin(), dropped.end(), std::begin(end), std::end(end)),
            dropped.end());
  pty.send(dropped);
  // Installed while the worker is reading, so the number of bytes dropped before it differs from
  // run to run, from none to all 3000.
  link.setOnByte(&Recorder::onByte);
  pty.send({0x11, 0x22});
  ASSERT_TRUE(waitUntil([] {
    std::vector<std::uint8_t> got = Recorder::get().bytes();
    return got.size() >= 2 && got[got.size() - 2] == 0x11 && got.back() == 0x22;
  }));
  ASSERT_TRUE(stopAndAwaitClosed(link));
  // Delivery starts wherever onByte came in, and goes on in order from there.
  std::vector<std::uint8_t> got = Recorder::get().bytes();
  ASSERT_GE(got.size(), 2u);
  ASSERT_LE(got.size(), dropped.size() + 2);
  EXPECT_EQ(got[got.size() - 2], 0x11);
  // Bytes delivered ahead of the pair, possibly 0. They must be the tail of dropped: with 502
  // bytes got, the first 500 equal its last 500.
  std::size_t fromStream = got.size() - 2;
  EXPECT_TRUE(
      std::equal(got.begin(), got.begin() + long(fromStream), dropped.end() - long(fromStream)));
}

TEST_F(LinkTest, StopWhileBytesStreamEndsDeliveryThenCloses) {
  auto link = openLink(com);
  const std::vector<std::uint8_t> sent = serial_test::stream(0, 2 << 20);
  std::atomic<bool> quit{false};
  // Two mebibytes do not fit in the pty's buffer, so the sending needs its own thread while this
  // one waits and stops the link.
  std::thread device([&] { pty.sendUntil(sent.data(), sent.size(), quit); });
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 100000));
  serial_test::requestStopMidStream(*link);
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  // Set before the join: once the link has closed nobody reads the pty, and the sender could wait
  // for room without end.
  quit.store(true);
  device.join();
  serial_test::expectStoppedMidStream(*link, sent);
}

TEST_F(LinkTest, StopBeforeOpenLetsTheWorkerStartAndEnd) {
  SerialLink link;
  Recorder::installAll(link);
  // An ASSERT in the helper leaves only the helper; the wrapper ends this test as well.
  ASSERT_NO_FATAL_FAILURE(serial_test::stopBeforeOpenRunsThrough(link, com.name()));

  // No stop request is left over: the link opens again and runs until it is asked to stop.
  Recorder::get().reset();
  ASSERT_EQ(link.open(com.name(), 115200, 0, 8), kLinkOk);
  pty.send({1, 2, 3});
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 3));
  // Three bytes have come through and onClosed is still missing, so both earlier stop requests
  // were used up by the first run.
  EXPECT_EQ(Recorder::get().count(Call::Closed), 0u);
  ASSERT_TRUE(stopAndAwaitClosed(link));
  EXPECT_EQ(Recorder::get().bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(LinkTest, HangUpOfTheDeviceEndsTheWorker) {
  auto link = openLink(com);
  pty.send({5, 6});
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 2));
  // No stop is asked for here; the closed master alone has to bring the worker to onClosed.
  pty.closeMaster();
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  expectLifecycle(Recorder::get().log());
  serial_test::expectPortClosed(*link);
  EXPECT_EQ(link->bytesWaiting(), 0u);
}

TEST_F(LinkTest, EventThatCouldNotBeCreatedEndsTheWorkerAtItsFirstWait) {
  // The constructor creates the events, so the fault is armed just before it and removed right
  // after. The last argument makes it fall on the spare slot, as the null handle below confirms.
  qavel::posix::injectFaults(FaultPoint::CreateEvent, 1, SerialLink::kSpareEvent);
  SerialLink link;
  qavel::posix::clearFaults();
  EXPECT_EQ(Probe::event(link, SerialLink::kSpareEvent), nullptr);
  Recorder::installAll(link);
  ASSERT_EQ(link.open(com.name(), 115200, 0, 8), kLinkOk);
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  expectLifecycle(Recorder::get().log());
  // onOpened and onClosed and nothing between: the wait that includes the null handle fails the
  // first time.
  EXPECT_EQ(Recorder::get().log().size(), 2u);
}

// --- sending -------------------------------------------------------------------------------

TEST_F(LinkTest, EachWriteIsReportedOnce) {
  auto link = openLink(com);
  for (std::uint8_t b : {0x10, 0x20, 0x30}) {
    std::size_t before = Recorder::get().count(Call::Sent);
    link->sendByte(b);
    EXPECT_EQ(pty.receive(1), std::vector<std::uint8_t>{b});
    // The device can have the byte before the worker reports it, so the report is waited for;
    // before + 1 keeps an earlier report from passing for this one.
    ASSERT_TRUE(Recorder::get().waitFor(Call::Sent, before + 1));
  }
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_EQ(Recorder::get().count(Call::Sent), 3u);
  EXPECT_EQ(pty.pendingTowardsDevice(), 0);
}

TEST_F(LinkTest, SeveralRequestsBeforeTheWorkerWakesGiveOneWriteOfTheLastByte) {
  auto link = openLink(com);
  Recorder::get().hold();
  pty.send(0x01);
  // Without this wait the worker could wake and write 0xA1 before the other two requests are made.
  ASSERT_TRUE(Recorder::get().waitUntilHolding());  // the worker is inside onByte
  link->sendByte(0xA1);
  link->sendByte(0xA2);
  link->sendByte(0xA3);
  Recorder::get().release();
  // The link keeps one outgoing byte, not a queue, so 0xA1 and 0xA2 are overwritten and never
  // sent.
  EXPECT_EQ(pty.receive(1), std::vector<std::uint8_t>{0xA3});
  ASSERT_TRUE(Recorder::get().waitFor(Call::Sent));
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_EQ(Recorder::get().count(Call::Sent), 1u);
  EXPECT_EQ(pty.pendingTowardsDevice(), 0);
}

TEST_F(LinkTest, RequestsDuringAWriteThatWaitsAreHeldBackUntilItIsDone) {
  PtyPair held(true);
  ComMapping heldCom(held);
  auto link = openLink(heldCom);
  // Output suspended, as by XOFF: the link's write has to wait.
  ASSERT_EQ(::tcflow(held.slave(), TCOOFF), 0);
  HANDLE port = Probe::portHandle(*link);
  // Bytes written but not yet sent, as the port counts them. A failed query counts as 0, so the
  // wait below just asks again.
  auto outgoing = [&] {
    COMSTAT status{};
    return ClearCommError(port, nullptr, &status) ? status.cbOutQue : 0u;
  };
  link->sendByte(0x55);
  // 0x55 must already be written; a later request would otherwise replace it, as in the test
  // above.
  ASSERT_TRUE(waitUntil([&] { return outgoing() == 1; }));  // the write is waiting
  link->sendByte(0x66);
  link->sendByte(0x77);
  EXPECT_EQ(Recorder::get().count(Call::Sent), 0u);
  ASSERT_EQ(::tcflow(held.slave(), TCOON), 0);
  // The held request is served after the first write: one write, of the byte stored last.
  EXPECT_EQ(held.receive(2), (std::vector<std::uint8_t>{0x55, 0x77}));
  // Three requests give two reports: 0x55 by itself, then 0x66 and 0x77 as one.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Sent, 2));
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_EQ(Recorder::get().count(Call::Sent), 2u);
  EXPECT_EQ(held.pendingTowardsDevice(), 0);
}

// --- queue query ---------------------------------------------------------------------------

TEST_F(LinkTest, BytesWaitingCountsWhatTheWorkerHasNotTaken) {
  SerialLink link;
  EXPECT_EQ(link.bytesWaiting(), 0u);  // never opened
  Recorder::installAll(link);
  ASSERT_EQ(link.open(com.name(), 115200, 0, 8), kLinkOk);
  // With the worker stopped inside onByte for 0x01, nothing takes the 777 bytes that follow, so
  // the count can settle.
  Recorder::get().hold();
  pty.send(0x01);
  ASSERT_TRUE(Recorder::get().waitUntilHolding());
  pty.send(serial_test::stream(0, 777));
  EXPECT_TRUE(waitUntil([&] { return link.bytesWaiting() == 777; }));
  Recorder::get().release();
  // The held 0x01 counts too: 1 + 777 = 778.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 778));
  EXPECT_TRUE(waitUntil([&] { return link.bytesWaiting() == 0; }));
  ASSERT_TRUE(stopAndAwaitClosed(link));
  EXPECT_EQ(link.bytesWaiting(), 0u);
}

TEST_F(LinkTest, BytesWaitingDuringTheCloseDownStaysOffTheClosingHandle) {
  // The close-down can fall at a different moment against the query each time, so the rounds give
  // an overlap more chances. Each needs a new pty, since the master is closed.
  for (int round = 0; round < 20; ++round) {
    Recorder::get().reset();
    PtyPair device;
    ComMapping deviceCom(device);
    auto link = openLink(deviceCom);
    ASSERT_TRUE(Recorder::get().waitFor(Call::Opened));
    device.send(serial_test::stream(0, 1000));
    device.closeMaster();  // the worker closes down by itself, while the owner keeps asking
    while (Recorder::get().count(Call::Closed) == 0) link->bytesWaiting();
    EXPECT_EQ(link->bytesWaiting(), 0u);
  }
}

// --- destruction ---------------------------------------------------------------------------

TEST_F(LinkTest, DestroyingAnIdleLinkReleasesItsEvents) {
  for (bool failedOpen : {false, true}) {
    auto link = std::make_unique<SerialLink>();
    Recorder::installAll(*link);
    if (failedOpen) {
      EXPECT_EQ(link->open("COM252", 115200, 0, 8), kLinkPortUnavailable);
    }
    HANDLE events[SerialLink::kEventCount];
    // Copied out first, as the link cannot be asked once it is gone. SetEvent then has to fail on
    // each, which it does for a closed handle.
    ASSERT_NO_FATAL_FAILURE(serial_test::readEvents(*link, events));
    link.reset();
    for (HANDLE event : events) EXPECT_FALSE(SetEvent(event));
  }
  // No worker ran, so destruction must not report onClosed.
  EXPECT_TRUE(Recorder::get().log().empty());
}

TEST_F(LinkTest, DestroyingARunningLinkReturnsAfterOnClosed) {
  auto link = openLink(com);
  pty.send({1, 2, 3});
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 3));
  // Read before the reset, to check afterwards that the handle was closed and not just forgotten.
  HANDLE thread = Probe::workerThread(*link);
  link.reset();
  // Counted without waiting: onClosed has to be logged by the time the destructor returns, though
  // no stop was asked for.
  EXPECT_EQ(Recorder::get().count(Call::Closed), 1u);
  expectLifecycle(Recorder::get().log());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);  // its handle is closed
  // The port is closed: the next link gets it.
  SerialLink next;
  EXPECT_EQ(next.open(com.name(), 115200, 0, 8), kLinkOk);
}

TEST_F(LinkTest, NewWithoutThrowGivesAWorkingLink) {
  SerialLink* link = new (std::nothrow) SerialLink;
  ASSERT_NE(link, nullptr);
  Recorder::installAll(*link);
  ASSERT_EQ(link->open(com.name(), 115200, 0, 8), kLinkOk);
  pty.send(0x7E);
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte));
  link->requestStop();
  // delete follows the stop request at once, so the destructor has to wait for the worker; that
  // makes the log complete below.
  delete link;
  expectLifecycle(Recorder::get().log());
}

}  // namespace
