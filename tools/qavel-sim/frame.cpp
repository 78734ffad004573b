/*
 * Builds test pictures of palette indices and turns them into the bytes of a frame. patternFrame()
 * chooses the pattern for frame number n; each pattern starts from makeFrame() and then sets
 * pixels itself or paints through fillRect() and the text helpers. No state is kept between calls,
 * so the same pattern, number and size give the same picture again. encodeFrame() is the last
 * step, adding the header and the terminator.
 */
#include "tools/qavel-sim/frame.h"

#include <algorithm>

namespace qsim {

namespace {

// Palette indices the patterns use (entry = 16 x group + slot).
constexpr std::uint8_t kBlack = 0x00;
constexpr std::uint8_t kWhite = 0x07;  // group 0, slot 7: 0xFFFFFF
constexpr std::uint8_t kBlue = 0x1B;   // group 1, slot 11: 0x1213A8
// Slot 8 of every second group: the bright colours.
constexpr std::uint8_t kBarColours[8] = {0x08, 0x28, 0x48, 0x68, 0x88, 0xA8, 0xC8, 0xE8};
constexpr std::uint64_t kBarsPass = 16;

// 3 x 5 dots per glyph; each row is three bits, the leftmost dot in bit 2.
struct Glyph {
  char c;
  std::uint8_t rows[5];
};
// Row value 7 is a full line, 5 the two outer dots, 2 the middle one and 1 the right one, so 7, 1,
// 1, 1, 1 draws a 7.
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'x', {0, 5, 2, 5, 0}},
};

const Glyph* findGlyph(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Clips to the frame, so callers may pass rectangles that stick out or have no area: x0 = -2 with
// w = 5 paints columns 0 to 2.
void fillRect(Frame& frame, int x0, int y0, int w, int h, std::uint8_t index) {
  const int x1 = std::min(frame.width, x0 + w);
  const int y1 = std::min(frame.height, y0 + h);
  for (int y = std::max(0, y0); y < y1; ++y) {
    for (int x = std::max(0, x0); x < x1; ++x) {
      frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = index;
    }
  }
}

// The largest scale at which text fits into max_w x max_h; 0 when it does not fit at all.
int fittingScale(const std::string& text, int max_w, int max_h) {
  const int w1 = textWidth(text, 1);
  const int h1 = textHeight(1);
  if (w1 <= 0) return 0;
  // For "64x64" in 58 x 58 the text is 19 x 5 at scale 1, so the scale is min(3, 11) = 3. A
  // negative space, as the 1 x 1 frame leaves after its margin, gives 0 and no label.
  return std::max(0, std::min(max_w / w1, max_h / h1));
}

void drawCentredText(Frame& frame, const std::string& text, int max_w, int max_h,
                     std::uint8_t index) {
  const int scale = fittingScale(text, max_w, max_h);
  if (scale == 0) return;
  drawText(frame, text, (frame.width - textWidth(text, scale)) / 2,
           (frame.height - textHeight(scale)) / 2, scale, index);
}

Frame sizesFrame(std::uint64_t n) {
  const auto& list = sizesPatternList();
  const std::size_t item = static_cast<std::size_t>(n % list.size());
  const Size size = list[item];
  // Slot 12 of successive groups: a different mid-tone background for each size.
  Frame frame = makeFrame(size.width, size.height, static_cast<std::uint8_t>(16 * item + 12));
  // A white border marks the frame's extent.
  fillRect(frame, 0, 0, size.width, 1, kWhite);
  fillRect(frame, 0, size.height - 1, size.width, 1, kWhite);
  fillRect(frame, 0, 0, 1, size.height, kWhite);
  fillRect(frame, size.width - 1, 0, 1, size.height, kWhite);
  const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
  drawCentredText(frame, label, size.width - 6, size.height - 6, kWhite);
  return frame;
}

}  // namespace

Frame makeFrame(int width, int height, std::uint8_t fill) {
  Frame frame;
  frame.width = std::max(0, width);
  frame.height = std::max(0, height);
  // The cast comes before the multiplication so that the product is not computed in int.
  frame.pixels.assign(static_cast<std::size_t>(frame.width) * frame.height, fill);
  return frame;
}

// The header carries 16-bit sizes, so width and height must not exceed 65535. A pixel equal to
// kTerminator is sent as black, which leaves the closing byte as the only terminator after the
// header.
std::vector<std::uint8_t> encodeFrame(const Frame& frame) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderLength + frame.pixels.size() + 1);
  const FrameHeader header = frameHeader(static_cast<std::uint16_t>(frame.width),
                                         static_cast<std::uint16_t>(frame.height));
  for (std::uint8_t b : header) out.push_back(b);
  for (std::uint8_t p : frame.pixels) out.push_back(p == kTerminator ? kBlack : p);
  out.push_back(kTerminator);
  return out;
}

// Compares with patternName(), so the names are spelled in one place, but a new pattern must also
// join this list to be found. On false, pattern keeps its value.
bool patternFromName(const std::string& name, Pattern& pattern) {
  for (Pattern p :
       {Pattern::Palette, Pattern::Bars, Pattern::Counter, Pattern::Sizes, Pattern::Cycle}) {
    if (name == patternName(p)) {
      pattern = p;
      return true;
    }
  }
  return false;
}

