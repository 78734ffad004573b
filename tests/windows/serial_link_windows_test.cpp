// SerialLink on Windows, through the real Win32 serial API: the link opens COM1, and the test
// plays the device on COM2, the other end of a null-modem pair (tests/windows/port-pair.py makes
// one under Wine; on Windows, a virtual pair driver). COM200 does not exist.
//
// Every case wants a fresh pair (one of them ends the device's side for good), so the harness
// runs the cases one at a time. Cases that Wine cannot show are skipped under Wine, with the
// reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_link.h"
#include "serial/win32_api.h"
#include "tests/serial/link_checks.h"
#include "tests/serial/link_probe.h"
#include "tests/serial/test_support.h"
#include "tests/windows/wine_detect.h"

namespace {

using serial_test::Call;
using serial_test::expectLifecycle;
using serial_test::Recorder;
using serial_test::stopAndAwaitClosed;
using serial_test::stream;
using serial_test::sweepByte;
using Probe = SerialLinkProbe;
using qavel_windows_test::runningUnderWine;

constexpr const char* kLinkPort = "COM1";
constexpr const char* kDevicePort = "COM2";
constexpr const char* kMissingPort = "\\\\.\\COM200";

// Waits until done() holds, looking each millisecond.
template <class Predicate>
bool waitUntil(Predicate done) {
  return serial_test::waitUntil(done, std::chrono::seconds(30), std::chrono::milliseconds(1));
}

// The device's end: a plain (not overlapped) handle whose reads and writes give up after a
// guard time, so a broken link fails the case instead of hanging it.
class DeviceEnd {
 public:
  // A constructor cannot return a failure, so a port that does not open leaves handle_ invalid,
  // and the fixture's SetUp checks isOpen() before a case runs.
  DeviceEnd() {
    handle_ = CreateFileA(kDevicePort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Reading the present state first keeps the fields that are not set below at the driver's own
    // values; SetCommState takes the whole structure.
    GetCommState(handle_, &dcb);
    dcb.BaudRate = 115200;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.Parity = NOPARITY;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = 0;
    SetCommState(handle_, &dcb);
    // The interval and per-byte timeouts stay 0, which leaves only the constant: a call ends after
    // 20 seconds at the latest, whether it asks for 1 byte or 16384.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 20000;
    timeouts.WriteTotalTimeoutConstant = 20000;
    SetCommTimeouts(handle_, &timeouts);
  }
  ~DeviceEnd() { close(); }
  DeviceEnd(const DeviceEnd&) = delete;
  DeviceEnd& operator=(const DeviceEnd&) = delete;

  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  // WriteFile may take only part of the data when its time runs out, so the loop goes on from the
  // first byte not yet taken. A call that takes nothing in its 20 seconds counts as a broken link
  // and ends the loop with false.
  bool send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) ||
          written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }

  // Up to n bytes; fewer when the guard time passes first.
  std::vector<std::uint8_t> receive(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
      DWORD got = 0;
      // A read that times out still succeeds, with got below the request. If 3 of 5 bytes come in
      // the first 20 seconds, the loop asks for the other 2 with a fresh guard time; a read that
      // brings nothing ends it, and the result is cut to the 3 that came.
      if (!ReadFile(handle_, out.data() + done, DWORD(n - done), &got, nullptr) || got == 0) break;
      done += got;
    }
    out.resize(done);
    return out;
  }

  // The device goes away: the pair hangs up the link's side.
  void close() {
    // The handle is marked invalid after closing because a case may call close() itself and the
    // destructor calls it again; a second CloseHandle could hit a handle value that has been
    // reused by then.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The device's end is a member, so it is open before SetUp and outlives the links a case declares
// in its body: those are destroyed while the other end of the pair still exists.
class WindowsLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is reached through one shared get(), so calls logged by an earlier case would
    // otherwise count in this one.
    Recorder::get().reset();
    // A fatal failure in SetUp makes GoogleTest skip the case's body, so a missing pair gives this
    // message at once instead of a row of timeouts.
    ASSERT_TRUE(device.isOpen()) << kDevicePort << " (the device's end of the pair) is missing: "
                                 << "run this under tests/windows/port-pair.py 1 2";
  }

  // A link with every callback installed, opened at the Qavel's settings.
  std::unique_ptr<SerialLink> openLink() { return serial_test::openRecordedLink(kLinkPort); }

  // Asks through the link's own handle, since the link holds the port without sharing and a second
  // handle would be refused on Windows.
  static DCB lineOf(const SerialLink& link) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(Probe::portHandle(link), &dcb)) << GetLastError();
    return dcb;
  }

  DeviceEnd device;
};

