// Every byte exactly once, at the pace of a real line: several links at once, each fed over its
// own pty in bursts of one to four bytes with short pauses, so that the worker's reads go pending
// all the time and the port's I/O thread completes them while the worker takes queued bytes.
// Each byte is checked against its place in the stream; the count is checked at the end.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <time.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "serial/serial_link.h"
#include "tests/serial/pty_pair.h"

namespace {

using serial_test::ComMapping;
using serial_test::PtyPair;
using serial_test::waitUntil;

constexpr int kLinks = 10;

// What one link's onByte has seen; written by that link's worker only.
struct Delivery {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<std::uint64_t> firstWrongAt{~std::uint64_t(0)};
  std::atomic<bool> closed{false};
};
std::array<Delivery, kLinks> deliveries;

// onByte takes no context, so each link gets its own instance.
template <int I>
void checkByte(std::uint8_t b) {
  Delivery& d = deliveries[I];
  const std::uint64_t at = d.count.load(std::memory_order_relaxed);
  if (b != serial_test::streamByte(at)) {
    if (d.wrong.fetch_add(1, std::memory_order_relaxed) == 0) d.firstWrongAt.store(at);
  }
  d.count.store(at + 1, std::memory_order_release);
}

template <int I>
void markClosed() {
  deliveries[I].closed.store(true);
}

template <std::size_t... I>
constexpr std::array<SerialLink::ByteCallback, kLinks> byteCallbacks(std::index_sequence<I...>) {
  return {&checkByte<int(I)>...};
}
template <std::size_t... I>
constexpr std::array<SerialLink::EventCallback, kLinks> closeCallbacks(std::index_sequence<I...>) {
  return {&markClosed<int(I)>...};
}

// A pause of a few microseconds: longer than the worker needs for a burst, so that its next
// read has to wait, and short enough for many bursts a second.
void pause(std::mt19937& random) {
  timespec pause{0, long(std::uniform_int_distribution<int>(2000, 30000)(random))};
  ::nanosleep(&pause, nullptr);
}

// Sends size bytes of the stream in bursts of 1-4 bytes with a pause after each.
void sendInTinyBursts(const PtyPair& pty, std::uint64_t size, std::uint32_t seed) {
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // pauses of microseconds, not the default 50
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> burstSize(1, 4);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(burstSize(random), size - at));
    pty.send(serial_test::stream(at, n));
    at += n;
    pause(random);
  }
}

TEST(LinkTinyBursts, EveryByteArrivesExactlyOnceInOrderOnSeveralLinksAtOnce) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::uint64_t size = 400000;
  const auto onByte = byteCallbacks(std::make_index_sequence<kLinks>());
  const auto onClosed = closeCallbacks(std::make_index_sequence<kLinks>());

  std::vector<std::unique_ptr<PtyPair>> ptys;
  std::vector<std::unique_ptr<ComMapping>> names;
  std::vector<std::unique_ptr<SerialLink>> links;
  for (int i = 0; i < kLinks; ++i) {
    deliveries[i].count.store(0);
    deliveries[i].wrong.store(0);
    deliveries[i].firstWrongAt.store(~std::uint64_t(0));
    deliveries[i].closed.store(false);
    ptys.push_back(std::make_unique<PtyPair>());
    names.push_back(std::make_unique<ComMapping>(*ptys[i]));
    links.push_back(std::make_unique<SerialLink>());
    links[i]->setOnByte(onByte[i]);
    links[i]->setOnClosed(onClosed[i]);
    ASSERT_EQ(links[i]->open(names[i]->name(), 115200, 0, 8), kLinkOk);
  }
  std::vector<std::thread> devices;
  for (int i = 0; i < kLinks; ++i) {
    devices.emplace_back(sendInTinyBursts, std::cref(*ptys[i]), size, seed + std::uint32_t(i));
  }
  for (std::thread& device : devices) device.join();
  for (int i = 0; i < kLinks; ++i) {
    // Wait for the stream's end; a link that delivers too much passes it and shows below.
    waitUntil([&] { return deliveries[i].count.load() >= size; }, std::chrono::seconds(60));
  }
  // Anything still to come (a repeated or replayed stretch) has time to show before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < kLinks; ++i) {
    links[i]->requestStop();
    ASSERT_TRUE(waitUntil([&] { return deliveries[i].closed.load(); }));
    SCOPED_TRACE("link " + std::to_string(i));
    EXPECT_EQ(deliveries[i].count.load(), size);
    EXPECT_EQ(deliveries[i].wrong.load(), 0u)
        << "first wrong byte at " << deliveries[i].firstWrongAt.load();
  }
}

}  // namespace
