// Waiting with a guard, and test byte streams, for every serial test. No POSIX in here: the
// Windows suite uses them too.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace serial_test {

// Waits until done() holds, looking every pause; false if it has not after a generous guard
// against hangs.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::seconds guard = std::chrono::seconds(30),
               std::chrono::microseconds pause = std::chrono::microseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// The byte at position i of a test stream: not periodic over short spans, so that a lost,
// repeated or reordered stretch shows.
inline std::uint8_t streamByte(std::uint64_t i) {
  std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return std::uint8_t(x >> 56);
}

// The byte at position i of a stream in which every value occurs, the flow-control and line-end
// characters included, and no two neighbours repeat the same step.
inline std::uint8_t sweepByte(std::uint64_t i) { return std::uint8_t(i * 7 + i / 256); }

using StreamByte = std::uint8_t (*)(std::uint64_t);

inline std::vector<std::uint8_t> stream(std::uint64_t from, std::size_t size,
                                        StreamByte byteAt = streamByte) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = byteAt(from + i);
  return data;
}

}  // namespace serial_test
