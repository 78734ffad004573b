// libFuzzer target for the frame decoder (clang, with ASan and UBSan).
//
// Each input is one byte that picks chunk sizes, then a device stream. The stream is decoded
// three times from the same start: byte by byte in one go, in chunks with a snapshot-style copy
// of the store between them, and by a plain frame-by-frame reading of the protocol written here.
// All three must present the same frames, tell the same of whether each was seen whole, and leave
// the same store and decoder fields. After every byte the decoder's limits are checked. A write
// past the cells shows as an ASan report (past the store) or a UBSan bounds report (past the
// cells, into the size fields).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace {

// What every cell holds before a run: no 0xFF, and neighbours differ.
struct StaleCells {
  std::uint8_t cells[kStoreCells];
  StaleCells() {
    for (std::uint32_t i = 0; i < kStoreCells; ++i)
      cells[i] = static_cast<std::uint8_t>((i * 37 + 11) % 251);
  }
};
const StaleCells stale;

std::uint64_t hashBytes(const std::uint8_t* bytes, std::size_t count,
                        std::uint64_t hash = 1469598103934665603u) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  return hash;
}

// A presented frame: its size, the pixels stored for it, the cells it wrote (cells 0-3 hold
// header bytes until pixels replace them) and whether it was seen whole. The cells behind are
// checked once, at the end.
struct Presented {
  std::uint16_t width, height;
  std::uint32_t stored;
  std::uint64_t written;
  bool whole;
  bool operator==(const Presented& o) const {
    return width == o.width && height == o.height && stored == o.stored && written == o.written &&
           whole == o.whole;
  }
};

Presented presentedOf(std::uint16_t width, std::uint16_t height, std::uint32_t stored,
                      const std::uint8_t* cells, bool whole) {
  const std::uint32_t capacity = std::uint32_t{width} * height;
  const std::uint32_t written = std::min(capacity, std::max<std::uint32_t>(4, stored));
  return {width, height, stored, hashBytes(cells, written), whole};
}

struct Outcome {
  std::vector<Presented> presented;
  std::uint16_t width, height;
  const std::uint8_t* cells;  // all 76800, valid until the next run
  FrameDecoder fields;
};

std::vector<Presented>* recording = nullptr;

void checkLimits() {
  const FrameDecoder& d = frameDecoder;
  FUZZ_CHECK(frameStore.width <= kScreenWidth);
  FUZZ_CHECK(frameStore.height <= kScreenHeight);
  FUZZ_CHECK(d.state == AwaitHeader || d.state == ReceivePixels);
  FUZZ_CHECK(d.headerCount <= 3);
  FUZZ_CHECK(d.capacity <= kStoreCells);
  FUZZ_CHECK(d.pixelCount <= d.capacity);
  if (d.state == ReceivePixels) {
    FUZZ_CHECK(d.headerCount == 0);
    FUZZ_CHECK(d.capacity == std::uint32_t{frameStore.width} * frameStore.height);
  }
}

void resetAll() {
  resetFrameDecoderForTest();
  std::memcpy(frameStore.indices, stale.cells, kStoreCells);
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
}

Outcome outcomeNow(std::vector<Presented> presented, std::uint8_t* keep) {
  std::memcpy(keep, frameStore.indices, kStoreCells);
  return {std::move(presented), frameStore.width, frameStore.height, keep, frameDecoder};
}

Outcome decodeWhole(const std::uint8_t* stream, std::size_t size) {
  resetAll();
  std::vector<Presented> presented;
  recording = &presented;
  for (std::size_t i = 0; i < size; ++i) {
    feedByte(stream[i]);
    checkLimits();
  }
  recording = nullptr;
  static std::uint8_t cells[kStoreCells];
  return outcomeNow(std::move(presented), cells);
}

