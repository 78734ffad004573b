#pragma once

#include <vector>

#include "tests/support/stream_helpers.h"

// Every frame presented since the test began, as the store held it at its terminator.
extern std::vector<Frame> presentedFrames;
// For each of them, whether the decoder had seen it whole (frameSeenWhole).
extern std::vector<bool> presentedWhole;
