// Building device byte streams and putting the store and decoder into a known state.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame_store.h"

using Bytes = std::vector<std::uint8_t>;

// The content a cell holds before a test feeds anything: never 0xFF, and different from its
// neighbours, so a stale cell can be told from a written one.
inline std::uint8_t staleCell(std::uint32_t i) {
  return static_cast<std::uint8_t>((i * 37 + 11) % 251);
}

// Store at 320 x 240 with every cell at staleCell(i), decoder at its start state.
void resetStoreAndDecoder();

Bytes header(std::uint16_t width, std::uint16_t height);

// count pixel bytes, cell i of the frame holding (seed + i) % 255: never a terminator.
Bytes pixels(std::uint32_t count, std::uint32_t seed = 0);

Bytes operator+(Bytes a, const Bytes& b);

void feed(const Bytes& stream);

// A frame as a reader sees it: the size and the width x height cells from cell 0.
struct Frame {
  std::uint16_t width;
  std::uint16_t height;
  Bytes cells;
  bool operator==(const Frame& other) const {
    return width == other.width && height == other.height && cells == other.cells;
  }
};

Frame currentFrame();  // the store's frame now, read under the lock
