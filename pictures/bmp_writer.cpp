/*
 * Encodes a frame as a 24-bit BMP, holding one converted row at a time. writeBmp puts the header
 * first, then each row after its cells have gone through the palette. The header's file size and
 * the rows share rowSizeFor, so they agree on the padding. Nothing is returned: a failure shows
 * only in sink.failed.
 */
#include "pictures/bmp_writer.h"

#include <cstring>

#include "protocol/frame_store.h"
#include "protocol/palette.h"

namespace {

// Rows of the file: width x 3 bytes (blue, green, red) padded with zeros to a multiple of 4.
std::uint32_t rowSizeFor(std::uint32_t width) { return (width * 3 + 3) & ~std::uint32_t{3}; }

void fillHeader(std::uint8_t (&header)[kBmpHeaderSize], std::uint32_t width, std::uint32_t height) {
  std::memset(header, 0, sizeof header);
  header[0] = 0x42;                                                            // 'B'
  header[1] = 0x4D;                                                            // 'M'
  // For 320 x 240 this is 54 + 960 * 240 = 230454.
  putLittleEndian(header, kBmpHeaderSize + rowSizeFor(width) * height, 2, 4);  // bfSize
  putLittleEndian(header, 0, 6, 4);                // bfReserved1, bfReserved2
  putLittleEndian(header, kBmpHeaderSize, 10, 4);  // bfOffBits
  putLittleEndian(header, 40, 14, 4);              // biSize
  putLittleEndian(header, width, 18, 4);           // biWidth
  putLittleEndian(header, height, 22, 4);          // biHeight: positive, rows bottom-up
  putLittleEndian(header, 1, 26, 2);               // biPlanes
  putLittleEndian(header, 24, 28, 2);              // biBitCount
  for (std::size_t offset = 30; offset <= 50; offset += 4) {
    putLittleEndian(header, 0, offset, 4);  // BI_RGB, biSizeImage, resolutions, colour counts
  }
}

}  // namespace

void putLittleEndian(std::uint8_t* header, std::uint32_t value, std::size_t offset,
                     std::size_t count) {
  // 230454 (0x00038436) with count 4 is stored as 36 84 03 00.
  for (std::size_t i = 0; i < count; ++i)
    header[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeBmp(ByteSink& sink, const FrameStore& frame) {
  const std::uint32_t width = frame.width;
  const std::uint32_t height = frame.height;
  std::uint8_t header[kBmpHeaderSize];
  fillHeader(header, width, height);
  putBytes(sink, header, sizeof header);

  const std::uint32_t rowSize = rowSizeFor(width);
  // Sized for kScreenWidth pixels plus padding, so frame.width must not exceed kScreenWidth.
  std::uint8_t row[kScreenWidth * 3 + 3] = {};  // the padding bytes stay zero
  for (std::uint32_t i = 0; i < height && !sink.failed; ++i) {
    // At 320 x 240 the first row written starts at cell 239 * 320 = 76480.
    const std::uint8_t* cells = frame.indices + (height - 1 - i) * width;
    std::uint8_t* out = row;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Colours are 0xRRGGBB, so taking the low byte first gives BMP's blue, green, red.
      const std::uint32_t c = Palette[cells[x]];
      *out++ = static_cast<std::uint8_t>(c & 0xFF);
      *out++ = static_cast<std::uint8_t>((c >> 8) & 0xFF);
      *out++ = static_cast<std::uint8_t>((c >> 16) & 0xFF);
    }
    putBytes(sink, row, rowSize);
  }
}
