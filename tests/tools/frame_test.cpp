// Frame bytes on the line and the built-in patterns.
#include "tools/qavel-sim/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "protocol/palette.h"

namespace {

using qsim::Frame;
using qsim::Pattern;

// Pixels are stored row after row, so in a 320-wide frame (20, 1) is element 340. The index is not
// checked: x and y must lie inside the frame.
std::uint8_t at(const Frame& f, int x, int y) {
  return f.pixels[static_cast<std::size_t>(y) * f.width + x];
}

// ---- encodeFrame ----

struct EncodeCase {
  int width, height;
  // The expected bytes are width high, width low, height high, height low: 320 is 0x0140 and 240
  // is 0x00F0, giving 01 40 00 F0.
  std::uint8_t header[4];
};

class EncodeFrame : public ::testing::TestWithParam<EncodeCase> {};

// Each size is encoded once and the result is checked piece by piece. A frame with no pixels still
// takes five bytes, the header and the terminator.
TEST_P(EncodeFrame, HeaderIsBigEndianThenPixelsInOrderThenTheTerminator) {
  const EncodeCase c = GetParam();
  Frame f = qsim::makeFrame(c.width, c.height, 0);
  // The remainder keeps 255 out of the input. The encoder would send such a pixel as 0, and the
  // comparison with the original pixels below would then fail.
  for (std::size_t i = 0; i < f.pixels.size(); ++i)
    f.pixels[i] = static_cast<std::uint8_t>(i % 255);
  const auto bytes = qsim::encodeFrame(f);
  ASSERT_EQ(bytes.size(), 4 + f.pixels.size() + 1);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
            std::vector<std::uint8_t>(c.header, c.header + 4));
  EXPECT_TRUE(std::equal(f.pixels.begin(), f.pixels.end(), bytes.begin() + 4));
  EXPECT_EQ(bytes.back(), 0xFF);
  // The search skips the header, whose size bytes may hold any value, and the last byte, which is
  // the terminator itself.
  EXPECT_EQ(std::count(bytes.begin() + 4, bytes.end() - 1, 0xFF), 0);
}

// 258 x 1 and 1 x 513 have two different non-zero bytes in one side (0x0102 and 0x0201), so a
// little-endian header shows up. In the two cases with a zero width no pixel follows the header.
INSTANTIATE_TEST_SUITE_P(Sizes, EncodeFrame,
                         ::testing::Values(EncodeCase{320, 240, {0x01, 0x40, 0x00, 0xF0}},
                                           EncodeCase{2, 2, {0x00, 0x02, 0x00, 0x02}},
                                           EncodeCase{0, 0, {0x00, 0x00, 0x00, 0x00}},
                                           EncodeCase{0, 16, {0x00, 0x00, 0x00, 0x10}},
                                           EncodeCase{400, 100, {0x01, 0x90, 0x00, 0x64}},
                                           EncodeCase{258, 1, {0x01, 0x02, 0x00, 0x01}},
                                           EncodeCase{1, 513, {0x00, 0x01, 0x02, 0x01}}));

// The frame is 10 FF 10 before encoding and 10 00 10 on the line, so the one 0xFF sent is the
// terminator at the end.
TEST(EncodeFrameGuard, APixelOf255IsSentAs0AndCannotEndTheFrameEarly) {
  Frame f = qsim::makeFrame(3, 1, 0x10);
  f.pixels[1] = 0xFF;
  EXPECT_EQ(qsim::encodeFrame(f),
            (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x01, 0x10, 0x00, 0x10, 0xFF}));
}

// ---- every pattern: well-formed frames ----

struct PatternCase {
  Pattern pattern;
  int width, height;
};

class EveryPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(EveryPattern, FramesHaveTheirSizeAndNoPixelOf255) {
  const PatternCase c = GetParam();
  // Runs through two whole passes and the first frame of a third, so wrapping round is covered as
  // well. Cycle, with a pass of 3, is asked for frames 0 to 6.
  for (std::uint64_t n = 0; n < 2 * qsim::patternPassLength(c.pattern) + 1; ++n) {
    const Frame f = qsim::patternFrame(c.pattern, n, c.width, c.height);
    SCOPED_TRACE("frame " + std::to_string(n));
    // Sizes takes each frame's dimensions from its own list, so the size passed in does not apply
    // to it; its case passes 0 x 0.
    if (c.pattern != Pattern::Sizes) {
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
    }
    ASSERT_EQ(f.pixels.size(), static_cast<std::size_t>(f.width) * f.height);
    EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0xFF), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PatternsAndSizes, EveryPattern,
    ::testing::Values(PatternCase{Pattern::Palette, 320, 240},
                      PatternCase{Pattern::Palette, 50, 37}, PatternCase{Pattern::Palette, 7, 3},
                      PatternCase{Pattern::Palette, 0, 0}, PatternCase{Pattern::Bars, 320, 240},
                      PatternCase{Pattern::Bars, 33, 5}, PatternCase{Pattern::Bars, 1, 1},
                      PatternCase{Pattern::Bars, 0, 10}, PatternCase{Pattern::Counter, 320, 240},
                      PatternCase{Pattern::Counter, 3, 2}, PatternCase{Pattern::Counter, 400, 300},
                      PatternCase{Pattern::Sizes, 0, 0}, PatternCase{Pattern::Cycle, 160, 120}));

TEST(PatternPasses, PaletteBarsAndSizesRepeatAfterOnePass) {
  for (Pattern p : {Pattern::Palette, Pattern::Bars, Pattern::Sizes}) {
    const std::uint64_t pass = qsim::patternPassLength(p);
    // Frame n is compared with the one a full pass later, so a pattern that kept counting instead
    // of wrapping would differ here.
    for (std::uint64_t n = 0; n < pass; ++n) {
      const Frame a = qsim::patternFrame(p, n, 160, 120);
      const Frame b = qsim::patternFrame(p, n + pass, 160, 120);
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.pixels, b.pixels) << qsim::patternName(p) << " frame " << n;
    }
  }
}

TEST(PatternPasses, CycleTakesPaletteBarsAndCounterInTurn) {
  ASSERT_EQ(qsim::patternPassLength(Pattern::Cycle), 3u);
  for (std::uint64_t n = 0; n < 9; ++n) {
    const Frame got = qsim::patternFrame(Pattern::Cycle, n, 64, 48);
    // Bars gets the number of the cycle, while the counter gets the overall frame number: frame 7
    // is bars frame 2, and frame 8 shows counter 8. Passing n to both would make the bars jump
    // three steps at a time.
    const Frame want = n % 3 == 0   ? qsim::palettePattern(64, 48)
                       : n % 3 == 1 ? qsim::barsPattern(n / 3, 64, 48)
                                    : qsim::counterPattern(n, 64, 48);
    EXPECT_EQ(got.pixels, want.pixels) << "frame " << n;
  }
}

// ---- the palette pattern ----

TEST(PalettePattern, EachBlockShowsIndex16TimesRowPlusColumnAndThe255BlockShows0) {
  // 320 x 240 and 160 x 160 divide evenly into 16 blocks a side; 50 x 37 does not, so its blocks
  // differ in size. Sampling at the centres keeps the check away from the uneven edges.
  for (const auto& size : {qsim::Size{320, 240}, qsim::Size{160, 160}, qsim::Size{50, 37}}) {
    const Frame f = qsim::palettePattern(size.width, size.height);
    std::set<int> seen;
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 16; ++col) {
        // The centre of block (col, row).
        const int x = (2 * col + 1) * size.width / 32;
        const int y = (2 * row + 1) * size.height / 32;
        // Row 15, column 15 would be index 255, which is the terminator on the line, so that block
        // shows 0 instead.
        const int expected = 16 * row + col == 255 ? 0 : 16 * row + col;
        EXPECT_EQ(at(f, x, y), expected)
            << size.width << "x" << size.height << " block " << col << "," << row;
      }
    }
    for (std::uint8_t p : f.pixels) seen.insert(p);
    // Indices 0 to 254 make 255 distinct values; 0 appears in two blocks but counts once.
    EXPECT_EQ(seen.size(), 255u) << "every usable index appears";
  }
}

