#include "protocol/frame_decoder.h"

#include "protocol/frame_store.h"
#include "protocol/wire_format.h"

FrameDecoder frameDecoder = {AwaitHeader, 0, 0, 0};
FrameSighting frameSighting = {0, 0, false};

namespace {

// The main thread reads the store to draw each frame, so the next frame's writes find every line
// of the store in the other core's cache. Asking for the lines ahead, for writing, lets those
// transfers overlap instead of stalling the decoder one line at a time: 16 lines ahead, the whole
// viewer drains full frames at 0.73 of a plain reader's rate, 0.64 without.
constexpr std::uint32_t kPrefetchAhead = 16 * 64;

inline void prefetchForWriting(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  // PREFETCHW; a processor without it takes the opcode as a no-op.
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1);
#endif
}

// The header's bytes sit in cells 0-3 of the store until the frame's first pixels overwrite them.
// Called within a decoder step, so no reader sees a dimension before its limit.
void takeHeaderByte(std::uint8_t byte) {
  FrameDecoder& d = frameDecoder;
  std::uint8_t* cells = frameStore.indices;
  cells[d.headerCount] = byte;
  if (++d.headerCount < kHeaderLength) return;

  d.headerCount = 0;
  d.state = ReceivePixels;
  std::uint16_t width = headerWidth(cells);
  std::uint16_t height = headerHeight(cells);
  frameSighting.sentCells = std::uint32_t{width} * height;  // at most 65535 x 65535: fits
  frameSighting.dropped = 0;
  if (width > kScreenWidth) width = kScreenWidth;
  if (height > kScreenHeight) height = kScreenHeight;
  frameStore.width = width;
  frameStore.height = height;
  d.capacity = std::uint32_t{width} * height;
  d.pixelCount = 0;
}

// The terminator and the header's bytes, out of line (see feedByte).
__attribute__((noinline)) void takeFramingByte(std::uint8_t byte) {
  FrameDecoder& d = frameDecoder;
  if (d.state == ReceivePixels) {  // the terminator
    // Outside any step: presentFrame waits for the main thread, which may be waiting for the
    // decoder to take a snapshot. Only this thread writes the store, so it cannot change
    // meanwhile.
    presentFrame();
    d.pixelCount = 0;
    d.state = AwaitHeader;
    frameSighting.inStep = true;
    return;
  }
  DecoderStep step;
  takeHeaderByte(byte);
}

}  // namespace

// A pixel byte, nearly every byte, runs straight through without a taken branch; the framing bytes
// and the guard's wait are out of line: 2.2 ns a byte called as the link calls it, 2.5 inline.
void feedByte(std::uint8_t byte) {
  FrameDecoder& d = frameDecoder;
  if (__builtin_expect(d.state != ReceivePixels || byte == kTerminator, 0)) {
    takeFramingByte(byte);
    return;
  }
  const std::uint32_t cell = d.pixelCount;
  if (__builtin_expect(cell >= d.capacity, 0)) {  // dropped until the terminator
    ++frameSighting.dropped;
    return;
  }
  DecoderStep step;
  frameStore.indices[cell] = byte;
  d.pixelCount = cell + 1;
  if ((cell & 63) == 0 && cell + kPrefetchAhead < kStoreCells) {
    prefetchForWriting(&frameStore.indices[cell + kPrefetchAhead]);
  }
}

bool frameSeenWhole() {
  const FrameSighting& s = frameSighting;
  return s.inStep || frameDecoder.pixelCount + s.dropped == s.sentCells;
}

void restartFrameDecoder() {
  frameDecoder.state = AwaitHeader;
  frameDecoder.headerCount = 0;
  frameDecoder.pixelCount = 0;
  frameSighting.inStep = false;
}

void resetFrameDecoderForTest() {
  frameDecoder = FrameDecoder{AwaitHeader, 0, 0, 0};
  frameSighting = FrameSighting{0, 0, false};
}
