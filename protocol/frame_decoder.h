// Decoder of the device's screen protocol (protocol/wire_format.h): a 4-byte big-endian
// width/height header, one palette index per pixel, 0xFF to end the frame.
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

// Whether the frame now arriving is being seen whole, beside the decoder's own fields. The first
// terminator after the line was opened may end a frame joined in the middle (the device cannot
// know when the port opens), whose leftover bytes the decoder took as a header; that frame is
// whole only if the bytes from the open to it were exactly a header and its width x height pixels.
// Kept on the out-of-line paths only: the header's bytes, the terminator, bytes beyond capacity.
struct FrameSighting {
  std::uint32_t sentCells;  // width x height as the header sent them, before the limits
  std::uint64_t dropped;    // pixel bytes of this frame beyond capacity
  bool inStep;              // a terminator has been taken since the line was opened
};

extern FrameSighting frameSighting;

// Takes the next byte received from the device. Calls presentFrame() at each terminator, outside
// any decoder step (protocol/store_guard.h).
void feedByte(std::uint8_t byte);

// Called once at each terminator, before the next byte is decoded, with the complete frame in the
// store. Defined by the program that links the decoder: the viewer draws the frame into its
// window, the tests record it.
void presentFrame();

// Within presentFrame: whether the frame now ending was seen from its first header byte. Outputs
// that keep frames (the capture's, the viewer's --snapshot-dir) take only such frames; the
// window draws every one.
bool frameSeenWhole();

// The line was (re)opened: the next byte starts a header, and the frame it starts is seen whole
// only if its bytes add up (FrameSighting). The store keeps its frame and size. Call it while no
// byte is being fed: before the link's worker starts, or on that worker. A decoder that has never
// been fed is already in this state.
void restartFrameDecoder();

// For tests: back to the start state (awaiting a header, every count 0).
void resetFrameDecoderForTest();