TEST(PalettePattern, TopLeftAndBottomRightCornersOfAFullFrame) {
  const Frame f = qsim::palettePattern(320, 240);
  EXPECT_EQ(at(f, 0, 0), 0x00);
  EXPECT_EQ(at(f, 19, 14), 0x00);
  EXPECT_EQ(at(f, 20, 0), 0x01);  // blocks are 20 x 15 pixels
  EXPECT_EQ(at(f, 0, 15), 0x10);
  // 16 x 15 + 14 is 254, the highest index a pixel may carry.
  EXPECT_EQ(at(f, 280, 225), 0xFE);  // column 14, row 15
  EXPECT_EQ(at(f, 300, 224), 0xEF);  // column 15, row 14
  EXPECT_EQ(at(f, 319, 239), 0x00);
}

// ---- bars and counter change from frame to frame ----

TEST(MovingPatterns, SuccessiveFramesDiffer) {
  for (Pattern p : {Pattern::Bars, Pattern::Counter}) {
    for (std::uint64_t n = 0; n < 20; ++n) {
      EXPECT_NE(qsim::patternFrame(p, n, 320, 240).pixels,
                qsim::patternFrame(p, n + 1, 320, 240).pixels)
          << qsim::patternName(p) << " frame " << n;
    }
  }
}

// One sixteenth of 320 is 20 pixels. The comparison stops at x = 299 because x + 20 must stay
// inside the 320-pixel row.
TEST(BarsPattern, BarsMoveLeftByOneSixteenthOfTheWidthPerFrame) {
  const Frame a = qsim::barsPattern(0, 320, 240);
  const Frame b = qsim::barsPattern(1, 320, 240);
  // Below the moving band (rows 24 and up in frame 1), pixel x of frame 1 is pixel x + 20 of frame
  // 0.
  for (int x = 0; x < 300; ++x) EXPECT_EQ(at(b, x, 200), at(a, x + 20, 200)) << x;
  std::set<std::uint8_t> colours(a.pixels.begin(), a.pixels.end());
  EXPECT_EQ(colours.size(), 9u) << "eight bar colours and the white band";
}

TEST(CounterPattern, SmallFramesStillShowTheDigitWhenItFits) {
  // A digit is 3 x 5 dots at scale 1, and an 8 leaves 2 of those 15 empty, hence 13. Doubling it
  // would need 6 x 10 pixels, more than any of these heights, so the scale stays 1.
  for (const auto& size : {qsim::Size{3, 5}, qsim::Size{8, 8}, qsim::Size{7, 6}}) {
    const Frame f = qsim::counterPattern(8, size.width, size.height);
    EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0x07), 13)
        << size.width << "x" << size.height << ": the 13 dots of an 8 at scale 1";
  }
  // Two columns cannot hold a digit three dots wide, so no white pixel may appear at all, not even
  // a clipped part of the digit.
  const Frame tooSmall = qsim::counterPattern(8, 2, 5);
  EXPECT_EQ(std::count(tooSmall.pixels.begin(), tooSmall.pixels.end(), 0x07), 0);
}

TEST(CounterPattern, ShowsTheDigitsOfTheFrameNumberInWhiteOnBlue) {
  const Frame f = qsim::counterPattern(1234567, 320, 240);
  EXPECT_EQ(at(f, 0, 0), 0x1B);
  const auto whites = std::count(f.pixels.begin(), f.pixels.end(), 0x07);
  EXPECT_GT(whites, 0);
  // White and blue pixels together must account for the whole frame, which rules out any third
  // colour.
  EXPECT_EQ(whites + std::count(f.pixels.begin(), f.pixels.end(), 0x1B),
            static_cast<long>(f.pixels.size()));
}

