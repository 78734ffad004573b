// Decoder of the device's screen protocol: a 4-byte big-endian width/height header, one palette
// index per pixel, 0xFF to end the frame.
#pragma once

#include <cstdint>

// Takes the next byte received from the device. Calls presentFrame() at each terminator.
void feedByte(std::uint8_t byte);
