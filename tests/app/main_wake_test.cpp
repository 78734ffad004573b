// The main thread's wake-up (--low-cpu): whoever hands work to the main thread leaves a wake-up
// pending, from any thread and from a signal handler, and the main thread takes it.
#include "app/main_wake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/main_thread_calls.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

// Whether a wake-up is pending, without taking it.
bool pending() {
#ifdef _WIN32
  // An automatic-reset event: a look that finds it signalled takes it, so it is set again.
  HANDLE event = static_cast<HANDLE>(mainWakeEvent());
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return false;
  SetEvent(event);
  return true;
#else
  pollfd fd{mainWakeFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
#endif
}

void nothing() {}

class MainWake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(openMainWake());
    takeMainWake();
#ifdef _WIN32
    WaitForSingleObject(static_cast<HANDLE>(mainWakeEvent()), 0);
#endif
    resetMainThreadCallsForTest();
    adoptMainThread();
  }
};

TEST_F(MainWake, AWakeFromAnotherThreadStaysPendingUntilTakenAndManyAreOne) {
  EXPECT_FALSE(pending());
  std::thread([] {
    for (int i = 0; i < 100000; ++i) wakeMainWait();  // more than a pipe holds
  }).join();
  EXPECT_TRUE(pending());
  takeMainWake();
#ifdef _WIN32
  WaitForSingleObject(static_cast<HANDLE>(mainWakeEvent()), 0);  // the wait's own take
#endif
  EXPECT_FALSE(pending());
}

TEST_F(MainWake, AParkedCallAndWakeMainThreadEachLeaveAWake) {
  std::thread caller([] { runOnMainThread(nothing); });
  while (!callParkedForTest()) std::this_thread::yield();
  // The call is parked before its wake is left: give the caller a moment to leave it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pending() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(pending()) << "a call parked for a sleeping main thread wakes it";
  takeMainWake();
#ifdef _WIN32
  WaitForSingleObject(static_cast<HANDLE>(mainWakeEvent()), 0);
#endif
  serveMainThreadCalls();
  caller.join();
  EXPECT_FALSE(pending());
  std::thread([] { wakeMainThread(); }).join();
  EXPECT_TRUE(pending());
}

#ifndef _WIN32
void wakeFromHandler(int) { wakeMainWait(); }

TEST_F(MainWake, ASignalHandlerLeavesAWakeAndTheInterruptedCodesErrno) {
  struct sigaction action {
  }, before{};
  action.sa_handler = wakeFromHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
  errno = EDOM;
  std::raise(SIGUSR2);
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(pending());
  sigaction(SIGUSR2, &before, nullptr);
}
#endif

}  // namespace
