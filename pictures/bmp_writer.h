// A frame as an uncompressed 24-bit BMP: BITMAPFILEHEADER, BITMAPINFOHEADER, no colour table,
// then the rows, bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/byte_sink.h"

struct FrameStore;

constexpr std::size_t kBmpHeaderSize = 54;  // BITMAPFILEHEADER + BITMAPINFOHEADER

// Stores the low count bytes (2 or 4) of value at header[offset], least significant first.
void putLittleEndian(std::uint8_t* header, std::uint32_t value, std::size_t offset,
                     std::size_t count);

// Puts frame (width, height and its width x height cells, through the palette) into sink.
void writeBmp(ByteSink& sink, const FrameStore& frame);
