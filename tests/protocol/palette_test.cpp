#include "protocol/palette.h"

#include <gtest/gtest.h>

namespace {

TEST(Palette, EntryIsSixteenTimesGroupPlusSlot) {
  struct Case {
    int index;
    std::uint32_t colour;
  } const cases[] = {
      {0x00, 0x000000},  // group 0, slot 0
      {0x27, 0xFFFFFF},  // group 2, slot 7
      {0x18, 0xFF9F17},  // group 1, slot 8
      {0xFE, 0xCBB7D6},  // group 15, slot 14
      {0xFF, 0x000000},  // group 15, slot 15
  };
  for (const Case& c : cases) EXPECT_EQ(Palette[c.index], c.colour) << "index " << c.index;
}

}  // namespace
