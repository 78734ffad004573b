// The stand-in's events, waits, threads and last error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "serial/win32_api.h"
#include "tests/serial/pty_pair.h"

namespace {

using qavel::posix::FaultPoint;

// Uses EXPECT, not ASSERT, because ASSERT returns without a value and so fits only void functions.
// A failed creation is recorded, and the null handle still goes to the caller.
HANDLE makeEvent(bool manualReset, bool signalled = false) {
  HANDLE event = CreateEventA(nullptr, manualReset, signalled, nullptr);
  EXPECT_NE(event, nullptr);
  return event;
}

// first and second are the results of two polls before any SetEvent. They differ only for an
// auto-reset event created signalled: the first poll takes the signal and the second times out.
struct ResetCase {
  const char* name;
  bool manualReset;
  bool initial;
  DWORD first;  // WaitForSingleObject(event, 0), twice in a row
  DWORD second;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class EventResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(EventResetTest, WaitTakesTheSignalOnlyOfAnAutoResetEvent) {
  const ResetCase& c = GetParam();
  HANDLE event = makeEvent(c.manualReset, c.initial);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.second);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(SetEvent(event));  // a second signal does not count twice
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  // A manual-reset event is still signalled here and needs this reset. An auto-reset one was
  // already cleared by the wait, so this also checks that resetting a clear event succeeds.
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventResetTest,
    ::testing::Values(ResetCase{"AutoClear", false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      ResetCase{"AutoSet", false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      ResetCase{"ManualClear", true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      ResetCase{"ManualSet", true, true, WAIT_OBJECT_0, WAIT_OBJECT_0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForMultipleObjects, ReturnsTheLowestSignalledSlotAndTakesOnlyThatSignal) {
  HANDLE events[4] = {makeEvent(false), makeEvent(false), makeEvent(true), makeEvent(false)};
  // The higher slot is set first, so a wait that answered in order of signalling would return 3
  // instead of 1.
  SetEvent(events[3]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), WAIT_TIMEOUT);
  // A manual-reset event stays signalled, and hides nothing above it from a later reset.
  SetEvent(events[2]);
  // Slot 3 is signalled behind slot 2. Both waits must return 2 without using up slot 3's signal,
  // otherwise the wait after the reset would block forever.
  SetEvent(events[3]);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  ResetEvent(events[2]);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 3);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSetsAnEvent) {
  HANDLE events[3] = {makeEvent(false), makeEvent(true), makeEvent(false)};
  for (int slot : {2, 0, 1}) {
    // The set may land before the wait begins or while it blocks; both must give the same slot.
    // The order 2, 0, 1 covers the last, first and middle slots, the middle one being
    // manual-reset.
    std::thread setter([&] { SetEvent(events[slot]); });
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + DWORD(slot));
    setter.join();
    ResetEvent(events[slot]);
  }
  for (HANDLE event : events) CloseHandle(event);
}

// Two threads wait for one auto-reset signal, and the manual-reset release event lets the loser
// out. Only a wake through slot 0 counts, so a waiter freed by release (slot 1) leaves woken
// alone.
TEST(WaitForMultipleObjects, AnAutoResetSignalWakesOneOfTwoWaiters) {
  HANDLE event = makeEvent(false);
  HANDLE release = makeEvent(true);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    HANDLE both[2] = {event, release};
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) woken.fetch_add(1);
  };
  std::thread a(waiter), b(waiter);
  SetEvent(event);
  // Release is set only after the first wake has been counted, so that wake can have come only
  // from the auto-reset event.
  ASSERT_TRUE(serial_test::waitUntil([&] { return woken.load() == 1; }));
  SetEvent(release);
  a.join();
  b.join();
  // Checked again after both joins, since a second waiter wrongly woken by the same signal might
  // have counted late.
  EXPECT_EQ(woken.load(), 1);
  CloseHandle(event);
  CloseHandle(release);
}

// Holds a function rather than a handle, so that the value is made when the test runs and not when
// the suite is registered.
struct BadHandleCase {
  const char* name;
  HANDLE (*make)();
};

void PrintTo(const BadHandleCase& c, std::ostream* os) { *os << c.name; }

HANDLE closedEvent() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(event);
  return event;
}

