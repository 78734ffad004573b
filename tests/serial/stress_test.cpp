// Tens of megabytes through the link in random chunk sizes, with stops at random points: the
// bytes delivered are always an unbroken prefix of what the device sent, a stop ends delivery
// at once, and a run without a stop loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "serial/serial_link.h"
#include "tests/serial/pty_pair.h"

namespace {

using serial_test::ComMapping;
using serial_test::PtyPair;
using serial_test::waitUntil;

// Worker-side check of the stream: the worker is the only writer of these.
std::atomic<std::uint64_t> delivered{0};
// Set by the test right after requestStop. A byte delivered once the worker sees it can only be
// the one whose check had passed already: the worker's next check then sees the stop too (both
// are seq_cst). Counted here rather than read from delivered after the stop, which may lag.
std::atomic<bool> stopSeen{false};
std::atomic<std::uint64_t> afterStop{0};
std::atomic<std::uint64_t> mismatches{0};
std::atomic<int> closedCount{0};

void checkByte(std::uint8_t b) {
  std::uint64_t at = delivered.load(std::memory_order_relaxed);
  if (b != serial_test::streamByte(at)) mismatches.fetch_add(1, std::memory_order_relaxed);
  delivered.store(at + 1, std::memory_order_release);
  if (stopSeen.load()) afterStop.fetch_add(1, std::memory_order_relaxed);
}

void countClose() { closedCount.fetch_add(1); }

// Sends the stream in chunks of random size until it is all sent or quit is set.
void sendStream(const PtyPair& pty, std::uint64_t size, std::uint32_t seed,
                const std::atomic<bool>& quit) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> chunkSize(1, 65536);
  std::uint64_t at = 0;
  while (at < size && !quit.load()) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(chunkSize(random), size - at));
    std::vector<std::uint8_t> chunk = serial_test::stream(at, n);
    at += pty.sendUntil(chunk.data(), n, quit);
  }
}

TEST(LinkStress, RandomChunksAndRandomStops) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::uint64_t total = 20ull << 20;
  std::uniform_int_distribution<std::uint64_t> roundSize(256 << 10, 3 << 20);
  std::bernoulli_distribution stopEarly(0.7);
  std::bernoulli_distribution reuseLink(0.5);

  std::unique_ptr<SerialLink> link;
  std::uint64_t sentSoFar = 0;
  for (int round = 0; sentSoFar < total; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint64_t size = roundSize(random);
    const bool stop = stopEarly(random);
    const std::uint64_t stopAt = std::uniform_int_distribution<std::uint64_t>(0, size)(random);
    sentSoFar += size;

    PtyPair pty;
    ComMapping com(pty);
    delivered.store(0);
    stopSeen.store(false);
    afterStop.store(0);
    mismatches.store(0);
    closedCount.store(0);
    if (!link || !reuseLink(random)) {  // a fresh link, or the same one opened again
      link = std::make_unique<SerialLink>();
      link->setOnByte(&checkByte);
      link->setOnClosed(&countClose);
    }
    ASSERT_EQ(link->open(com.name(), 115200, 0, 8), kLinkOk);

    std::atomic<bool> quit{false};
    std::thread device(sendStream, std::cref(pty), size, std::uint32_t(random()), std::cref(quit));
    if (stop) {
      ASSERT_TRUE(waitUntil([&] { return delivered.load() >= stopAt; }));
      link->requestStop();
      stopSeen.store(true);
    } else {
      ASSERT_TRUE(waitUntil([&] { return delivered.load() == size; }));
      link->requestStop();
    }
    ASSERT_TRUE(waitUntil([&] { return closedCount.load() == 1; }));
    quit.store(true);
    device.join();

    EXPECT_EQ(mismatches.load(), 0u);
    if (stop) {
      // Nothing after the stop but the one onByte that may have passed its check already.
      EXPECT_LE(afterStop.load(), 1u);
    } else {
      EXPECT_EQ(delivered.load(), size);
    }
    EXPECT_EQ(closedCount.load(), 1);
  }
}

}  // namespace
