// What the device sends on its serial line, and how the line is set: the one source for both the
// viewer's decoder and the simulated device's encoder.
//
// A frame: a 4-byte header (width high, width low, height high, height low: 16 bits each,
// big-endian), one palette index per pixel (rows top-down, each row left to right), then the
// terminator. The terminator is never a pixel; in the header it is just a header byte. There is
// no checksum and no reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The device's screen: the largest frame the viewer keeps of what arrives.
constexpr std::uint16_t kScreenWidth = 320;
constexpr std::uint16_t kScreenHeight = 240;

// The byte that ends a frame, and so the largest index a pixel may carry below it.
constexpr std::uint8_t kTerminator = 0xFF;
constexpr std::uint8_t kLastPixelIndex = kTerminator - 1;

constexpr std::size_t kHeaderLength = 4;
using FrameHeader = std::array<std::uint8_t, kHeaderLength>;

// The header of a frame of width x height.
constexpr FrameHeader frameHeader(std::uint16_t width, std::uint16_t height) {
  return {static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xFF),
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xFF)};
}

// The width and the height that the kHeaderLength bytes at header give.
constexpr std::uint16_t headerWidth(const std::uint8_t* header) {
  return static_cast<std::uint16_t>((header[0] << 8) | header[1]);
}
constexpr std::uint16_t headerHeight(const std::uint8_t* header) {
  return static_cast<std::uint16_t>((header[2] << 8) | header[3]);
}

// How a serial line is set, in the terms SerialLink::open takes.
struct LineSettings {
  std::int32_t baudRate;
  std::int32_t parity;  // 0 none, 1 odd, 2 even
  std::uint8_t dataBits;
};

// The device's line: 115200 baud, no parity, 8 data bits (and 1 stop bit, the only one offered).
constexpr LineSettings kDeviceLine = {115200, 0, 8};