// --- open: results -----------------------------------------------------------------------

struct FailureCase {
  // Ends up in the test's name, where name is what open() gets: that one may be null or empty,
  // which a test name cannot show.
  const char* label;
  const char* name;
  std::uint8_t byteSize;
  LinkResult expected;
};

class OpenFailureTest : public WindowsLinkTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, ReportsTheFailingStepAndLeavesThePortClosed) {
  const FailureCase& c = GetParam();
  SerialLink link;
  Recorder::installAll(link);
  EXPECT_EQ(link.open(c.name, 115200, 0, c.byteSize), c.expected);
  serial_test::expectFailedOpenLeftNoTrace(link, kLinkPort);
}

// The first three cases fail before a port is held. The last one names a port that exists, so it
// gets past opening and fails at the line settings; it is the case where open() has a handle to
// give back.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(FailureCase{"NullName", nullptr, 8, kLinkNoName},
                      FailureCase{"MissingPort", kMissingPort, 8, kLinkPortUnavailable},
                      FailureCase{"EmptyName", "", 8, kLinkPortUnavailable},
                      FailureCase{"ByteSizeNoLineHas", kLinkPort, 9, kLinkCommStateFailed}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WindowsLinkTest, SecondOpenOfAHeldPortReturns8) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine does not refuse a second CreateFileA of a COM port that is held "
                    "without sharing (Windows refuses it with ERROR_ACCESS_DENIED)";
  }
  auto first = openLink();
  SerialLink second;
  EXPECT_EQ(second.open(kLinkPort, 115200, 0, 8), kLinkPortUnavailable);
  // Destroying the first link frees the port. The second open then uses the same object that has
  // just failed, so it also shows that a refused open leaves a link usable.
  first.reset();
  EXPECT_EQ(second.open(kLinkPort, 115200, 0, 8), kLinkOk);
  second.requestStop();
}

// --- open: line settings, read back from the port ---------------------------------------------

struct LineCase {
  std::int32_t selector;
  std::uint8_t byteSize;
  BYTE parity;  // what the port reports
};

class LineSetupTest : public WindowsLinkTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSetupTest, PortRunsAtTheGivenSettingsWithoutFlowControl) {
  const LineCase& c = GetParam();
  // Under Wine this leaves the cases with selectors 0, 3 and -1 at 8 bits; odd parity, even parity
  // and 7 bits run on Windows only.
  if (runningUnderWine() && (c.byteSize != 8 || c.parity != NOPARITY)) {
    GTEST_SKIP() << "under Wine the line behind the port is a Linux pty, which keeps 8 data bits "
                    "without parity whatever is set, so the port always reports 8N1";
  }
  SerialLink link;
  ASSERT_EQ(link.open(kLinkPort, 115200, c.selector, c.byteSize), kLinkOk);
  const DCB dcb = lineOf(link);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, c.byteSize);
  EXPECT_EQ(dcb.Parity, c.parity);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  link.requestStop();
}

// Selector 1 gives odd and 2 gives even parity. The values 3 and -1 stand for selectors outside
// that range, which must give no parity just as 0 does, not a failed open.
INSTANTIATE_TEST_SUITE_P(Selectors, LineSetupTest,
                         ::testing::Values(LineCase{0, 8, NOPARITY}, LineCase{1, 8, ODDPARITY},
                                           LineCase{2, 8, EVENPARITY}, LineCase{3, 8, NOPARITY},
                                           LineCase{-1, 8, NOPARITY}, LineCase{0, 7, NOPARITY}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the selector is shifted by one to lose the minus sign: -1
                           // with 8 bits becomes Selector0Bits8, and 0 with 7 bits Selector1Bits7.
                           const LineCase& c = info.param;
                           return "Selector" + std::to_string(c.selector + 1) + "Bits" +
                                  std::to_string(c.byteSize);
                         });

TEST_F(WindowsLinkTest, DtrAndRtsAreHeldOff) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine's GetCommState reports DTR and RTS control as enabled whatever "
                    "SetCommState set, and a pty has no modem lines to look at instead";
  }
  auto link = openLink();
  const DCB dcb = lineOf(*link);
  EXPECT_EQ(dcb.fDtrControl, unsigned(DTR_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fRtsControl, unsigned(RTS_CONTROL_DISABLE));
  link->requestStop();
}