// ---- the sizes pattern ----

TEST(SizesPattern, GoesThroughItsListWithAWhiteBorderOnEachFrame) {
  const auto& list = qsim::sizesPatternList();
  ASSERT_EQ(qsim::patternPassLength(Pattern::Sizes), list.size());
  // These flags gather over the whole list, which must hold the full 320 x 240 and at least one
  // size smaller in both directions.
  bool smaller = false, full = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Frame f = qsim::patternFrame(Pattern::Sizes, i, 320, 240);
    ASSERT_EQ(f.width, list[i].width);
    ASSERT_EQ(f.height, list[i].height);
    // The four corners stand for the border. Reading them needs every listed size to be at least 1
    // x 1.
    EXPECT_EQ(at(f, 0, 0), 0x07);
    EXPECT_EQ(at(f, f.width - 1, f.height - 1), 0x07);
    EXPECT_EQ(at(f, f.width - 1, 0), 0x07);
    EXPECT_EQ(at(f, 0, f.height - 1), 0x07);
    full = full || (f.width == 320 && f.height == 240);
    smaller = smaller || (f.width < 320 && f.height < 240);
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(smaller);
}

// ---- the tiny font ----

TEST(TinyFont, DrawsTheGlyphDotsAtTheScale) {
  Frame f = qsim::makeFrame(8, 10, 0);
  // The arguments after the text are x, y, scale and colour. Each dot becomes a 2 x 2 square, so
  // the glyph fills columns 1 to 6 and rows 0 to 9, leaving columns 0 and 7 blank.
  qsim::drawText(f, "1", 1, 0, 2, 7);
  // "1" is .#. / ##. / .#. / .#. / ### ; at scale 2 from x = 1.
  const char* expected[10] = {"...##...", "...##...", ".####...", ".####...", "...##...",
                              "...##...", "...##...", "...##...", ".######.", ".######."};
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(at(f, x, y), expected[y][x] == '#' ? 7 : 0) << x << "," << y;
    }
  }
  // Two digits of 3 dots and a gap of 1 make 7 dots, or 14 pixels at scale 2. Height is 5 dots, so
  // 15 at scale 3.
  EXPECT_EQ(qsim::textWidth("12", 2), 14);
  EXPECT_EQ(qsim::textHeight(3), 15);
}

TEST(TinyFont, TextIsClippedAtTheFrameEdges) {
  Frame f = qsim::makeFrame(3, 3, 0);
  // At scale 3 the text is 33 pixels wide and 15 high, so from (-2, -2) it would run to column 30
  // and row 12 of a 3 x 3 frame.
  qsim::drawText(f, "888", -2, -2, 3, 7);  // would reach far beyond on every side
  EXPECT_EQ(f.pixels.size(), 9u);
}

TEST(PatternNames, RoundTripAndUnknownNamesAreRefused) {
  for (Pattern p :
       {Pattern::Palette, Pattern::Bars, Pattern::Counter, Pattern::Sizes, Pattern::Cycle}) {
    // A starting value lets the loop see what patternFromName writes for each name.
    Pattern back = Pattern::Cycle;
    ASSERT_TRUE(qsim::patternFromName(qsim::patternName(p), back));
    EXPECT_EQ(back, p);
  }
  Pattern p = Pattern::Bars;
  // Names are matched with their case, and a refused name must leave the caller's pattern as it
  // was, which the last check confirms.
  EXPECT_FALSE(qsim::patternFromName("Palette", p));
  EXPECT_FALSE(qsim::patternFromName("", p));
  EXPECT_EQ(p, Pattern::Bars);
}

}  // namespace
