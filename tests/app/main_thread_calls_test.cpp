#include "app/main_thread_calls.h"

#include <gtest/gtest.h>

#include <atomic>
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
