// Decoder of the device's screen protocol: a 4-byte big-endian width/height header, one palette
// index per pixel, 0xFF to end the frame.
#pragma once

#include <cstdint>

enum DecoderState : std::uint8_t { AwaitHeader = 0, ReceivePixels = 1 };

// The one decoder's fields. Only feedByte changes them, on the thread that feeds bytes.
struct FrameDecoder {
  std::uint8_t state;        // AwaitHeader or ReceivePixels
  std::uint8_t headerCount;  // header bytes received so far, 0-3 between calls
  std::uint32_t pixelCount;  // pixel bytes stored for this frame: the cell for the next one
  std::uint32_t capacity;    // width x height of this frame: the most pixel bytes kept
};

extern FrameDecoder frameDecoder;

// Takes the next byte received from the device. Calls presentFrame() at each terminator, outside
// any decoder step (image/store_guard.h).
void feedByte(std::uint8_t byte);

// Called once at each terminator, before the next byte is decoded, with the complete frame in the
// store. Defined by the program that links the decoder: the viewer draws the frame into its
// window, the tests record it.
void presentFrame();

// For tests: back to the start state (awaiting a header, every count 0).
void resetFrameDecoderForTest();
