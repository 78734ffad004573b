/*
 * Finds the palette index closest to a 24-bit colour. The constructor gathers the distinct colours
 * once; nearest() answers from its cache and calls search() only for a colour it has not met. As
 * nearest() writes to that cache, threads sharing one object need a lock.
 */
#include "tools/qavel-sim/colour_map.h"

#include "protocol/palette.h"
#include "tools/qavel-sim/frame.h"

namespace qsim {

namespace {
int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }
}  // namespace

int colourDistance(std::uint32_t a, std::uint32_t b) {
  const int dr = red(a) - red(b);
  const int dg = green(a) - green(b);
  const int db = blue(a) - blue(b);
  return dr * dr + dg * dg + db * db;
}

ColourMap::ColourMap() {
  // The palette repeats its blacks and greys in every group: searching only the first entry of
  // each colour gives the same answer with a fraction of the work.
  for (int i = 0; i <= kLastPixelIndex; ++i) {
    const std::uint32_t c = Palette[i] & 0xFFFFFF;
    bool seen = false;
    for (const Candidate& k : candidates_) {
      if (Palette[k.index] == c) {
        seen = true;
        break;
      }
    }
    if (!seen) candidates_.push_back({static_cast<std::uint8_t>(i), red(c), green(c), blue(c)});
  }
}

std::uint8_t ColourMap::search(std::uint32_t rgb) const {
  const int r = red(rgb), g = green(rgb), b = blue(rgb);
  std::uint8_t best = 0;
  int bestDistance = 1 << 30;
  for (const Candidate& k : candidates_) {
    const int d = (r - k.r) * (r - k.r) + (g - k.g) * (g - k.g) + (b - k.b) * (b - k.b);
    // Candidates stand in rising index order, so the strict comparison keeps the lowest index on a
    // tie. The largest distance, 3 x 255 x 255 = 195075, is far below the starting value.
    if (d < bestDistance) {
      bestDistance = d;
      best = k.index;
    }
  }
  return best;
}

std::uint8_t ColourMap::nearest(std::uint32_t rgb) {
  rgb &= 0xFFFFFF;
  // kTerminator can mark an unknown slot because search() never returns it.
  if (cache_.empty()) cache_.assign(std::size_t{1} << 24, kTerminator);
  std::uint8_t& slot = cache_[rgb];
  if (slot == kTerminator) slot = search(rgb);
  return slot;
}

}  // namespace qsim
