// Frames as the device sends them on its serial line (protocol/wire_format.h), and the built-in
// test patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire_format.h"

namespace qsim {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height indices, row-major
};

// A frame of the given size filled with one index.
Frame makeFrame(int width, int height, std::uint8_t fill);

// The bytes of one frame on the line: header, pixels, terminator. A pixel of 0xFF (which a
// generator must never produce) is sent as 0x00 so that it cannot end the frame early.
std::vector<std::uint8_t> encodeFrame(const Frame& frame);

enum class Pattern { Palette, Bars, Counter, Sizes, Cycle };

// "palette", "bars", "counter", "sizes", "cycle"; false for an unknown name.
bool patternFromName(const std::string& name, Pattern& pattern);
const char* patternName(Pattern pattern);

// Frame number n (0, 1, 2, ...) of a pattern, drawn at width x height (Sizes picks its own sizes).
Frame patternFrame(Pattern pattern, std::uint64_t n, int width, int height);

// How many frames one pass of a pattern has before it repeats (what --once sends).
std::uint64_t patternPassLength(Pattern pattern);

// The frame sizes the Sizes pattern goes through, in order.
struct Size {
  int width;
  int height;
};
const std::vector<Size>& sizesPatternList();

// The whole usable palette: a 16 x 16 grid of blocks, block (column c, row r) showing index
// 16 * r + c. Index 255 cannot be sent; its block (bottom right) shows index 0, which is black too.
Frame palettePattern(int width, int height);
// Eight vertical colour bars scrolling to the left and a white band moving down, by frame number.
Frame barsPattern(std::uint64_t n, int width, int height);
// The decimal frame number in large digits, white on blue.
Frame counterPattern(std::uint64_t n, int width, int height);

// Draws text (digits and 'x'; other characters leave a gap) with the built-in 3 x 5 font, each
// font dot a scale x scale square, top-left corner at (x, y); clipped to the frame.
void drawText(Frame& frame, const std::string& text, int x, int y, int scale, std::uint8_t index);
// Width and height in pixels that drawText covers for a text at a scale.
int textWidth(const std::string& text, int scale);
int textHeight(int scale);

}  // namespace qsim