// --- reception -----------------------------------------------------------------------------

TEST_F(WindowsLinkTest, BytesArriveWholeAndInOrder) {
  auto link = openLink();
  const std::vector<std::uint8_t> sent = stream(0, 16 * 1024, sweepByte);
  ASSERT_TRUE(device.send(sent));
  // The stop has to wait for the full count: it ends delivery, so bytes still on their way would
  // be missing from the comparison below.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, sent.size()));
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_TRUE(Recorder::get().bytes() == sent);
  expectLifecycle(Recorder::get().log());
}

TEST_F(WindowsLinkTest, BurstOfOneMebibyteArrivesWholeAndInOrder) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "under Wine every one-byte overlapped read goes pending and takes about "
                    "half a millisecond, so a 1 MiB burst would take many minutes";
  }
  auto link = openLink();
  const std::vector<std::uint8_t> sent = stream(0, 1 << 20, sweepByte);
  // send() returns only when the driver has taken all the bytes, so it runs on a thread of its own
  // while this one waits for them to arrive.
  std::thread sender([&] { EXPECT_TRUE(device.send(sent)); });
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, sent.size()));
  sender.join();
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_TRUE(Recorder::get().bytes() == sent);
}

TEST_F(WindowsLinkTest, BytesWaitingCountsWhatTheWorkerHasNotTaken) {
  SerialLink link;
  EXPECT_EQ(link.bytesWaiting(), 0u);  // never opened
  Recorder::installAll(link);
  ASSERT_EQ(link.open(kLinkPort, 115200, 0, 8), kLinkOk);
  // From here the worker stops inside onByte at the next byte and takes no more until release().
  // The single byte 0x01 brings it there; being already taken, it does not count as waiting, so
  // the 777 sent next are exactly what bytesWaiting() must reach.
  Recorder::get().hold();
  ASSERT_TRUE(device.send({0x01}));
  ASSERT_TRUE(Recorder::get().waitUntilHolding());  // the worker is inside onByte
  ASSERT_TRUE(device.send(stream(0, 777, sweepByte)));
  EXPECT_TRUE(waitUntil([&] { return link.bytesWaiting() == 777; })) << link.bytesWaiting();
  Recorder::get().release();
  // 778 is the byte that held the worker plus the 777 that waited.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 778));
  EXPECT_TRUE(waitUntil([&] { return link.bytesWaiting() == 0; }));
  ASSERT_TRUE(stopAndAwaitClosed(link));
  EXPECT_EQ(link.bytesWaiting(), 0u);
}

TEST_F(WindowsLinkTest, TheDeviceGoingAwayEndsTheWorker) {
  auto link = openLink();
  ASSERT_TRUE(device.send({5, 6}));
  // Both bytes must be recorded before the device closes, or the result would depend on what the
  // hang-up does with bytes still under way.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 2));
  device.close();
  // Nobody calls requestStop() here: the worker has to notice the hang-up by itself, and still
  // report the end through onClosed.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  expectLifecycle(Recorder::get().log());
  EXPECT_EQ(Recorder::get().bytes(), (std::vector<std::uint8_t>{5, 6}));
  serial_test::expectPortClosed(*link);
  EXPECT_EQ(link->bytesWaiting(), 0u);
}

// --- sending -------------------------------------------------------------------------------

TEST_F(WindowsLinkTest, EachWriteIsReportedOnce) {
  auto link = openLink();
  for (std::uint8_t b : {0x10, 0x20, 0x30}) {
    // Waiting for one report more than before keeps the requests apart. If the next sendByte()
    // came before the worker had handled the last, the two could merge into one write, as the next
    // case shows.
    const std::size_t before = Recorder::get().count(Call::Sent);
    link->sendByte(b);
    EXPECT_EQ(device.receive(1), std::vector<std::uint8_t>{b});
    ASSERT_TRUE(Recorder::get().waitFor(Call::Sent, before + 1));
  }
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  EXPECT_EQ(Recorder::get().count(Call::Sent), 3u);
}

