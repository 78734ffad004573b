// The one screen image: palette indices of the frame in hand and its size.
#pragma once

#include <cstdint>

#include "protocol/store_guard.h"
#include "protocol/wire_format.h"

constexpr std::uint32_t kStoreCells = std::uint32_t{kScreenWidth} * kScreenHeight;  // 76800

struct FrameStore {
  // Row-major with the current width as the row length (no fixed stride of 320).
  std::uint8_t indices[kStoreCells];
  std::uint16_t width;   // never above kScreenWidth
  std::uint16_t height;  // never above kScreenHeight
};

// Written only by the decoder, one byte at a time in a DecoderStep (protocol/store_guard.h). Other
// threads read it under a FrameStoreLock, or while the decoder waits in presentFrame. 320 x 240
// at start.
extern FrameStore frameStore;

// Sets every cell to index 0; width and height stay as they are (320 x 240 at start).
void clearFrameStore();

// Copies width, height and the frame's width x height cells into copy, with the decoder held off.
// The cells of copy behind the frame are left as they were.
void copyFrameStore(FrameStore& copy);
