/*
 * Resets the frame store and decoder, builds device bytes, feeds them one at a time through
 * feedByte, and copies the store back out as a Frame for comparison.
 */
#include "tests/support/stream_helpers.h"

#include "protocol/frame_decoder.h"

void resetStoreAndDecoder() {
  resetFrameDecoderForTest();
  FrameStoreLock hold;
  for (std::uint32_t i = 0; i < kStoreCells; ++i) frameStore.indices[i] = staleCell(i);
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
}

Bytes header(std::uint16_t width, std::uint16_t height) {
  return {static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xFF),
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xFF)};
}

Bytes pixels(std::uint32_t count, std::uint32_t seed) {
  Bytes out(count);
  // The remainder keeps 0xFF out: seed 250 and count 6 give 250 to 254, then 0.
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((seed + i) % 255);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void feed(const Bytes& stream) {
  for (std::uint8_t byte : stream) feedByte(byte);
}

Frame currentFrame() {
  // The buffer is shared by all calls, so call this from one thread at a time.
  static FrameStore copy;
  copyFrameStore(copy);
  return {copy.width, copy.height,
          Bytes(copy.indices, copy.indices + std::uint32_t{copy.width} * copy.height)};
}
