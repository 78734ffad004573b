// Nearest palette colour, among the indices a pixel may carry.
#include "tools/qavel-sim/colour_map.h"

#include <gtest/gtest.h>

#include "protocol/palette.h"

namespace {

// The plain answer: the nearest of entries 0-254 by squared RGB distance, lowest index first.
int slowNearest(std::uint32_t rgb) {
  int best = -1;
  int bestDistance = 0;
  for (int i = 0; i < 255; ++i) {
    const int d = qsim::colourDistance(rgb, Palette[i]);
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

TEST(ColourMap, EveryPaletteColourMapsToAnIndexOfExactlyThatColourAndNever255) {
  qsim::ColourMap map;
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t got = map.nearest(Palette[i]);
    EXPECT_NE(got, 255) << "entry " << i;
    EXPECT_EQ(Palette[got], Palette[i]) << "entry " << i << " gave " << int(got);
  }
}

TEST(ColourMap, RepeatedColoursMapToTheirFirstIndex) {
  qsim::ColourMap map;
  EXPECT_EQ(map.nearest(0x000000), 0);
  EXPECT_EQ(map.nearest(0xFFFFFF), 7);
  EXPECT_EQ(map.nearest(0x737373), 4);
}

TEST(ColourMap, AgreesWithAPlainSearchAcrossTheColourCube) {
  qsim::ColourMap map;
  // A 23-step grid through each channel, including both ends, asked twice (cached the second time).
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r <= 255; r += 255 / 22 + 1) {
      for (int g = 0; g <= 255; g += 255 / 22 + 1) {
        for (int b = 0; b <= 255; b += 255 / 22 + 1) {
          const std::uint32_t c = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
          ASSERT_EQ(map.nearest(c), slowNearest(c)) << std::hex << c;
        }
      }
    }
  }
}

TEST(ColourMap, ChannelsAreNotSwapped) {
  qsim::ColourMap map;
  struct Case {
    std::uint32_t rgb;
    std::uint32_t expectedColour;
  } cases[] = {
      {0xA1330E, 0xA1330E},  // a red of the palette
      {0x0E33A1, 0x1213A8},  // the same bytes the other way round land on a blue
      {0x11FF22, 0x11FF22},  // a green
      {0xFE0000, Palette[slowNearest(0xFE0000)]},
      {0x0000FE, Palette[slowNearest(0x0000FE)]},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Palette[map.nearest(c.rgb)], c.expectedColour) << std::hex << c.rgb;
  }
  EXPECT_NE(map.nearest(0xFF0000), map.nearest(0x0000FF));
}

TEST(ColourMap, TheUnusedTopByteIsIgnored) {
  qsim::ColourMap map;
  EXPECT_EQ(map.nearest(0xFF11FF22), map.nearest(0x0011FF22));
}

TEST(ColourDistance, IsTheSumOfSquaredChannelDifferences) {
  EXPECT_EQ(qsim::colourDistance(0x000000, 0x000000), 0);
  EXPECT_EQ(qsim::colourDistance(0x010203, 0x000000), 1 + 4 + 9);
  EXPECT_EQ(qsim::colourDistance(0x000000, 0xFFFFFF), 3 * 255 * 255);
}

}  // namespace