class BadHandleTest : public ::testing::TestWithParam<BadHandleCase> {};

TEST_P(BadHandleTest, FailsEveryCallWithInvalidHandle) {
  HANDLE bad = GetParam().make();
  HANDLE good = makeEvent(true, true);
  // The signalled handle comes first. A wait that stopped at the first ready slot would return
  // WAIT_OBJECT_0 and never notice the bad handle behind it, so the whole array has to be checked
  // before a slot is chosen.
  HANDLE both[2] = {good, bad};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ResetEvent(bad));
  EXPECT_FALSE(CloseHandle(bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(good);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadHandleTest,
    ::testing::Values(BadHandleCase{"Null", [] { return HANDLE(nullptr); }},
                      BadHandleCase{"Invalid", [] { return INVALID_HANDLE_VALUE; }},
                      BadHandleCase{"Closed", closedEvent},
                      BadHandleCase{"Made up", [] { return HANDLE(std::uintptr_t(0x12345670)); }}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may not contain spaces, so "Made up" is registered as "Madeup".
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      return name;
    });

// Values near a live event's handle: its tag bits set, another generation of its slot, and slot 0
// (never used). None names an object; the low 32 bits alone count, so the value with bits above
// them set still names the event, as a Windows handle would.
TEST(Handles, OnlyTheExactValueOfALiveHandleNamesItsObject) {
  HANDLE event = makeEvent(true);
  const auto value = reinterpret_cast<std::uintptr_t>(event);
  // The mask 0x3fffc covers bits 2 to 17, the slot index; bits 0 and 1 are the tag, and bit 18 is
  // the lowest generation bit. For a handle 0x40004 the values tried would be 0x40005, 0x40006,
  // 0x4 and 0x40000.
  for (std::uintptr_t near : {value | 1, value | 2, value ^ (std::uintptr_t(1) << 18),
                              value & ~std::uintptr_t(0x3fffc)}) {
    SCOPED_TRACE(near);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(HANDLE(near)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(SetEvent(HANDLE(value | std::uintptr_t(0xffffffff00000000u))));
  // The event was created clear, so this wait succeeds only if the call with the high bits set
  // reached this very event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

// A closed handle whose slot a new object has taken: the generation tells them apart.
TEST(Handles, AClosedHandleStaysInvalidWhenItsSlotIsReused) {
  // Sixteen index bits allow at most 65536 different slots, so the 70000 tries below are enough to
  // come back to any one of them.
  constexpr std::uintptr_t kIndexField = 0x3fffc;
  HANDLE closed = makeEvent(true);
  CloseHandle(closed);
  std::vector<HANDLE> made;
  HANDLE reused = nullptr;
  for (int i = 0; i < 70000 && reused == nullptr; ++i) {  // more than the table's slots
    HANDLE event = makeEvent(true);
    ASSERT_NE(event, nullptr);
    if ((reinterpret_cast<std::uintptr_t>(event) & kIndexField) ==
        (reinterpret_cast<std::uintptr_t>(closed) & kIndexField)) {
      reused = event;
    } else {
      // Kept open on purpose: a live event occupies its slot, so each further creation has to use
      // another one until the closed handle's slot comes round.
      made.push_back(event);
    }
  }
  ASSERT_NE(reused, nullptr);
  EXPECT_NE(reused, closed);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_TIMEOUT);  // neither call reached it
  EXPECT_TRUE(SetEvent(reused));
  EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_OBJECT_0);
  CloseHandle(reused);
  for (HANDLE event : made) CloseHandle(event);
}

TEST(WaitForMultipleObjects, RefusesCountsOutsideOneToSixtyFourAndWaitAll) {
  // One more than the limit of 64, and all of them valid and signalled. A refusal can then come
  // only from the count or the wait-all flag, not from a bad handle or a timeout.
  HANDLE events[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& event : events) event = makeEvent(true, true);
  EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_FAILED);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(CreateEventA, FailsWithNullWhenCreationFails) {
  qavel::posix::injectFaults(FaultPoint::CreateEvent, 1);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // One fault was asked for and the call above used it up, so this creation has to succeed.
  HANDLE next = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(next, nullptr);
  CloseHandle(next);
  qavel::posix::clearFaults();
}

// Lives on the test's stack while the thread uses it, so a test may not return before the thread
// is done with it. value is a plain int; the reader has to see the thread's end, or finished,
// before reading it.
struct ThreadProbe {
  std::atomic<bool> started{false};
  HANDLE go = nullptr;
  int value = 0;                      // written by the thread, read after its end
  std::atomic<bool> finished{false};  // the thread's last touch of the probe
};

unsigned __stdcall probeThread(void* argument) {
  auto* probe = static_cast<ThreadProbe*>(argument);
  probe->started.store(true);
  WaitForSingleObject(probe->go, INFINITE);
  probe->value = 42;
  // Stored after value, so whoever sees finished as true also sees 42. Swapping the two lines
  // would make the read of value a data race.
  probe->finished.store(true);
  return 7;
}

TEST(BeginThreadEx, ThreadHandleIsSignalledWhenTheThreadReturns) {
  ThreadProbe probe;
  probe.go = makeEvent(true);
  unsigned id = 0;
  std::uintptr_t thread = _beginthreadex(nullptr, 0, &probeThread, &probe, 0, &id);
  ASSERT_NE(thread, 0u);
  EXPECT_NE(id, 0u);
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  while (!probe.started.load()) std::this_thread::yield();
  // The thread has started but cannot get past go, so its handle must not be signalled yet.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
  SetEvent(probe.go);
  // Waiting for the thread's end is also what makes the plain read of value below valid.
  EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(probe.value, 42);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(CloseHandle(handle));
  CloseHandle(probe.go);
}

// With its handle closed, the thread can no longer be waited for, so finished is the only sign
// that the probe may go out of scope. The call also passes an explicit stack size and no id
// pointer.
TEST(BeginThreadEx, HandleMayBeClosedWhileTheThreadRuns) {
  ThreadProbe probe;
  probe.go = makeEvent(true);
  std::uintptr_t thread = _beginthreadex(nullptr, 64 * 1024, &probeThread, &probe, 0, nullptr);
  ASSERT_NE(thread, 0u);
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(thread)));
  while (!probe.started.load()) std::this_thread::yield();
  SetEvent(probe.go);
  // Closing the event while the thread may be waiting on it: the wait holds its own reference.
  CloseHandle(probe.go);
  while (!probe.finished.load()) std::this_thread::yield();
  EXPECT_EQ(probe.value, 42);
}

TEST(BeginThreadEx, ReportsFailureAsZeroWithErrno) {
  qavel::posix::injectFaults(FaultPoint::BeginThread, 1);
  // Cleared first, so that the EAGAIN below must come from the failed call.
  errno = 0;
  ThreadProbe probe;
  EXPECT_EQ(_beginthreadex(nullptr, 0, &probeThread, &probe, 0, nullptr), 0u);
  EXPECT_EQ(errno, EAGAIN);
  qavel::posix::clearFaults();
  // A failed start must not run the function at all; the probe would be gone by the time a late
  // thread touched it.
  EXPECT_FALSE(probe.started.load());
}

TEST(GetLastError, IsKeptPerThread) {
  SetLastError(ERROR_IO_PENDING);
  std::thread other([] {
    // A new thread starts with no error, whatever its creator has set. The value it sets itself
    // must not show up in the creator after the join.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_BROKEN_PIPE);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
}

}  // namespace