const char* patternName(Pattern pattern) {
  switch (pattern) {
    case Pattern::Palette:
      return "palette";
    case Pattern::Bars:
      return "bars";
    case Pattern::Counter:
      return "counter";
    case Pattern::Sizes:
      return "sizes";
    case Pattern::Cycle:
      return "cycle";
  }
  return "";
}

const std::vector<Size>& sizesPatternList() {
  // The full screen, smaller frames, and strips as wide or as high as the screen.
  constexpr int kWidth = kScreenWidth, kHeight = kScreenHeight;
  static const std::vector<Size> list = {
      {kWidth, kHeight}, {kWidth / 2, kHeight / 2},
      {100, 50},         {240, 160},
      {64, 64},          {kWidth, 24},
      {16, kHeight},     {1, 1},
  };
  return list;
}

// This is not always a repeat period: the counter goes on past 10, and the 3 frames of a cycle
// show each of its parts once.
std::uint64_t patternPassLength(Pattern pattern) {
  switch (pattern) {
    case Pattern::Palette:
      return 1;
    case Pattern::Bars:
      return kBarsPass;
    case Pattern::Counter:
      return 10;
    case Pattern::Sizes:
      return sizesPatternList().size();
    case Pattern::Cycle:
      return 3;
  }
  return 1;
}

Frame palettePattern(int width, int height) {
  Frame frame = makeFrame(width, height, kBlack);
  for (int y = 0; y < frame.height; ++y) {
    const int row = y * 16 / frame.height;
    for (int x = 0; x < frame.width; ++x) {
      const int column = x * 16 / frame.width;
      // The frame is a 16 x 16 grid of cells. At 320 x 240, pixel (100, 50) lies in column 5 and
      // row 3 and gets index 53. The last cell would be 255, the terminator, so it stays black.
      const int index = 16 * row + column;
      frame.pixels[static_cast<std::size_t>(y) * frame.width + x] =
          index > kLastPixelIndex ? kBlack : static_cast<std::uint8_t>(index);
    }
  }
  return frame;
}

Frame barsPattern(std::uint64_t n, int width, int height) {
  Frame frame = makeFrame(width, height, kBlack);
  if (frame.width == 0 || frame.height == 0) return frame;
  const std::uint64_t phase = n % kBarsPass;
  // One pass moves the bars by the whole width, in kBarsPass steps.
  const std::uint64_t shift = phase * static_cast<std::uint64_t>(frame.width) / kBarsPass;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // At width 320 and n = 18 the phase is 2 and the shift 40, so x = 0 shows bar 40 * 8 / 320 =
      // 1, and x = 300 wraps to position 20 in bar 0.
      const std::uint64_t pos = (static_cast<std::uint64_t>(x) + shift) % frame.width;
      frame.pixels[static_cast<std::size_t>(y) * frame.width + x] =
          kBarColours[pos * 8 / frame.width];
    }
  }
  const int band = std::max(1, frame.height / 10);
  // At height 240 the last phase, 15, puts a band of 24 rows at 225; fillRect() cuts it at the
  // bottom edge.
  const int top = static_cast<int>(phase * static_cast<std::uint64_t>(frame.height) / kBarsPass);
  fillRect(frame, 0, top, frame.width, band, kWhite);
  return frame;
}

Frame counterPattern(std::uint64_t n, int width, int height) {
  Frame frame = makeFrame(width, height, kBlue);
  const std::string digits = std::to_string(n);
  // With a margin when there is room for one, else as large as the frame allows.
  if (fittingScale(digits, frame.width * 4 / 5, frame.height * 3 / 5) > 0) {
    drawCentredText(frame, digits, frame.width * 4 / 5, frame.height * 3 / 5, kWhite);
  } else {
    drawCentredText(frame, digits, frame.width, frame.height, kWhite);
  }
  return frame;
}

Frame patternFrame(Pattern pattern, std::uint64_t n, int width, int height) {
  switch (pattern) {
    case Pattern::Palette:
      return palettePattern(width, height);
    case Pattern::Bars:
      return barsPattern(n, width, height);
    case Pattern::Counter:
      return counterPattern(n, width, height);
    case Pattern::Sizes:
      // The sizes pattern brings its own dimensions, so width and height have no effect here.
      return sizesFrame(n);
    case Pattern::Cycle:
      switch (n % 3) {
        case 0:
          return palettePattern(width, height);
        case 1:
          // Bars get every third frame, so n / 3 makes them move one step at a time: frames 1, 4,
          // 7 give 0, 1, 2. The counter gets n itself and shows 2, 5, 8.
          return barsPattern(n / 3, width, height);
        default:
          return counterPattern(n, width, height);
      }
  }
  return makeFrame(width, height, kBlack);
}

int textWidth(const std::string& text, int scale) {
  if (text.empty()) return 0;
  // Each character takes three columns and a gap, less the gap after the last: five characters are
  // 19 dots wide.
  return (static_cast<int>(text.size()) * 4 - 1) * scale;
}

int textHeight(int scale) { return 5 * scale; }

void drawText(Frame& frame, const std::string& text, int x, int y, int scale, std::uint8_t index) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = findGlyph(text[i]);
    // A character without a glyph still takes up its cell, so the rest of the text stays in place.
    if (glyph == nullptr) continue;
    const int left = x + static_cast<int>(i) * 4 * scale;
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (glyph->rows[row] & (4 >> col)) {
          fillRect(frame, left + col * scale, y + row * scale, scale, scale, index);
        }
      }
    }
  }
}

}  // namespace qsim
