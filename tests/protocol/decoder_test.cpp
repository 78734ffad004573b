#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"
#include "tests/support/presented_frames.h"
#include "tests/support/stream_helpers.h"

namespace {

constexpr std::uint8_t FF = 0xFF;

// The first count cells of a store that started at staleCell(i) and then had each layer written
// over it from cell 0, in order.
Bytes cellsAfter(std::initializer_list<Bytes> layers, std::uint32_t count) {
  Bytes cells(count);
  for (std::uint32_t i = 0; i < count; ++i) cells[i] = staleCell(i);
  for (const Bytes& layer : layers) {
    std::copy_n(layer.begin(), std::min<std::size_t>(layer.size(), count), cells.begin());
  }
  return cells;
}

struct StreamCase {
  std::string name;
  Bytes stream;
  std::vector<Frame> presented;  // at each terminator, in order
  std::uint16_t width, height;   // of the store afterwards
  Bytes firstCells;              // the store's first cells afterwards
  FrameDecoder fields;           // the decoder afterwards
};

std::vector<StreamCase> streamCases() {
  const Bytes full = pixels(kStoreCells);
  return {
      {"TwoByTwoFrame",
       header(2, 2) + Bytes{0x10, 0x11, 0x12, 0x13, FF},
       {{2, 2, {0x10, 0x11, 0x12, 0x13}}},
       2,
       2,
       {0x10, 0x11, 0x12, 0x13},
       {AwaitHeader, 0, 0, 4}},
      {"FullScreenFrame",
       header(320, 240) + full + Bytes{FF},
       {{320, 240, full}},
       320,
       240,
       full,
       {AwaitHeader, 0, 0, kStoreCells}},
      // The surplus byte would land in the byte after the cells, where the width lies.
      {"FullScreenFrameWithOneByteTooMany",
       header(320, 240) + full + Bytes{0x42, FF},
       {{320, 240, full}},
       320,
       240,
       full,
       {AwaitHeader, 0, 0, kStoreCells}},
      {"WidthAboveLimitWrapsAtLimitAndDropsSurplus",
       header(400, 100) + pixels(400 * 100) + Bytes{FF},
       {{320, 100, pixels(320 * 100)}},
       320,
       100,
       cellsAfter({pixels(320 * 100)}, 32010),
       {AwaitHeader, 0, 0, 320 * 100}},
      {"LongFrameDropsSurplus",
       header(2, 2) + pixels(6, 100) + Bytes{FF},
       {{2, 2, pixels(4, 100)}},
       2,
       2,
       cellsAfter({pixels(4, 100)}, 8),
       {AwaitHeader, 0, 0, 4}},
      {"ShortFrameShowsHeaderBytesAndStaleCells",
       header(4, 4) + Bytes{FF},
       {{4, 4, cellsAfter({{0x00, 0x04, 0x00, 0x04}}, 16)}},
       4,
       4,
       cellsAfter({{0x00, 0x04, 0x00, 0x04}}, 16),
       {AwaitHeader, 0, 0, 16}},
      // Stale cells keep their place in the store, so they re-wrap at the new width.
      {"ShortFrameAfterFullScreenReWrapsStaleCells",
       header(320, 240) + full + Bytes{FF} + header(160, 240) + pixels(160 * 120, 7) + Bytes{FF},
       {{320, 240, full}, {160, 240, cellsAfter({full, pixels(160 * 120, 7)}, 160 * 240)}},
       160,
       240,
       cellsAfter({full, pixels(160 * 120, 7)}, 160 * 240),
       {AwaitHeader, 0, 0, 160 * 240}},
      {"ZeroWidthFrameDropsEveryPixelAndIsStillPresented",
       header(0, 16) + Bytes{5, 6, FF},
       {{0, 16, {}}},
       0,
       16,
       cellsAfter({header(0, 16)}, 6),
       {AwaitHeader, 0, 0, 0}},
      {"ZeroHeightFrameDropsEveryPixelAndIsStillPresented",
       header(5, 0) + Bytes{5, 6, FF},
       {{5, 0, {}}},
       5,
       0,
       cellsAfter({header(5, 0)}, 6),
       {AwaitHeader, 0, 0, 0}},
      {"TerminatorInsideHeaderIsAHeaderByte",
       Bytes{0x00, FF, 0x00, 0x02, 1, 2, 3, FF},
       {{255, 2, cellsAfter({{0x00, FF, 0x00, 0x02}, {1, 2, 3}}, 510)}},
       255,
       2,
       cellsAfter({{0x00, FF, 0x00, 0x02}, {1, 2, 3}}, 510),
       {AwaitHeader, 0, 0, 510}},
      {"AllTerminatorHeaderIsFullScreen",
       Bytes{FF, FF, FF, FF},
       {},
       320,
       240,
       cellsAfter({{FF, FF, FF, FF}}, 5),
       {ReceivePixels, 0, 0, kStoreCells}},
      // The first 0xFF ends the frame, the second is the next width's high byte.
      {"SecondOfTwoTerminatorsStartsTheNextHeader",
       header(1, 1) + Bytes{5, FF, FF, 0x03, 0x00, 0x02},
       {{1, 1, {5}}},
       320,
       2,
       cellsAfter({{FF, 0x03, 0x00, 0x02}}, 5),
       {ReceivePixels, 0, 0, 640}},
      {"FirstByteAfterStartIsAHeaderByte",
       Bytes{FF, 0x00, 0x00, 0x01},
       {},
       320,
       1,
       cellsAfter({{FF, 0x00, 0x00, 0x01}}, 5),
       {ReceivePixels, 0, 0, 320}},
      {"HeaderBytesArriveInCellsButDimensionsWait",
       Bytes{0x00, 0x64, 0x00},
       {},
       320,
       240,
       cellsAfter({{0x00, 0x64, 0x00}}, 4),
       {AwaitHeader, 3, 0, 0}},
      // Between a header and its terminator the store reports the new size; nothing is drawn.
      {"DimensionsChangeWhenHeaderCompletes",
       header(320, 240) + full + Bytes{FF} + header(100, 50) + pixels(3),
       {{320, 240, full}},
       100,
       50,
       cellsAfter({full, header(100, 50), pixels(3)}, 5000),
       {ReceivePixels, 0, 3, 5000}},
      // A lost terminator: the next header and pixels are more pixels of the current frame.
      {"LostTerminatorJoinsTwoFrames",
       header(3, 1) + Bytes{1, 2} + header(1, 1) + Bytes{9, FF},
       {{3, 1, {1, 2, 0x00}}},
       3,
       1,
       cellsAfter({header(3, 1), {1, 2, 0x00}}, 5),
       {AwaitHeader, 0, 0, 3}},
  };
}

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class DecoderStream : public testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    resetStoreAndDecoder();
    presentedFrames.clear();
  }
};

