// The device's fixed 256-colour palette: entry = 16 x group + slot, each 0x00RRGGBB.
#pragma once

#include <cstdint>

extern const std::uint32_t Palette[256];
