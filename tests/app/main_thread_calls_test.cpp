#include "app/main_thread_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::vector<int> ranOnMain;
std::thread::id mainId;
std::atomic<bool> ranOffMain{false};

template <int N>
void record() {
  if (std::this_thread::get_id() != mainId) ranOffMain = true;
  ranOnMain.push_back(N);
}

class MainThreadCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    resetMainThreadCallsForTest();
    adoptMainThread();
    mainId = std::this_thread::get_id();
    ranOnMain.clear();
    ranOffMain = false;
  }
};

TEST_F(MainThreadCalls, OnTheMainThreadACallRunsAtOnce) {
  EXPECT_TRUE(runOnMainThread(record<7>));
  EXPECT_EQ(ranOnMain, std::vector<int>{7});
}

TEST_F(MainThreadCalls, CallsFromAnotherThreadRunOnTheMainThreadOnceEachInOrder) {
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (runOnMainThread(i % 2 ? record<1> : record<0>)) ++accepted;
    }
    done = true;
    wakeMainThread();
  });
  // The main loop's way: serve between polls.
  while (!done) serveMainThreadCalls();
  worker.join();
  ASSERT_EQ(accepted, kRounds);
  ASSERT_EQ(ranOnMain.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(ranOnMain[i], i % 2) << "call " << i;
  EXPECT_FALSE(ranOffMain);
}

TEST_F(MainThreadCalls, WaitingForAFlagKeepsServingTheThreadThatWillSetIt) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) runOnMainThread(record<2>);
    finished = true;
    wakeMainThread();
  });
  serveMainThreadCallsUntil(finished);
  worker.join();
  EXPECT_EQ(ranOnMain.size(), 100u);
  EXPECT_FALSE(ranOffMain);
}

TEST_F(MainThreadCalls, EndReleasesAParkedCallUnrunAndRefusesLaterOnes) {
  std::atomic<int> results{0};
  std::atomic<bool> firstReturned{false};
  std::thread worker([&] {
    // Nobody serves: this call stays parked until the end releases it.
    if (!runOnMainThread(record<3>)) ++results;
    firstReturned = true;
    if (!runOnMainThread(record<4>)) ++results;
  });
  while (!firstReturned) {
    endMainThreadCalls();
    std::this_thread::yield();
  }
  worker.join();
  serveMainThreadCalls();
  EXPECT_EQ(results, 2);
  EXPECT_TRUE(ranOnMain.empty());
  EXPECT_FALSE(runOnMainThread(record<5>)) << "after the end even the main thread runs nothing";
}

}  // namespace

// A call that lets its caller go early: the caller returns while the call still runs, its next
// call waits until this one is over, and every call still runs once, in order. The call's second
// half waits (boundedly) for the caller to have returned, so a release that does nothing fails
// the test instead of passing it.
std::atomic<int> callerReturned{0};
std::atomic<bool> releasedCallerSeen{true};

template <int N>
void releaseThenRecord() {
  ranOnMain.push_back(N);
  const int before = callerReturned.load();
  releaseCaller();
  releaseCaller();  // a second release changes nothing
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (releasedCallerSeen && callerReturned.load() == before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (callerReturned.load() == before) releasedCallerSeen = false;
  ranOnMain.push_back(-N);  // the call's second half, after its caller went on
}

TEST_F(MainThreadCalls, ACallThatReleasesItsCallerEarlyStillRunsWholeAndInOrder) {
  constexpr int kRounds = 300;
  callerReturned = 0;
  releasedCallerSeen = true;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(runOnMainThread(i % 3 == 0 ? record<5> : releaseThenRecord<6>));
      ++callerReturned;
    }
    done = true;
    wakeMainThread();
  });
  while (!done) serveMainThreadCalls();
  worker.join();
  EXPECT_TRUE(releasedCallerSeen) << "a released caller did not return while its call ran";
  std::vector<int> expected;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 3 == 0) {
      expected.push_back(5);
    } else {
      expected.push_back(6);
      expected.push_back(-6);
    }
  }
  EXPECT_EQ(ranOnMain, expected);
  EXPECT_FALSE(ranOffMain);
}

template <int N>
void releaseAndRecord() {
  releaseCaller();
  ranOnMain.push_back(N);
}

// Released by a call run directly on the main thread, a parked call that has not run yet would
// return unrun.
TEST_F(MainThreadCalls, ReleasingInACallRunDirectlyOrOutsideAnyCallReleasesNobody) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(runOnMainThread(record<1>));
    returned = true;
  });
  while (!callParkedForTest()) std::this_thread::yield();
  releaseCaller();
  EXPECT_TRUE(runOnMainThread(releaseAndRecord<2>));  // on the main thread: runs at once
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "the parked call was let go before it ran";
  while (!returned) serveMainThreadCalls();
  worker.join();
  EXPECT_EQ(ranOnMain, (std::vector<int>{2, 1}));
}
