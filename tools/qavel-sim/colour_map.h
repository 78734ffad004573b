// Nearest palette colour for any 24-bit colour, among the indices a pixel may carry (0-254).
#pragma once

#include <cstdint>
#include <vector>

namespace qsim {

class ColourMap {
 public:
  ColourMap();
  // The index 0-254 whose palette colour is nearest to rgb (0x00RRGGBB) by squared RGB distance;
  // of equally near entries the lowest index. Never 255.
  std::uint8_t nearest(std::uint32_t rgb);

 private:
  std::uint8_t search(std::uint32_t rgb) const;

  struct Candidate {
    std::uint8_t index;
    int r, g, b;
  };
  std::vector<Candidate> candidates_;  // each distinct colour of entries 0-254, lowest index first
  std::vector<std::uint8_t> cache_;    // 2^24 entries, filled on first use; 0xFF = not yet known
};

// Squared distance between two 0x00RRGGBB colours.
int colourDistance(std::uint32_t a, std::uint32_t b);

}  // namespace qsim