TEST_P(DecoderStream, PresentsFramesAndLeavesStoreAndFields) {
  const StreamCase& c = GetParam();
  feed(c.stream);

  ASSERT_EQ(presentedFrames.size(), c.presented.size());
  for (std::size_t i = 0; i < c.presented.size(); ++i) {
    EXPECT_EQ(presentedFrames[i].width, c.presented[i].width) << "frame " << i;
    EXPECT_EQ(presentedFrames[i].height, c.presented[i].height) << "frame " << i;
    EXPECT_TRUE(presentedFrames[i].cells == c.presented[i].cells) << "cells of frame " << i;
  }
  EXPECT_EQ(frameStore.width, c.width);
  EXPECT_EQ(frameStore.height, c.height);
  EXPECT_TRUE(std::equal(c.firstCells.begin(), c.firstCells.end(), frameStore.indices))
      << "store cells";
  EXPECT_EQ(frameDecoder.state, c.fields.state);
  EXPECT_EQ(frameDecoder.headerCount, c.fields.headerCount);
  EXPECT_EQ(frameDecoder.pixelCount, c.fields.pixelCount);
  EXPECT_EQ(frameDecoder.capacity, c.fields.capacity);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderStream, testing::ValuesIn(streamCases()),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return info.param.name;
                         });

