// Steps and checks that the native (pty) and the Windows (COM pair) suites of SerialLink share,
// so both hold the link to the same rules. Portable: no POSIX, only the Win32 calls serial/ uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "serial/serial_link.h"
#include "tests/serial/link_probe.h"

namespace serial_test {

// A link with every callback installed, opened on port at the Qavel's settings.
inline std::unique_ptr<SerialLink> openRecordedLink(const char* port) {
  auto link = std::make_unique<SerialLink>();
  Recorder::installAll(*link);
  EXPECT_EQ(link->open(port, 115200, 0, 8), kLinkOk);
  return link;
}

// Asks the worker to end; false if onClosed does not follow within the guard time.
inline bool stopAndAwaitClosed(SerialLink& link) {
  link.requestStop();
  return Recorder::get().waitFor(Call::Closed);
}

// onOpened first, onClosed once and last.
inline void expectLifecycle(const std::vector<Entry>& log) {
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().call, Call::Opened);
  EXPECT_EQ(log.back().call, Call::Closed);
  std::size_t opened = 0, closed = 0;
  for (const Entry& e : log) {
    opened += e.call == Call::Opened;
    closed += e.call == Call::Closed;
  }
  EXPECT_EQ(opened, 1u);
  EXPECT_EQ(closed, 1u);
}

// The worker has ended, or never ran: no port held, no run flag.
inline void expectPortClosed(const SerialLink& link) {
  EXPECT_EQ(SerialLinkProbe::running(link), 0);
  EXPECT_EQ(SerialLinkProbe::portHandle(link), INVALID_HANDLE_VALUE);
}

// After an open that failed: nothing left running, and the port let go, so another link can
// have it. Callbacks were installed on link, so the empty log says the failure reported nothing.
inline void expectFailedOpenLeftNoTrace(SerialLink& link, const char* port) {
  EXPECT_EQ(SerialLinkProbe::portHandle(link), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SerialLinkProbe::workerThread(link), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SerialLinkProbe::running(link), 0);
  EXPECT_EQ(link.bytesWaiting(), 0u);
  SerialLink other;
  EXPECT_EQ(other.open(port, 115200, 0, 8), kLinkOk);
  other.requestStop();
  EXPECT_TRUE(Recorder::get().log().empty());
}

// Two stop requests before open act as one: the worker starts, reports onOpened and onClosed,
// and ends. Call through ASSERT_NO_FATAL_FAILURE.
inline void stopBeforeOpenRunsThrough(SerialLink& link, const char* port) {
  link.requestStop();
  link.requestStop();
  ASSERT_EQ(link.open(port, 115200, 0, 8), kLinkOk);
  ASSERT_TRUE(Recorder::get().waitFor(Call::Closed));
  const std::vector<Entry> log = Recorder::get().log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].call, Call::Opened);
  EXPECT_EQ(log[1].call, Call::Closed);
}

// Stops the link while bytes stream in, and marks in the log where, for expectStoppedMidStream.
inline void requestStopMidStream(SerialLink& link) {
  link.requestStop();
  Recorder::get().add(Call::StopRequested);
}

// After requestStopMidStream and onClosed: at most the one onByte that had passed its check
// when the stop came, what was delivered an unbroken prefix of sent, and the port closed.
inline void expectStoppedMidStream(const SerialLink& link, const std::vector<std::uint8_t>& sent) {
  const std::vector<Entry> log = Recorder::get().log();
  expectLifecycle(log);
  std::size_t afterStop = 0;
  bool stopped = false;
  std::vector<std::uint8_t> got;
  for (const Entry& e : log) {
    if (e.call == Call::StopRequested) stopped = true;
    if (e.call == Call::Byte) {
      afterStop += stopped;
      got.push_back(e.byte);
    }
  }
  EXPECT_LE(afterStop, 1u);
  ASSERT_LE(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
  expectPortClosed(link);
}

// The event handles of every slot, each checked to exist.
inline void readEvents(const SerialLink& link, HANDLE (&events)[SerialLink::kEventCount]) {
  for (int slot = 0; slot < SerialLink::kEventCount; ++slot) {
    events[slot] = SerialLinkProbe::event(link, slot);
    ASSERT_NE(events[slot], nullptr);
  }
}

}  // namespace serial_test