TEST_F(WindowsLinkTest, SeveralRequestsBeforeTheWorkerWakesGiveOneWriteOfTheLastByte) {
  auto link = openLink();
  Recorder::get().hold();
  ASSERT_TRUE(device.send({0x01}));
  ASSERT_TRUE(Recorder::get().waitUntilHolding());  // the worker is inside onByte
  // The worker is held, so it cannot act on these requests one by one. Only the newest byte is
  // kept, and the device gets 0xA3 alone.
  link->sendByte(0xA1);
  link->sendByte(0xA2);
  link->sendByte(0xA3);
  Recorder::get().release();
  EXPECT_EQ(device.receive(1), std::vector<std::uint8_t>{0xA3});
  ASSERT_TRUE(Recorder::get().waitFor(Call::Sent));
  ASSERT_TRUE(stopAndAwaitClosed(*link));
  // receive(1) reads a single byte and would not notice a second one. The count, taken after the
  // worker has closed, is what shows that there was one write.
  EXPECT_EQ(Recorder::get().count(Call::Sent), 1u);
}

// --- stopping and destruction ----------------------------------------------------------------

TEST_F(WindowsLinkTest, StopBeforeOpenLetsTheWorkerStartAndEnd) {
  SerialLink link;
  Recorder::installAll(link);
  // A fatal failure inside a helper returns only from the helper; the wrapper makes it end the
  // case too.
  ASSERT_NO_FATAL_FAILURE(serial_test::stopBeforeOpenRunsThrough(link, kLinkPort));

  // No stop request is left over: the link opens again and runs until it is asked to stop.
  Recorder::get().reset();
  ASSERT_EQ(link.open(kLinkPort, 115200, 0, 8), kLinkOk);
  ASSERT_TRUE(device.send({1, 2, 3}));
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 3));
  // A stop request left from the first run would have ended this worker, so three bytes delivered
  // and no onClosed show that it was cleared.
  EXPECT_EQ(Recorder::get().count(Call::Closed), 0u);
  ASSERT_TRUE(stopAndAwaitClosed(link));
  EXPECT_EQ(Recorder::get().bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(WindowsLinkTest, StopWhileBytesStreamEndsDeliveryThenCloses) {
  auto link = openLink();
  const std::vector<std::uint8_t> sent = stream(0, 8 * 1024, sweepByte);
  // The result of send() is not checked: the link stops reading partway, so the rest of the 8192
  // bytes may find no taker and the write may give up at its guard time.
  std::thread sender([&] { device.send(sent); });
  // Waiting for 1000 of the 8192 bytes puts the stop after delivery has begun and well before the
  // stream's end.
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 1000));
  serial_test::requestStopMidStream(*link);
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  sender.join();
  serial_test::expectStoppedMidStream(*link, sent);
}

TEST_F(WindowsLinkTest, DestroyingAnIdleLinkReleasesItsEvents) {
  // Covers both ways to have a link without a worker: never opened, and opened without success.
  // Its events exist in both, and only the destructor can release them.
  for (bool failedOpen : {false, true}) {
    auto link = std::make_unique<SerialLink>();
    Recorder::installAll(*link);
    if (failedOpen) {
      EXPECT_EQ(link->open(kMissingPort, 115200, 0, 8), kLinkPortUnavailable);
    }
    HANDLE events[SerialLink::kEventCount];
    ASSERT_NO_FATAL_FAILURE(serial_test::readEvents(*link, events));
    for (HANDLE event : events) ASSERT_NE(event, INVALID_HANDLE_VALUE);
    link.reset();
    // The handle values were copied out before the link went. SetEvent fails on a closed handle,
    // so success here would mean an event had leaked.
    for (HANDLE event : events) EXPECT_FALSE(SetEvent(event));
  }
  EXPECT_TRUE(Recorder::get().log().empty());
}

TEST_F(WindowsLinkTest, DestroyingARunningLinkReturnsAfterOnClosed) {
  auto link = openLink();
  ASSERT_TRUE(device.send({1, 2, 3}));
  ASSERT_TRUE(Recorder::get().waitFor(Call::Byte, 3));
  // No stop is requested first, so the destructor must ask for it and wait. The count below is
  // read without waiting: it is 1 only if onClosed ran before reset() returned.
  link.reset();
  EXPECT_EQ(Recorder::get().count(Call::Closed), 1u);
  expectLifecycle(Recorder::get().log());
  // The port is closed: the next link gets it.
  SerialLink next;
  EXPECT_EQ(next.open(kLinkPort, 115200, 0, 8), kLinkOk);
  next.requestStop();
}

}  // namespace