TEST(DecoderHeader, LimitsEachDimensionOnItsUnsigned16BitValue) {
  struct Case {
    std::uint16_t sentWidth, sentHeight, width, height;
  } const cases[] = {
      {320, 240, 320, 240},       {319, 239, 319, 239},
      {321, 241, 320, 240},       {0x0200, 0x0100, 320, 240},
      {0xFFFF, 0xFFFF, 320, 240}, {0x8000, 7, 320, 7},
      {7, 0x8000, 7, 240},        {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    resetStoreAndDecoder();
    feed(header(c.sentWidth, c.sentHeight));
    EXPECT_EQ(frameStore.width, c.width) << c.sentWidth << " x " << c.sentHeight;
    EXPECT_EQ(frameStore.height, c.height) << c.sentWidth << " x " << c.sentHeight;
    EXPECT_EQ(frameDecoder.capacity, std::uint32_t{c.width} * c.height);
  }
}

// The presentation reads the store only: what it saw at the terminator is what the store holds
// until the next header byte arrives.
TEST(DecoderHeader, ByteAfterTerminatorGoesToCellZeroWithOldDimensions) {
  resetStoreAndDecoder();
  presentedFrames.clear();
  feed(header(10, 10) + pixels(100, 3) + Bytes{FF, 0x01, 0x40});
  EXPECT_EQ(frameStore.width, 10);
  EXPECT_EQ(frameStore.height, 10);
  EXPECT_EQ(frameStore.indices[0], 0x01);
  EXPECT_EQ(frameStore.indices[1], 0x40);
  EXPECT_TRUE(
      std::equal(frameStore.indices + 2, frameStore.indices + 100, pixels(100, 3).begin() + 2));
}

// Whether each frame was seen whole, from its first header byte: the first terminator after the
// line was opened ends a whole frame only if the bytes since the open were exactly a header and its
// width x height pixels as sent (before the limits); every later one was seen from its start.
struct SightingCase {
  std::string name;
  Bytes beforeOpen;  // fed before the line is opened again (empty: a decoder never fed)
  Bytes afterOpen;
  std::vector<bool> whole;  // at each terminator after the open, in order
};

std::vector<SightingCase> sightingCases() {
  const Bytes a = header(4, 4) + pixels(16, 1) + Bytes{FF};  // 21 bytes
  const Bytes b = header(2, 2) + pixels(4, 9) + Bytes{FF};
  const Bytes tail = b + b;
  auto joinedAt = [&](std::size_t at) { return Bytes(a.begin() + at, a.end()) + tail; };
  return {
      {"FromTheFirstByte", {}, a + tail, {true, true, true}},
      {"OpenedAgainBetweenFrames", a + a, a + tail, {true, true, true}},
      {"JoinedAtTheHeadersSecondByte", {}, joinedAt(1), {false, true, true}},
      {"JoinedAtTheHeadersLastByte", {}, joinedAt(3), {false, true, true}},
      {"JoinedAtTheFirstPixel", {}, joinedAt(4), {false, true, true}},
      {"JoinedInThePixels", {}, joinedAt(11), {false, true, true}},
      // The terminator alone is taken as a header byte: the next frame ends the one joined.
      {"JoinedAtTheTerminator", {}, joinedAt(20), {false, true}},
      // Wider than the store: the bytes beyond its cells count as sent.
      {"WideFrameWithEveryByte",
       {},
       header(400, 100) + pixels(40000) + Bytes{FF} + b,
       {true, true}},
      {"WideFrameOneByteShort",
       {},
       header(400, 100) + pixels(39999) + Bytes{FF} + b,
       {false, true}},
      {"OneByteTooMany", {}, header(2, 2) + pixels(5) + Bytes{FF} + b, {false, true}},
      {"OneByteShort", {}, header(2, 2) + pixels(3) + Bytes{FF} + b, {false, true}},
      {"NoPixelsAsSent", {}, header(320, 0) + Bytes{FF} + b, {true, true}},
      {"NoPixelsButBytesSent", {}, header(0, 16) + pixels(3) + Bytes{FF} + b, {false, true}},
      // Once in step, a frame short of its pixels was still seen from its start.
      {"ShortFrameOnceInStep", {}, a + header(4, 4) + pixels(2) + Bytes{FF}, {true, true}},
      // Opened again inside a header and inside the pixels: the next byte starts a header.
      {"ReopenedInAHeader", a + Bytes(b.begin(), b.begin() + 3), a + b, {true, true}},
      {"ReopenedInThePixels", a + Bytes(b.begin(), b.begin() + 6), a + b, {true, true}},
      {"ReopenedAndJoinedInThePixels", a + a, joinedAt(9), {false, true, true}},
  };
}

void PrintTo(const SightingCase& c, std::ostream* out) { *out << c.name; }

class DecoderSighting : public testing::TestWithParam<SightingCase> {};

TEST_P(DecoderSighting, TellsTheFramesSeenWholeAfterTheOpen) {
  const SightingCase& c = GetParam();
  resetStoreAndDecoder();
  feed(c.beforeOpen);
  const Frame before = currentFrame();
  restartFrameDecoder();
  EXPECT_TRUE(currentFrame() == before) << "the store keeps its frame and size";
  presentedFrames.clear();
  presentedWhole.clear();
  feed(c.afterOpen);
  EXPECT_EQ(presentedWhole, c.whole);
  EXPECT_EQ(presentedFrames.size(), c.whole.size()) << "every frame is still presented";
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderSighting, testing::ValuesIn(sightingCases()),
                         [](const testing::TestParamInfo<SightingCase>& info) {
                           return info.param.name;
                         });

}  // namespace