Outcome decodeInChunks(const std::uint8_t* stream, std::size_t size, std::uint8_t seed) {
  resetAll();
  std::vector<Presented> presented;
  recording = &presented;
  static FrameStore copy;
  std::uint32_t random = seed * 2654435761u + 1;
  for (std::size_t at = 0; at < size;) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    const std::size_t chunk = std::min<std::size_t>(size - at, 1 + random % 257);
    for (std::size_t end = at + chunk; at < end; ++at) feedByte(stream[at]);
    // A reader between chunks sees the store as it is and leaves it so.
    copyFrameStore(copy);
    FUZZ_CHECK(copy.width == frameStore.width && copy.height == frameStore.height);
    const std::size_t cells = std::size_t{copy.width} * copy.height;
    FUZZ_CHECK(std::memcmp(copy.indices, frameStore.indices, cells) == 0);
  }
  recording = nullptr;
  static std::uint8_t cells[kStoreCells];
  return outcomeNow(std::move(presented), cells);
}

// The protocol read a frame at a time: four header bytes, then everything up to 0xFF.
Outcome decodeByFrames(const std::uint8_t* stream, std::size_t size) {
  static std::uint8_t cells[kStoreCells];
  std::memcpy(cells, stale.cells, kStoreCells);
  Outcome out{{}, kScreenWidth, kScreenHeight, cells, {AwaitHeader, 0, 0, 0}};
  std::size_t at = 0;
  while (at < size) {
    std::uint8_t got = 0;
    while (got < 4 && at < size) cells[got++] = stream[at++];
    if (got < 4) {
      out.fields.headerCount = got;
      break;
    }
    out.width = static_cast<std::uint16_t>(std::min(cells[0] * 256 + cells[1], 320));
    out.height = static_cast<std::uint16_t>(std::min(cells[2] * 256 + cells[3], 240));
    const std::uint32_t capacity = std::uint32_t{out.width} * out.height;
    // The first frame is whole when exactly the pixels its header announced came before its end.
    const std::uint64_t announced =
        std::uint64_t{cells[0] * 256u + cells[1]} * (cells[2] * 256u + cells[3]);
    const std::size_t firstPixel = at;
    std::uint32_t stored = 0;
    for (; at < size && stream[at] != 0xFF; ++at) {
      if (stored < capacity) cells[stored++] = stream[at];
    }
    out.fields.capacity = capacity;
    if (at == size) {
      out.fields.state = ReceivePixels;
      out.fields.pixelCount = stored;
      break;
    }
    ++at;  // the terminator
    const bool whole = !out.presented.empty() || at - 1 - firstPixel == announced;
    out.presented.push_back(presentedOf(out.width, out.height, stored, cells, whole));
  }
  return out;
}

void checkSame(const Outcome& a, const Outcome& b) {
  FUZZ_CHECK(a.presented.size() == b.presented.size());
  for (std::size_t i = 0; i < a.presented.size(); ++i) FUZZ_CHECK(a.presented[i] == b.presented[i]);
  FUZZ_CHECK(a.width == b.width && a.height == b.height);
  FUZZ_CHECK(std::memcmp(a.cells, b.cells, kStoreCells) == 0);
  FUZZ_CHECK(a.fields.state == b.fields.state);
  FUZZ_CHECK(a.fields.headerCount == b.fields.headerCount);
  FUZZ_CHECK(a.fields.pixelCount == b.fields.pixelCount);
  FUZZ_CHECK(a.fields.capacity == b.fields.capacity);
}

}  // namespace

// Called by the decoder at each terminator, outside any decoder step: holding the decoder off
// here would hang (and time out) otherwise.
void presentFrame() {
  { FrameStoreLock hold; }
  checkLimits();
  FUZZ_CHECK(frameDecoder.state == ReceivePixels);
  if (recording != nullptr) {
    recording->push_back(presentedOf(frameStore.width, frameStore.height, frameDecoder.pixelCount,
                                     frameStore.indices, frameSeenWhole()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Outcome whole = decodeWhole(data + 1, size - 1);
  checkSame(whole, decodeInChunks(data + 1, size - 1, data[0]));
  checkSame(whole, decodeByFrames(data + 1, size - 1));
  return 0;
}
