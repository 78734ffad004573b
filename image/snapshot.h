// Snapshot of the frame store as "qavel_screen.bmp", an uncompressed 24-bit BMP.
#pragma once

#include <cstddef>
#include <cstdint>

struct FrameStore;

constexpr std::size_t kBmpHeaderSize = 54;  // BITMAPFILEHEADER + BITMAPINFOHEADER

// Stores the low count bytes (2 or 4) of value at header[offset], least significant first.
void putLittleEndian(std::uint8_t* header, std::uint32_t value, std::size_t offset,
                     std::size_t count);

// Writes frame (width, height and its width x height cells) as a BMP to path. The bytes go to
// path + ".tmp" first, which replaces path only once every write and the close have succeeded.
// On failure the temporary is removed, an earlier file at path is left as it was, and the
// result is false.
bool writeSnapshotFile(const FrameStore& frame, const char* path);

// Main thread, on Space: copies the store under its lock and writes the copy to
// "qavel_screen.bmp" in the working directory. On any failure ends the process with status 1
// and no message.
void saveSnapshot();
